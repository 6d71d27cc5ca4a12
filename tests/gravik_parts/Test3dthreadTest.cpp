#include "gravik/Test3dthread.h"

#include "HoldingClock.h"
#include "QtApp.h"
#include "doubles/RecordingDesktopWindows.h"
#include "doubles/RecordingProcesses.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

struct Event {
    milliseconds At;  // virtual time since the clock's start
    std::string What;
    bool operator==(const Event&) const = default;
};

void PrintTo(const Event& e, std::ostream* os) { *os << e.At.count() << "ms " << e.What; }

// Processes and desktop that note the virtual time of every call; a started program shows its
// window unless told otherwise.
class Desktop final : public platform::Processes, public platform::DesktopWindows {
public:
    explicit Desktop(HoldingClock& clock) : Clock(clock) {}
    bool StartProgram(const std::string& systemName) override
    {
        Note("start " + systemName);
        const bool started = Programs.StartProgram(systemName);
        if (started && ShowWindows)
            Windows.OpenWindow(systemName == ".\\Fur.exe" ? gravik::FurWindowTitle
                                                          : gravik::PointSpritesWindowTitle);
        return started;
    }
    bool OpenUrl(const std::string& url) override { return Programs.OpenUrl(url); }
    bool CloseWindowTitled(const std::string& title) override
    {
        Note("close " + title);
        return Windows.CloseWindowTitled(title);
    }
    std::vector<Event> Events() const
    {
        std::lock_guard lock(Mutex);
        return Log;
    }

    doubles::RecordingProcesses Programs;
    doubles::RecordingDesktopWindows Windows;
    bool ShowWindows = true;

private:
    void Note(std::string what)
    {
        std::lock_guard lock(Mutex);
        Log.push_back({std::chrono::duration_cast<milliseconds>(Clock.Now() - 1000s), std::move(what)});
    }
    HoldingClock& Clock;
    mutable std::mutex Mutex;
    std::vector<Event> Log;
};

std::vector<Event> Sequence(milliseconds from)
{
    return {{from, "start .\\Fur.exe"},
            {from + 5000ms, "close Fur: Fur rendering using shells and fins"},
            {from + 5500ms, "start .\\pointsprites.exe"},
            {from + 10500ms, "close PointSprites: Using particle effects"}};
}

class Test3D : public testing::Test {
protected:
    Test3D() { QtApp(); }
    bool WaitForFinishes(QSignalSpy& spy, int count)
    {
        return QTest::qWaitFor([&] { return spy.count() >= count; }, 60000);
    }
    HoldingClock Clock{1000s};
    Desktop Screen{Clock};
    gravik::Test3DServices Services{Screen, Screen, Clock};
};

}  // namespace

TEST_F(Test3D, OneSequenceStartsAndClosesBothProgramsOnTime)
{
    const struct {
        bool Starts;
        bool ShowsWindow;  // false: started but closed by hand, or never started
        std::vector<std::string> Closed;
    } cases[] = {
        {true, true, {gravik::FurWindowTitle, gravik::PointSpritesWindowTitle}},
        {true, false, {}},
        {false, true, {}},
    };
    milliseconds start = 0ms;
    for (const auto& c : cases) {
        Screen.Programs.SetStartResult(c.Starts);
        Screen.ShowWindows = c.ShowsWindow;
        const auto before = Screen.Windows.ClosedWindows().size();
        gravik::Test3DStarter starter(Services);
        QSignalSpy finished(&starter, &gravik::Test3DStarter::SequenceFinished);
        starter.StartTest3D();
        ASSERT_TRUE(WaitForFinishes(finished, 1));
        EXPECT_FALSE(starter.IsRunning());
        const auto events = Screen.Events();
        ASSERT_EQ(events.size() % 4, 0u);
        EXPECT_EQ(std::vector<Event>(events.end() - 4, events.end()), Sequence(start));
        const auto closed = Screen.Windows.ClosedWindows();
        EXPECT_EQ(std::vector<std::string>(closed.begin() + static_cast<long>(before), closed.end()),
                  c.Closed);
        start += 10500ms;
    }
}

TEST_F(Test3D, SecondClickDuringASequenceReturnsAtOnceAndRestartsWhenItHasFinished)
{
    gravik::Test3DStarter starter(Services);
    QSignalSpy started(&starter, &gravik::Test3DStarter::SequenceStarted);
    QSignalSpy finished(&starter, &gravik::Test3DStarter::SequenceFinished);
    Clock.HoldAt(1000s + 2000ms);  // the first sequence in its first 5 s
    starter.StartTest3D();
    ASSERT_TRUE(Clock.WaitUntilHeld());
    gravik::TTest3DThread* first = starter.TestThread();

    starter.StartTest3D();  // would never return if it waited for the held sequence
    starter.StartTest3D();  // a third click adds no further run
    EXPECT_TRUE(starter.IsRunning());
    EXPECT_TRUE(starter.RestartPending());
    EXPECT_TRUE(first->isInterruptionRequested());
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(Screen.Events().size(), 1u);

    Clock.Release();
    ASSERT_TRUE(WaitForFinishes(finished, 2));
    EXPECT_EQ(started.count(), 2);
    EXPECT_FALSE(starter.RestartPending());
    std::vector<Event> expected = Sequence(0ms);
    for (const Event& e : Sequence(10500ms))
        expected.push_back(e);
    EXPECT_EQ(Screen.Events(), expected);
}

TEST_F(Test3D, ClickAfterASequenceEndedStartsANewOneAtOnce)
{
    gravik::Test3DStarter starter(Services);
    QSignalSpy finished(&starter, &gravik::Test3DStarter::SequenceFinished);
    starter.StartTest3D();
    ASSERT_TRUE(WaitForFinishes(finished, 1));
    gravik::TTest3DThread* first = starter.TestThread();
    EXPECT_FALSE(first->isInterruptionRequested());
    starter.StartTest3D();
    EXPECT_FALSE(starter.RestartPending());
    ASSERT_TRUE(WaitForFinishes(finished, 2));
    EXPECT_EQ(Screen.Events().size(), 8u);
}

TEST_F(Test3D, ClosingTheProgramEndsTheSequenceWithinOneWaitSlice)
{
    auto starter = std::make_unique<gravik::Test3DStarter>(Services);
    Clock.HoldAt(1000s + 2000ms);
    starter->StartTest3D();
    ASSERT_TRUE(Clock.WaitUntilHeld());
    starter->Close();
    starter->StartTest3D();  // nothing starts any more
    Clock.Release();
    starter.reset();
    EXPECT_LE(Clock.TotalSlept(), 2000ms + gravik::TTest3DThread::WaitSlice);
    EXPECT_EQ(Screen.Events(), std::vector<Event>({{0ms, "start .\\Fur.exe"}}));
    EXPECT_EQ(Screen.Windows.OpenWindows(),
              std::vector<std::string>({gravik::FurWindowTitle}))
        << "what the sequence started keeps running";
}
