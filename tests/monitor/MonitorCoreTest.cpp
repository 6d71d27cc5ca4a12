// Fan curve, sample history, CSV log and event log, on virtual time and the simulated board.
#include "SimBoard.h"

#include "common/monitor/BusLock.h"
#include "common/monitor/CsvLog.h"
#include "common/monitor/EventLog.h"
#include "common/monitor/FanControl.h"
#include "common/monitor/FanCurve.h"
#include "common/monitor/Sample.h"
#include "common/monitor/Sampler.h"
#include "../volbrin/SteppedClock.h"
#include "../doubles/BusHolder.h"
#include "doubles/OtherUser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <sys/wait.h>
#include <sstream>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Another program holds the bus: the wait ends when its time is up, a stop is requested or the
// holder is stopped, and the reading fails instead of waiting on.
TEST(BusLockTest, AWaitForAHeldBusEndsAtItsLimitOrAtAStopAndTheReadingFails)
{
    SimBoard board;  // the lock file in its own runtime folder
    doubles::BusHolder holder(monitor::BusLockPath());
    ASSERT_TRUE(holder.Holding);
    SteppedClock clock;

    std::stop_source stop;
    std::thread waiter([&] {
        monitor::BusLock lock({stop.get_token(), monitor::kBusWaitLimit, &clock});
        EXPECT_TRUE(lock.GaveUp()) << "the stop ends the wait";
        EXPECT_FALSE(lock.Held());
    });
    stop.request_stop();  // the limit has not passed on `clock`: only the stop can end it
    waiter.join();

    std::atomic<bool> ended{false};
    std::thread timed([&] {
        monitor::BusLock lock({{}, monitor::kBusWaitLimit, &clock});
        EXPECT_TRUE(lock.GaveUp()) << "the limit ends the wait";
        ended = true;
    });
    while (!ended) {  // the waiter may read the time before or after a step
        clock.Advance(monitor::kBusWaitLimit);
        std::this_thread::sleep_for(1ms);
    }
    timed.join();

    std::stop_source closing;
    closing.request_stop();
    const monitor::Voltages volts = board.Link->ReadVoltages({closing.get_token()});
    EXPECT_FALSE(volts.Core.has_value()) << "a bus not had counts as a failed reading";
    EXPECT_FALSE(volts.Memory.has_value());

    holder.Stop();  // Ctrl-Z: nothing is waited for, though neither the limit nor a stop came
    monitor::BusLock stopped({{}, monitor::kBusWaitLimit, &clock});
    EXPECT_TRUE(stopped.GaveUp());

    holder.Let();
    monitor::BusLock free({{}, monitor::kBusWaitLimit, &clock});
    EXPECT_TRUE(free.Held());
    EXPECT_FALSE(free.GaveUp());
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

// Rows of the log with their time (the header and empty lines left out).
std::vector<std::string> CsvTimes(const std::string& text)
{
    std::vector<std::string> times;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line + '\n' != monitor::kCsvHeader)
            times.push_back(line.substr(0, line.find(',')));
    return times;
}

