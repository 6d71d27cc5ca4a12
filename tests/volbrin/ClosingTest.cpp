// Closing while the board is busy, on the real simulated board and its call log: the hand-over
// waits for the last board call, a search stopped by the close ends quietly, and nothing a
// click asks for during the close reaches the board.
#include "WindowsFixture.h"
#include "volbrin/Controlunit.h"
#include "volbrin/Mainunit.h"

#include <QMetaObject>

#include <dlfcn.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// Virtual time whose sleeps (a clock test's 1 s pause) can be held at a gate: a test catches a
// board operation in the middle of its try. Worker periods end when the time has come.
class GateClock final : public platform::Clock {
public:
    std::chrono::nanoseconds Now() const override
    {
        std::lock_guard lock(Mutex);
        return Time;
    }
    void Sleep(std::chrono::milliseconds duration) override
    {
        {
            std::unique_lock lock(Mutex);
            ++Sleepers;
            Changed.wait(lock, [&] { return Open; });
            --Sleepers;
        }
        Advance(duration);
    }
    bool WaitFor(std::chrono::milliseconds duration, std::stop_token stop) override
    {
        std::unique_lock lock(Mutex);
        const auto deadline = Time + duration;
        Changed.wait(lock, stop, [&] { return Time >= deadline; });
        return !stop.stop_requested();
    }
    void Advance(std::chrono::nanoseconds by)
    {
        {
            std::lock_guard lock(Mutex);
            Time += by;
        }
        Changed.notify_all();
    }
    void SetOpen(bool open)
    {
        {
            std::lock_guard lock(Mutex);
            Open = open;
        }
        Changed.notify_all();
    }
    bool Sleeping() const
    {
        std::lock_guard lock(Mutex);
        return Sleepers > 0;
    }

private:
    mutable std::mutex Mutex;
    std::condition_variable_any Changed;
    std::chrono::nanoseconds Time{0};
    bool Open = true;
    int Sleepers = 0;
};

// The clock utility as the board sees it: its start makes its first board call at once.
class ClockUtilityStandIn final : public platform::Processes {
public:
    void SetLibrary(std::filesystem::path library) { Library = std::move(library); }
    bool StartProgram(const std::string& systemName) override
    {
        Started.push_back(systemName);
        void* handle = ::dlopen(Library.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle, nullptr) << ::dlerror();
        if (handle == nullptr)
            return false;
        if (auto init = reinterpret_cast<nvgpio::ClockInitFn>(::dlsym(handle, "nvuClockInit")))
            init(0);
        ::dlclose(handle);
        return true;
    }
    bool OpenUrl(const std::string&) override { return false; }

    std::vector<std::string> Started;

private:
    std::filesystem::path Library;
};

bool IsApply(const std::string& line)
{
    return line.rfind("nvuClockSet3D ", 0) == 0 && line.find(" 3 = ") != std::string::npos;
}

bool IsTrial(const std::string& line)
{
    return line.rfind("nvuClockSet3D ", 0) == 0 && line.find(" 0 = ") != std::string::npos;
}

class ClosingTest : public VolbrinWindowsTest {
protected:
    void SetUp() override
    {
        VolbrinWindowsTest::SetUp();
        ClockInUse = &Time;
        ClockUtility.SetLibrary(Folder / "nvgpio.so");
        ProcessesInUse = &ClockUtility;
        WriteBoard("[Stability]\nCoreStableMHz=600\nMemoryStableMHz=550\n");
    }

    GateClock Time;
    ClockUtilityStandIn ClockUtility;
};

TEST_F(ClosingTest, CloseDuringASearchHandsOverAfterTheLastBoardCall)
{
    WriteSettings("[Active]\nActive=DEM\nActiveMode=Default\n");  // no fuzzy table yet
    Create();
    Show();
    Time.SetOpen(false);
    Mode().iLedFuzzyClick();
    ASSERT_TRUE(Until([&] { return Time.Sleeping(); })) << "the search never tried a pair";
    const size_t closeRequest = Log().size();
    ASSERT_TRUE(IsTrial(Log().back()));

    Main->CloseImgClick();
    Time.SetOpen(true);
    ASSERT_TRUE(Until([&] { return !Main->isVisible(); }));

    const auto log = Log();
    ASSERT_EQ(ClockUtility.Started, std::vector<std::string>{".\\Gravik.exe"});
    // The clock utility's first call is the last line: this program called nothing after it.
    ASSERT_GT(log.size(), closeRequest);
    EXPECT_EQ(log.back().rfind("nvuClockInit ", 0), 0u) << [&] {
        std::string tail;
        for (size_t i = closeRequest > 3 ? closeRequest - 3 : 0; i < log.size(); ++i)
            tail += log[i] + "\n";
        return tail;
    }();
    // After the request only the try under way ended (its restore): no further try, no apply.
    for (size_t i = closeRequest; i < log.size(); ++i) {
        EXPECT_FALSE(IsApply(log[i])) << "line " << i << ": " << log[i];
        EXPECT_FALSE(IsTrial(log[i])) << "line " << i << ": " << log[i];
    }
    const auto texts = Dialogs.Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), " Test Max GPU and Max Memory PASS !"), 0);
    EXPECT_FALSE(Ini().ReadBool("Default", "Shutdown", true));
}

TEST_F(ClosingTest, AClickServedWhileTheCloseWaitsForAWorkerStartsNoBoardWork)
{
    WriteSettings("[Fuzzy]\nGPUClock=450\nMEMClock=360\n[Active]\nActive=DEM\nActiveMode=Fuzzy\n");
    Create();
    Show();
    // The fuzzy worker's next step stops in the middle of its try.
    Time.SetOpen(false);
    ASSERT_TRUE(Until([&] {
        if (Time.Sleeping())
            return true;
        Time.Advance(1s);  // until the worker's period has come round
        return false;
    })) << "the fuzzy worker never stepped";

    // A click that waits in the queue until the close serves events for the worker.
    bool clicked = false, startedWork = false;
    QMetaObject::invokeMethod(
        Main.get(),
        [&] {
            clicked = true;
            Mode().iLedDefClick();
            Main->DEMImgClick();
            startedWork = Main->BoardWorkRunning();
            Time.SetOpen(true);
        },
        Qt::QueuedConnection);
    Main->CloseImgClick();

    EXPECT_TRUE(clicked);
    EXPECT_FALSE(startedWork);
    EXPECT_FALSE(Main->isVisible());
    EXPECT_FALSE(Main->Operations().HasFuzzyThread());
    EXPECT_EQ(ClockUtility.Started.size(), 1u);
    EXPECT_NE(Ini().ReadString("Active", "ActiveMode", ""), "Default");
}

}  // namespace
