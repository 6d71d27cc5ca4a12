// Fan curve, sample history, CSV log and event log, on virtual time and the simulated board.
#include "SimBoard.h"

#include "common/monitor/CsvLog.h"
#include "common/monitor/EventLog.h"
#include "common/monitor/FanControl.h"
#include "common/monitor/FanCurve.h"
#include "common/monitor/Sample.h"
#include "common/monitor/Sampler.h"
#include "../volbrin/SteppedClock.h"
#include "doubles/OtherUser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/wait.h>
#include <sstream>
#include <thread>

namespace monitortest {
namespace {

using namespace std::chrono_literals;
using monitor::FanCurve;
using monitor::FanCurveController;

std::string ReadAll(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(FanCurveTest, ControllerFollowsTheCurveWithHysteresisFloorsAndSensorFailure)
{
    // 40 C: 20 %, 60 C: 25 %, 80 C: 100 %; the board's minimum 15 %.
    FanCurveController controller(*FanCurve::From({{60, 25}, {40, 20}, {80, 100}}), 15);
    struct Step {
        std::optional<int> Celsius;
        int Percent;
        const char* Why;
    };
    const Step steps[] = {
        {30, 20, "below the first point: the first point's speed"},
        {50, 23, "rising between points: interpolated (22.5 rounds up)"},
        {59, 25, "rising"},
        {58, 25, "falling by 1 C: held"},
        {57, 24, "falling by 2 C: follows"},
        {61, 30, "above 60 C the fan never runs below 30 %"},
        {70, 63, "rising across a point"},
        {80, 100, "the last point"},
        {95, 100, "flat beyond the last point"},
        {94, 100, "falling by 1 C: held"},
        {79, 96, "falling far: follows at once"},
        {std::nullopt, 100, "sensor failure: flat out"},
        {79, 96, "a reading again: the curve again"},
        {10, 20, "far below: the first point"},
    };
    for (const Step& step : steps)
        EXPECT_EQ(controller.Decide(step.Celsius), step.Percent) << step.Why;

    FanCurveController quiet(*FanCurve::From({{40, 0}, {70, 10}}), 25);
    EXPECT_EQ(quiet.Decide(30), 25) << "never below the board's minimum";
    EXPECT_EQ(quiet.Decide(65), 30) << "nor below 30 % above 60 C";
}

TEST(FanCurveTest, ParsesTheSettingsFormAndCurveFilesAndRefusesBadPoints)
{
    struct Case {
        const char* Text;
        std::optional<std::string> Curve;  // as written back, none: refused
    };
    const Case cases[] = {
        {"40:30, 60:50, 80:100", "40:30, 60:50, 80:100"},
        {"80:100,40:30", "40:30, 80:100"},
        {"# temperature percent\n40 30\n\n60\t50  # warm\n85,100\n", "40:30, 60:50, 85:100"},
        {"", std::nullopt},
        {"40:30, 40:50", std::nullopt},
        {"40:101", std::nullopt},
        {"200:50", std::nullopt},
        {"40:30, hot:100", std::nullopt},
        {"40:30:10", std::nullopt},
    };
    for (const Case& c : cases) {
        std::string error;
        auto curve = FanCurve::Parse(c.Text, &error);
        if (c.Curve) {
            ASSERT_TRUE(curve) << c.Text << ": " << error;
            EXPECT_EQ(curve->Text(), *c.Curve);
        } else {
            EXPECT_FALSE(curve) << c.Text;
            EXPECT_FALSE(error.empty()) << c.Text;
        }
    }
}

TEST(FanCurveTest, ACheckedCurveRisesStaysWithinTheMinimumAndNamesTheFailingPoint)
{
    struct Case {
        const char* Text;
        const char* Error;  // "" for a sound curve
    } cases[] = {
        {"# celsius percent\n40 30\n60 45\n85 100\n", ""},
        {"40 30\n\n35 45\n", "line 3: 35 °C is not above the 40 °C of line 1: temperatures must rise"},
        {"40 30\n60 30\n", ""},
        {"40 50\n60 45\n", "line 2: 45 % is below the 50 % of line 1: a curve must not fall"},
        {"40 10\n60 45\n", "line 1: 10 % lies outside 20 … 100 % (the fan's minimum is 20 %)"},
        {"40 30\n60 101\n", "line 2: 101 % lies outside 20 … 100 % (the fan's minimum is 20 %)"},
        {"40 30\nhot 50\n", "line 2: not a point (temperature and percent)"},
        {"# nothing\n", "no points"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto curve = monitor::ParseCheckedCurve(c.Text, 20, error);
        EXPECT_EQ(error, c.Error) << c.Text;
        EXPECT_EQ(curve.has_value(), std::string(c.Error).empty()) << c.Text;
    }
}

int FanOnBoard()
{
    const std::string show = SimBoard::Show();
    const auto at = show.find("Fan: ");
    return at == std::string::npos ? -1 : std::atoi(show.c_str() + at + 5);
}

constexpr int kAutomatic = 60;  // the simulated board's own speed

pid_t DeadProcess()
{
    const pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    return dead;
}

TEST(FanCurveWorkerTest, AppliesTheCurveEveryTwoSecondsAndGivesTheFanBackWhenStopped)
{
    SimBoard board;
    ASSERT_TRUE(board.Link);
    SteppedClock clock;
    monitor::FanKeeper keeper;
    monitor::FanCurveWorker worker(*board.Link, clock, keeper);
    ASSERT_EQ(worker.Unavailable(), "");
    ASSERT_EQ(SimBoard::Sim("set-temp 50"), 0);
    monitor::FanSettings settings{true, *FanCurve::From({{40, 20}, {80, 100}}), 10};
    ASSERT_TRUE(worker.Start(settings));
    auto waitFor = [&](int percent) {
        for (int i = 0; i < 2000 && FanOnBoard() != percent; ++i)
            std::this_thread::sleep_for(5ms);  // the worker thread's own pace, not a timing check
        return FanOnBoard();
    };
    EXPECT_EQ(waitFor(40), 40);
    ASSERT_EQ(SimBoard::Sim("set-temp 70"), 0);
    clock.Advance(1s);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(FanOnBoard(), 40) << "nothing before the period is over";
    clock.Advance(1s);
    EXPECT_EQ(waitFor(80), 80);
    ASSERT_EQ(SimBoard::Sim("fail SensorAbsent"), 0);
    clock.Advance(2s);
    EXPECT_EQ(waitFor(100), 100);
    worker.Stop();
    EXPECT_EQ(FanOnBoard(), kAutomatic) << "the board's own control";
    EXPECT_FALSE(keeper.Read(*board.Link));
}

// Whatever the suite noted or left, giving the fan back ends in the board's automatic mode,
// never at a speed taken from a note.
TEST(FanKeeperTest, EveryWayBackEndsInTheBoardsAutomaticMode)
{
    SimBoard board;
    ASSERT_TRUE(board.Link);
    const std::filesystem::path state = board.Folder / "state" / "gravik";
    std::filesystem::create_directories(state);
    monitor::FanKeeper keeper;
    ASSERT_EQ(keeper.RecordPath(*board.Link), state / "fan-sim.ini");
    struct Case {
        const char* Name;
        std::function<void()> Arrange;
        std::function<bool()> GiveBack;
    } cases[] = {
        {"a note of another card, at 0 %",
         [&] {
             std::ofstream(state / "fan-0000_0b_00.0_1002_73bf_1002_0e3a.ini")
                 << "card=0000:0b:00.0 1002:73bf:1002:0e3a\nowner=0 0\nprogram=gravik-ctl\ncurve=\n";
             std::ofstream(state / "fan.ini") << "0 0\n";  // the one shared note of earlier versions
             ASSERT_TRUE(keeper.HoldFixed(*board.Link, 40));
         },
         [&] { return keeper.RestoreAutomatic(*board.Link); }},
        {"a refused write leaves no note",
         [&] {
             ASSERT_EQ(board.Link->SetFanPercent(0), 0);
             ASSERT_EQ(SimBoard::Sim("fail nvuFanSetSpeed 1"), 0);
             std::string why;
             EXPECT_FALSE(keeper.HoldFixed(*board.Link, 40, &why));
             EXPECT_EQ(why, "the board refused the fan speed");
             EXPECT_FALSE(std::filesystem::exists(keeper.RecordPath(*board.Link)));
             ASSERT_EQ(SimBoard::Sim("clear-faults"), 0);
         },
         [&] { return keeper.RestoreAutomatic(*board.Link); }},
        {"a fan that read 0 % (zero RPM) when the curve began",
         [&] {
             ASSERT_EQ(board.Link->SetFanPercent(0), 0);
             ASSERT_TRUE(keeper.Remember(*board.Link, ::getpid(), "40:30, 80:100"));
             ASSERT_EQ(board.Link->SetFanPercent(45), 0);
         },
         [&] { return keeper.RestoreAutomatic(*board.Link); }},
        {"a curve whose program died",
         [&] {
             ASSERT_TRUE(keeper.Remember(*board.Link, DeadProcess(), "40:30, 80:100"));
             ASSERT_EQ(board.Link->SetFanPercent(90), 0);
         },
         [&] { return keeper.RecoverAfterCrash(*board.Link); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(SimBoard::Sim("reset"), 0);
        c.Arrange();
        EXPECT_TRUE(c.GiveBack());
        EXPECT_EQ(FanOnBoard(), kAutomatic);
        EXPECT_FALSE(keeper.Read(*board.Link)) << "no note left";
    }
    EXPECT_TRUE(std::filesystem::exists(state / "fan-0000_0b_00.0_1002_73bf_1002_0e3a.ini"))
        << "another card's note is that card's";
}

TEST(FanKeeperTest, OneCurveAtATimeAndAFixedSpeedIsKeptUntilAuto)
{
    SimBoard board;
    ASSERT_TRUE(board.Link);
    monitor::FanKeeper keeper({}, "the Monitor");
    // Another live process runs a curve on this card: this test's parent stands in for it.
    ASSERT_TRUE(keeper.Remember(*board.Link, ::getppid(), "40:30, 80:100"));
    SteppedClock clock;
    monitor::FanKeeper mine({}, "gravik-ctl");
    monitor::FanCurveWorker worker(*board.Link, clock, mine);
    EXPECT_FALSE(worker.Start({true, *FanCurve::From({{40, 50}, {80, 100}}), 20}));
    const std::string held = "the fan curve runs in the Monitor (process " + std::to_string(::getppid()) + ")";
    EXPECT_EQ(worker.Refusal(), held);
    std::string why;
    EXPECT_FALSE(mine.HoldFixed(*board.Link, 40, &why));
    EXPECT_EQ(why, held);
    EXPECT_FALSE(mine.RestoreAutomatic(*board.Link, &why)) << "the other program's curve would take it again";
    EXPECT_EQ(why, held);
    EXPECT_EQ(mine.Read(*board.Link)->Owner, ::getppid()) << "the first curve's note stays";

    std::filesystem::remove(keeper.RecordPath(*board.Link));  // that curve ended
    ASSERT_TRUE(mine.HoldFixed(*board.Link, 40));
    EXPECT_FALSE(keeper.RecoverAfterCrash(*board.Link)) << "a speed set on purpose has no owner";
    EXPECT_EQ(FanOnBoard(), 40);
    EXPECT_TRUE(mine.RestoreAutomatic(*board.Link));
    EXPECT_EQ(FanOnBoard(), kAutomatic);
}

// Another user's link or note where the state folder would be: never written through, never
// believed.
TEST(FanKeeperTest, NotesAreWrittenThroughAPrivateFileAndOnlyOurOwnAreRead)
{
    SimBoard board;
    ASSERT_TRUE(board.Link);
    const std::filesystem::path state = board.Folder / "state" / "gravik";
    std::filesystem::create_directories(state);
    monitor::FanKeeper keeper;
    const std::filesystem::path victim = board.Folder / "victim";
    std::ofstream(victim) << "root only\n";
    std::filesystem::create_symlink(victim, keeper.RecordPath(*board.Link));
    EXPECT_FALSE(keeper.Read(*board.Link)) << "a link is no note";
    ASSERT_TRUE(keeper.HoldFixed(*board.Link, 40));
    EXPECT_EQ(ReadAll(victim), "root only\n");
    EXPECT_FALSE(std::filesystem::is_symlink(keeper.RecordPath(*board.Link)));
    const auto mode = std::filesystem::status(keeper.RecordPath(*board.Link)).permissions();
    EXPECT_EQ(mode & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
    for (const auto& entry : std::filesystem::directory_iterator(state))
        EXPECT_EQ(entry.path().extension(), ".ini") << "no temporary file left: " << entry.path();
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(keeper.RecordPath(*board.Link).c_str(), UnprivilegedUid(), UnprivilegedGid()), 0);
        EXPECT_FALSE(keeper.Read(*board.Link)) << "another user's note is not ours";
    }
}

TEST(FanCurveWorkerTest, AFixedFanRefusesTheCurveAndSaysWhy)
{
    SimBoard board("[Fan]\nVariable=0\n");
    SteppedClock clock;
    monitor::FanKeeper keeper;
    monitor::FanCurveWorker worker(*board.Link, clock, keeper);
    EXPECT_EQ(worker.Unavailable(), "the fan reports that its speed is fixed");
    EXPECT_FALSE(worker.Start({}));
}

monitor::Sample SampleAt(int second, int celsius)
{
    monitor::Sample s;
    s.Time = monitor::WallTime(std::chrono::seconds(1765600000 + second));
    s.CoreMHz = 400;
    s.MemoryMHz = 350;
    s.TemperatureC = celsius;
    s.FanPercent = 60;
    s.CoreVolts = 1.0607f;
    s.Mode = "Default";
    return s;
}

TEST(SampleHistoryTest, KeepsThirtyMinutesAndDropsTheOldest)
{
    monitor::SampleHistory history;
    for (int second = 0; second < 40 * 60; ++second)
        history.Add(SampleAt(second, second % 100));
    EXPECT_EQ(history.Size(), history.MaxSize());
    EXPECT_GE(history.MaxSize(), 30u * 60u);
    const auto lastMinute = history.Since(SampleAt(40 * 60 - 60, 0).Time);
    ASSERT_EQ(lastMinute.size(), 60u);
    EXPECT_EQ(lastMinute.front().TemperatureC, (40 * 60 - 60) % 100);
    EXPECT_EQ(history.Latest()->TemperatureC, (40 * 60 - 1) % 100);
}

TEST(SamplerTest, ReadsOncePerPeriodOnItsOwnThread)
{
    SteppedClock clock;
    monitor::SampleHistory history;
    std::atomic<int> reads{0};
    const auto uiThread = std::this_thread::get_id();
    std::atomic<bool> offUiThread{true};
    monitor::Sampler sampler(
        [&] {
            offUiThread = offUiThread && std::this_thread::get_id() != uiThread;
            return SampleAt(reads++, 50);
        },
        clock, history);
    sampler.Start();
    auto waitForReads = [&](int count) {
        for (int i = 0; i < 2000 && reads < count; ++i)
            std::this_thread::sleep_for(1ms);
        return reads.load();
    };
    EXPECT_EQ(waitForReads(1), 1);
    clock.Advance(999ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(reads, 1);
    clock.Advance(1ms);
    EXPECT_EQ(waitForReads(2), 2);
    sampler.Stop();
    EXPECT_TRUE(offUiThread);
    EXPECT_EQ(history.Size(), 2u);
}

TEST(CsvLogTest, WritesAHeaderThenOneWholeRowPerSampleAndRotatesAtItsLimit)
{
    SimBoard scratch;
    const auto file = scratch.Folder / "log.csv";
    monitor::CsvLog log;
    ASSERT_EQ(log.Open(file, 400), "");
    monitor::Sample first = SampleAt(0, 61);
    first.Mode = "User, \"tuned\"";
    ASSERT_TRUE(log.Append(first));
    monitor::Sample blank;
    blank.Time = SampleAt(1, 0).Time;
    ASSERT_TRUE(log.Append(blank));
    EXPECT_EQ(ReadAll(file), std::string(monitor::kCsvHeader) +
                                 "2025-12-13T04:26:40.000Z,400,350,61,60,1.061,,\"User, \"\"tuned\"\"\",700,,,\n"
                                 "2025-12-13T04:26:41.000Z,,,,,,,,,,,\n");
    log.Close();
    ASSERT_EQ(log.Open(file, 400), "");
    for (int second = 2; second < 12; ++second)
        ASSERT_TRUE(log.Append(SampleAt(second, 60)));
    const std::string current = ReadAll(file), older = ReadAll(file.string() + ".1");
    EXPECT_EQ(current.rfind(monitor::kCsvHeader, 0), 0u) << "a rotated log begins with its header";
    EXPECT_EQ(older.rfind(monitor::kCsvHeader, 0), 0u);
    EXPECT_EQ(older.find(monitor::kCsvHeader, 1), std::string::npos) << "reopening adds no header";
    EXPECT_LE(current.size(), 400u);
    EXPECT_LE(older.size(), 400u);
    EXPECT_NE(current.find("2025-12-13T04:26:51.000Z"), std::string::npos);

    EXPECT_NE(log.Open(scratch.Folder, 400), "") << "a folder is no log";
}

TEST(EventLogTest, LinesRoundTripAndAFollowerSeesOnlyWholeNewLines)
{
    SimBoard scratch;
    const auto file = scratch.Folder / "sub" / "events.log";
    monitor::EventFollower follower(file);
    EXPECT_TRUE(follower.ReadNew().empty()) << "no log yet";
    monitor::RecordEvent(monitor::kEventMode, "DTM", file);
    monitor::RecordEvent(monitor::kEventTest, "450/375 MHz\tpassed\n", file);
    auto events = follower.ReadNew();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Kind, "mode");
    EXPECT_EQ(events[1].Text, "450/375 MHz passed ");
    std::ofstream(file, std::ios::app) << monitor::IsoTime(SampleAt(0, 0).Time) << "\tdtm\thal";
    EXPECT_TRUE(follower.ReadNew().empty()) << "a line being written waits";
    std::ofstream(file, std::ios::app) << "f\n";
    events = follower.ReadNew();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Text, "half");
    EXPECT_EQ(events[0].Time, SampleAt(0, 0).Time);
}

}  // namespace
}  // namespace monitortest