// A full disk cuts a row short: what was written of it is taken back, and a row left unfinished
// by an earlier run (killed, or out of space) is ended before the next one.
TEST(CsvLogTest, AnUnfinishedRowIsTakenBackOrEndedSoTheNextRowStandsAlone)
{
    SimBoard scratch;
    const auto file = scratch.Folder / "log.csv";
    const std::string header = monitor::kCsvHeader;
    const std::string row = monitor::CsvRow(SampleAt(1, 61));

    // The file may grow only 20 bytes into the row: the kernel writes that much, then refuses.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        monitor::CsvLog log;
        if (!log.Open(file).empty())
            ::_exit(2);
        const rlimit limit{header.size() + 20, header.size() + 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(log.Append(SampleAt(1, 61)) ? 3 : log.IsOpen() ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the short write must fail the row and close the log";
    EXPECT_EQ(ReadAll(file), header) << "the 20 bytes of the row are taken back";

    // A row cut off by a kill: the next run begins on a line of its own.
    std::ofstream(file, std::ios::app) << row.substr(0, 25);
    monitor::CsvLog log;
    ASSERT_EQ(log.Open(file), "");
    ASSERT_TRUE(log.Append(SampleAt(2, 62)));
    EXPECT_EQ(ReadAll(file), header + row.substr(0, 25) + "\n" + monitor::CsvRow(SampleAt(2, 62)));
}

// Two loggers on one file: the one that finds it full moves it, the other follows to the new
// file, so every row is kept in the file or its ".1".
TEST(CsvLogTest, TwoLoggersOnOneFileRotateItOnceAndLoseNoRow)
{
    SimBoard scratch;
    const auto file = scratch.Folder / "log.csv";
    const std::size_t row = monitor::CsvRow(SampleAt(0, 60)).size();
    const std::uintmax_t limit = std::strlen(monitor::kCsvHeader) + 6 * row;
    monitor::CsvLog first, second;
    std::vector<std::string> written;
    int next = 0;
    auto append = [&](monitor::CsvLog& log) {
        written.push_back(monitor::IsoTime(SampleAt(next, 60).Time));
        return log.Append(SampleAt(next++, 60));
    };
    ASSERT_EQ(first.Open(file, limit), "");
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(append(first));
    ASSERT_EQ(second.Open(file, limit), "");  // joins a file that is nearly full
    ASSERT_TRUE(append(second));
    ASSERT_TRUE(append(first));  // full: the first moves it
    ASSERT_TRUE(append(second));

    std::vector<std::string> kept = CsvTimes(ReadAll(file.string() + ".1"));
    const std::vector<std::string> current = CsvTimes(ReadAll(file));
    EXPECT_EQ(kept.size(), 6u) << "the full file was moved once";
    kept.insert(kept.end(), current.begin(), current.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, written);
    EXPECT_EQ(ReadAll(file).rfind(monitor::kCsvHeader, 0), 0u);
}

// Another user's link in a shared folder must not make the log append to the file it names, and
// a FIFO is refused at once instead of waiting for a reader.
TEST(CsvLogTest, ALinkOrAFifoIsRefusedAndNothingIsWrittenThrough)
{
    SimBoard scratch;
    const auto target = scratch.Folder / "private";
    std::ofstream(target) << "secret\n";
    std::filesystem::create_symlink(target, scratch.Folder / "link.csv");
    ASSERT_EQ(::mkfifo((scratch.Folder / "fifo.csv").c_str(), 0600), 0);
    monitor::CsvLog log;
    EXPECT_THAT(log.Open(scratch.Folder / "link.csv"), testing::HasSubstr("symbolic link"));
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(ReadAll(target), "secret\n");
    EXPECT_THAT(log.Open(scratch.Folder / "fifo.csv"), testing::HasSubstr("not a regular file"));
    EXPECT_FALSE(log.IsOpen());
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

namespace monitortest {
namespace {

// Times the clock cannot hold (a signed overflow before) or in any other form are no time.
TEST(EventLogTest, OnlyTimesInTheWrittenFormAndTheClocksRangeAreRead)
{
    for (const char* good : {"2026-12-14T03:48:11.671Z", "1970-01-01T00:00:00.000Z",
                             "2262-04-11T00:00:00.000Z", "1677-09-22T00:00:00.001Z", "2024-02-29T23:59:59.999Z"}) {
        const auto time = monitor::ParseIsoTime(good);
        ASSERT_TRUE(time) << good;
        EXPECT_EQ(monitor::IsoTime(*time), good);
    }
    for (const char* bad : {"9999-12-31T00:00:00.000Z", "1500-01-01T00:00:00.000Z", "2262-04-12T00:00:00.000Z",
                            "1677-09-21T00:00:00.000Z", "2026-13-01T00:00:00.000Z", "2026-02-29T00:00:00.000Z",
                            "2026-12-14T24:00:00.000Z", "2026-12-14T23:60:00.000Z", "+026-12-14T03:48:11.671Z",
                            " 2026-12-14T03:48:11.671Z", "2026-12-14T03:48:11.671", "2026-1-14T03:48:11.671Z",
                            "2026-12-14 03:48:11.671Z", ""}) {
        EXPECT_FALSE(monitor::ParseIsoTime(bad)) << bad;
        EXPECT_FALSE(monitor::ParseEventLine(std::string(bad) + "\tdtm\ttext")) << bad;
    }
}

// The follower reads only what was added, and no more than the newest part of a huge log; a line
// longer than the bound is no event, however it arrives; a log moved aside and begun anew, or cut
// short, is read from its start.
TEST(EventLogTest, AFollowerReadsWhatWasAddedSkipsOverlongLinesAndFollowsARotation)
{
    SimBoard scratch;
    const auto file = scratch.Folder / "events.log";
    auto line = [](int second, const std::string& text) {
        return monitor::EventLine({SampleAt(second, 0).Time, "dtm", text});
    };
    auto texts = [](const std::vector<monitor::Event>& events) {
        std::vector<std::string> said;
        for (const monitor::Event& event : events)
            said.push_back(event.Text);
        return said;
    };
    std::ofstream(file) << line(0, "older than one read") << std::string(3u << 20, 'x') << '\n'
                        << line(1, "kept");
    monitor::EventFollower follower(file);
    EXPECT_EQ(texts(follower.ReadNew()), std::vector<std::string>{"kept"});
    EXPECT_TRUE(follower.ReadNew().empty());

    const std::string overlong = line(2, std::string(monitor::kMaxEventLine, 'z'));
    std::ofstream(file, std::ios::app) << line(3, "before") << overlong.substr(0, 3000);
    EXPECT_EQ(texts(follower.ReadNew()), std::vector<std::string>{"before"});
    std::ofstream(file, std::ios::app) << overlong.substr(3000) << line(4, "after");
    EXPECT_EQ(texts(follower.ReadNew()), std::vector<std::string>{"after"});

    const auto small = scratch.Folder / "small.log";
    std::ofstream(small) << line(5, "a");
    monitor::EventFollower rotated(small);
    EXPECT_EQ(texts(rotated.ReadNew()), std::vector<std::string>{"a"});
    std::filesystem::rename(small, small.string() + ".1");
    std::ofstream(small) << line(6, "b") << line(7, "c");
    EXPECT_EQ(texts(rotated.ReadNew()), (std::vector<std::string>{"b", "c"}));
    std::ofstream(small, std::ios::trunc) << line(8, "d");
    EXPECT_EQ(texts(rotated.ReadNew()), std::vector<std::string>{"d"});
}

}  // namespace
}  // namespace monitortest
