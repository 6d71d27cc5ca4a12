// Fan curve, sample history, CSV log and event log, on virtual time and the simulated board.
#include "SimBoard.h"

#include "common/monitor/CsvLog.h"
#include "common/monitor/EventLog.h"
#include "common/monitor/FanControl.h"
#include "common/monitor/FanCurve.h"
#include "common/monitor/Sample.h"
#include "common/monitor/Sampler.h"
#include "../volbrin/SteppedClock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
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

int FanOnBoard()
{
    const std::string show = SimBoard::Show();
    const auto at = show.find("Fan: ");
    return at == std::string::npos ? -1 : std::atoi(show.c_str() + at + 5);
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
    EXPECT_EQ(FanOnBoard(), 60) << "the board's own speed again";
    EXPECT_FALSE(keeper.Read());
}

TEST(FanCurveWorkerTest, ACurveWhoseOwnerDiedIsUndoneAtTheNextStartAndAFixedSpeedIsKept)
{
    SimBoard board;
    ASSERT_TRUE(board.Link);
    monitor::FanKeeper keeper;
    pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    ASSERT_TRUE(keeper.Remember(*board.Link, dead));
    ASSERT_EQ(board.Link->SetFanPercent(90), 0);
    EXPECT_TRUE(keeper.RecoverAfterCrash(*board.Link));
    EXPECT_EQ(FanOnBoard(), 60);

    ASSERT_TRUE(keeper.Remember(*board.Link, 0));
    ASSERT_EQ(board.Link->SetFanPercent(40), 0);
    EXPECT_FALSE(keeper.RecoverAfterCrash(*board.Link)) << "a speed set on purpose has no owner";
    EXPECT_EQ(FanOnBoard(), 40);
    EXPECT_TRUE(keeper.RestoreAutomatic(*board.Link));
    EXPECT_EQ(FanOnBoard(), 60);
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
                                 "2025-12-13T04:26:40.000Z,400,350,61,60,1.061,,\"User, \"\"tuned\"\"\"\n"
                                 "2025-12-13T04:26:41.000Z,,,,,,,\n");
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
