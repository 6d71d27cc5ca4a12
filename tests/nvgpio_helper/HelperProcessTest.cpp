// Real helper processes on a fixture tree behind the kernel-like fake, started the way systemd
// starts them: one process per accepted connection, the connection as its standard input.
#include "CardTrees.h"
#include "HelperWire.h"
#include "OdTable.h"
#include "doubles/OtherUser.h"

#include "platform_os/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sched.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace helper_tests;
using testing::StartsWith;

const std::string Slot = "0000:03:00.0";

class Helper : public testing::Test {
protected:
    void SetUp() override
    {
        fs::permissions(Folder.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        Device = AddCard(Sys(), Slot, CardNamed("rdna2"));
        AddCard(Sys(), "0000:04:00.0", CardNamed("intel"));
        AddCard(Sys(), "0000:05:00.0", CardNamed("overdrive-off"));
        WriteText(Folder.path() / "boot_id", "this-boot\n");
        WriteText(Folder.path() / "pkcheck.answer", "0");
        WriteText(Folder.path() / "pkcheck",
                  "#!/bin/sh\necho \"$@\" > '" + (Folder.path() / "pkcheck.args").string() + "'\nexit \"$(cat '" +
                      (Folder.path() / "pkcheck.answer").string() + "')\"\n");
        fs::permissions(Folder.path() / "pkcheck", fs::perms::owner_all);
        Listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", SocketPath().c_str());
        ASSERT_EQ(::bind(Listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(Listener, 8), 0);
        ::chmod(SocketPath().c_str(), 0666);
        Original = Contents(Sys());
    }
    void TearDown() override { ::close(Listener); }

    fs::path Sys() const { return Folder.path() / "sys"; }
    fs::path Run() const { return Folder.path() / "run"; }
    fs::path State() const { return Folder.path() / "state"; }
    fs::path SocketPath() const { return Folder.path() / "helper.sock"; }
    std::string Table() const { return ReadText(Device / "pp_od_clk_voltage"); }

    pid_t Spawn(const std::vector<std::string>& extra, int connection)
    {
        std::vector<std::string> arguments{FAKE_KERNEL_HELPER,    "--sysfs-root",  Sys().string(),
                                           "--run-folder",        Run().string(), "--state-folder",
                                           State().string(),      "--boot-id-file", (Folder.path() / "boot_id").string(),
                                           "--pkcheck",           (Folder.path() / "pkcheck").string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (connection >= 0) posix_spawn_file_actions_adddup2(&actions, connection, 0);
        pid_t pid = -1;
        ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // Accepts the connection a client made and starts its helper, as the socket unit does.
    pid_t Activate(const std::vector<std::string>& extra = {})
    {
        const int connection = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
        const pid_t pid = Spawn(extra, connection);
        ::close(connection);
        return pid;
    }

    // A client in a process of its own that greets the helper of `slot`, sends `command` and
    // then waits to be killed; `helper` is that helper. Answers whether the command was taken.
    bool ForkClientThatHangsAfter(const std::string& slot, const std::string& command, pid_t& client, pid_t& helper)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return false;
        client = ::fork();
        if (client == 0) {
            const int fd = Connect(SocketPath());
            Send(fd, "NVGPIO 1 " + slot);
            ReadLine(fd);
            Send(fd, command);
            const char mark = ReadLine(fd) == "OK" ? 'y' : 'n';
            (void)::write(ready[1], &mark, 1);
            for (;;) ::pause();
        }
        helper = Activate();
        char mark = 0;
        const bool read = ::read(ready[0], &mark, 1) == 1;
        ::close(ready[0]);
        ::close(ready[1]);
        return read && mark == 'y';
    }

    // A client in this process, greeted by its own helper.
    int Open(pid_t& helper, const std::string& expectedGreeting = "OK NVGPIO 1 amdgpu", const std::string& slot = Slot)
    {
        const int fd = Connect(SocketPath());
        helper = Activate();
        Send(fd, "NVGPIO 1 " + slot);
        EXPECT_EQ(ReadLine(fd), expectedGreeting);
        return fd;
    }

    long TopClock() const
    {
        const auto table = nvgpio::ParseOdTable(Table());
        return table.Clean && !table.Sclk.empty() ? table.Sclk.back().MHz : -1;
    }

    // The card as it was: the same table (the kernel prints it anew), level and fan mode, and
    // nothing left to put back. Under automatic control pwm1 is the firmware's, not ours.
    bool Restored() const
    {
        auto now = Contents(Sys());
        auto before = Original;
        const std::string od = (Device / "pp_od_clk_voltage").string();
        const bool sameTable = nvgpio::ParseOdTable(now[od]) == nvgpio::ParseOdTable(before[od]);
        for (const std::string& file : {od, (Device / "hwmon/hwmon3/pwm1").string()}) {
            now.erase(file);
            before.erase(file);
        }
        return sameTable && now == before && !SnapshotsLeft(Run(), Slot) &&
               !fs::exists(State() / (Slot + ".journal"));
    }

    testing_support::TempFolder Folder;
    fs::path Device;
    int Listener = -1;
    std::map<std::string, std::string> Original;
};

TEST_F(Helper, KilledClientDuringTrialPutsTheCardBack)
{
    pid_t client = 0, helper = 0;
    EXPECT_TRUE(ForkClientThatHangsAfter(Slot, "SET 2600 1050 TRIAL 60000", client, helper));
    EXPECT_EQ(TopClock(), 2600);
    EXPECT_TRUE(fs::exists(State() / (Slot + ".journal")));

    ::kill(client, SIGKILL);
    WaitExit(client);
    EXPECT_EQ(WaitExit(helper), 0);
    EXPECT_TRUE(Restored());
}

TEST_F(Helper, TrialNotConfirmedByItsDeadlineIsPutBack)
{
    pid_t helper = -1;
    const int fd = Open(helper);
    Send(fd, "SET 2600 1050 TRIAL 1");
    EXPECT_EQ(ReadLine(fd), "OK");
    EXPECT_EQ(ReadLine(fd), "EXPIRED");
    EXPECT_TRUE(Restored());
    Send(fd, "CONFIRM");
    EXPECT_THAT(ReadLine(fd), StartsWith("ERR NOTRIAL "));
    ::close(fd);
    EXPECT_EQ(WaitExit(helper), 0);
    EXPECT_TRUE(Restored());
}

TEST_F(Helper, KilledHelperIsPutBackByRestore)
{
    pid_t helper = -1;
    const int fd = Open(helper);
    Send(fd, "FAN 40");
    EXPECT_EQ(ReadLine(fd), "OK");
    Send(fd, "SET 2600 1050 TRIAL 60000");
    EXPECT_EQ(ReadLine(fd), "OK");
    ::kill(helper, SIGKILL);
    WaitExit(helper);
    ::close(fd);
    EXPECT_EQ(TopClock(), 2600);
    EXPECT_EQ(ReadText(Device / "hwmon/hwmon3/pwm1_enable"), "1\n");

    EXPECT_EQ(WaitExit(Spawn({"--restore"}, -1)), 0);
    EXPECT_TRUE(Restored());
    // Nothing left to put back: a second run changes nothing.
    EXPECT_EQ(WaitExit(Spawn({"--restore"}, -1)), 0);
    EXPECT_TRUE(Restored());
}

TEST_F(Helper, PairOfACrashedTrialIsReportedFailedAndNotAppliedAgain)
{
    WriteText(State() / (Slot + ".journal"), "boot=an-earlier-boot\npair=2600 1050\n");
    pid_t helper = -1;
    int fd = Open(helper, "OK NVGPIO 1 amdgpu FAILED 2600 1050");
    Send(fd, "SET 2600 1050 KEEP");
    EXPECT_THAT(ReadLine(fd), StartsWith("ERR FAILED "));
    EXPECT_EQ(Contents(Sys()), Original);
    ::close(fd);
    EXPECT_EQ(WaitExit(helper), 0);

    // Reported once; a trial that ends normally clears it.
    fd = Open(helper);
    Send(fd, "SET 2600 1050 KEEP");
    EXPECT_THAT(ReadLine(fd), StartsWith("ERR FAILED "));
    Send(fd, "SET 2600 1050 TRIAL 60000");
    EXPECT_EQ(ReadLine(fd), "OK");
    Send(fd, "REVERT");
    EXPECT_EQ(ReadLine(fd), "OK");
    Send(fd, "SET 2600 1050 KEEP");
    EXPECT_EQ(ReadLine(fd), "OK");
    ::close(fd);
    EXPECT_EQ(WaitExit(helper), 0);
}

// The record monitoring reads: trials counted, those the helper had to end (deadline, client
// gone, machine down) counted as failed, the one in force marked; readable by anyone.
TEST_F(Helper, TrialRecordCountsTrialsAndTheOnesTheHelperEnded)
{
    const fs::path record = Run() / (Slot + ".trials");
    WriteText(State() / (Slot + ".journal"), "boot=an-earlier-boot\npair=2600 1050\n");
    pid_t helper = -1;
    int fd = Open(helper, "OK NVGPIO 1 amdgpu FAILED 2600 1050");
    EXPECT_EQ(ReadText(record), "run=0\nfailed=1\nactive=0\n") << "the crash of the earlier boot";
    EXPECT_EQ(fs::status(record).permissions() & fs::perms::all, fs::perms(0644));
    const std::pair<std::vector<std::string>, std::string> steps[] = {
        {{"SET 2500 1050 TRIAL 60000"}, "run=1\nfailed=1\nactive=1\n"},
        {{"CONFIRM"}, "run=1\nfailed=1\nactive=0\n"},
        {{"SET 2500 1050 TRIAL 60000", "REVERT"}, "run=2\nfailed=1\nactive=0\n"},
        {{"SET 2500 1050 TRIAL 1"}, "run=3\nfailed=2\nactive=0\n"},
    };
    for (const auto& [commands, expected] : steps) {
        for (const std::string& command : commands) {
            Send(fd, command);
            EXPECT_EQ(ReadLine(fd), "OK") << command;
        }
        if (commands.back().ends_with("TRIAL 1")) {
            EXPECT_EQ(ReadLine(fd), "EXPIRED");
        }
        EXPECT_EQ(ReadText(record), expected) << commands.back();
    }
    Send(fd, "SET 2500 1050 TRIAL 60000");
    EXPECT_EQ(ReadLine(fd), "OK");
    ::close(fd);
    EXPECT_EQ(WaitExit(helper), 0);
    EXPECT_EQ(ReadText(record), "run=4\nfailed=3\nactive=0\n") << "a client gone during its trial";
}

TEST_F(Helper, JournalOfThisBootIsNoCrashOfTheMachine)
{
    WriteText(State() / (Slot + ".journal"), "boot=this-boot\npair=2600 1050\n");
    pid_t helper = -1;
    const int fd = Open(helper);
    Send(fd, "SET 2600 1050 KEEP");
    EXPECT_EQ(ReadLine(fd), "OK");
    ::close(fd);
    EXPECT_EQ(WaitExit(helper), 0);
}

// Each control has its own lock: a fixed fan of one program never stands in the way of another
// program's clock trial.
TEST_F(Helper, HeldFanLeavesTheClocksFreeForAnotherClient)
{
    pid_t first = -1;
    const int fanHolder = Open(first);
    Send(fanHolder, "FAN 40");
    EXPECT_EQ(ReadLine(fanHolder), "OK");

    pid_t second = -1;
    const int tuner = Open(second);
    Send(tuner, "SET 2600 1050 TRIAL 1");
    EXPECT_EQ(ReadLine(tuner), "OK") << "the clock trial was refused while only the fan is held";
    EXPECT_EQ(ReadLine(tuner), "EXPIRED");
    EXPECT_EQ(TopClock(), 2105) << "the trial's pair is still in force after its end";
    EXPECT_EQ(ReadText(Device / "hwmon/hwmon3/pwm1_enable"), "1\n") << "the trial's end took the other client's fan";
    ::close(tuner);
    EXPECT_EQ(WaitExit(second), 0);
    ::close(fanHolder);
    EXPECT_EQ(WaitExit(first), 0);
    EXPECT_TRUE(Restored());
}

// A second client of the same control waits for the first to let go, a bounded while.
TEST_F(Helper, SecondClientOfAControlWaitsForItThenIsToldItIsBusy)
{
    pid_t first = -1;
    const int holder = Open(first);
    Send(holder, "FAN 40");
    EXPECT_EQ(ReadLine(holder), "OK");

    const int impatient = Connect(SocketPath());
    const pid_t shortWait = Activate({"--lock-wait-ms", "1"});
    Send(impatient, "NVGPIO 1 " + Slot);
    EXPECT_EQ(ReadLine(impatient), "OK NVGPIO 1 amdgpu");
    Send(impatient, "FAN 70");
    EXPECT_THAT(ReadLine(impatient), StartsWith("ERR BUSY "));
    EXPECT_EQ(ReadText(Device / "hwmon/hwmon3/pwm1"), "102\n") << "the refused client changed the held fan";
    ::close(impatient);
    EXPECT_EQ(WaitExit(shortWait), 0);

    const int patient = Connect(SocketPath());
    const pid_t longWait = Activate({"--lock-wait-ms", "600000"});
    Send(patient, "NVGPIO 1 " + Slot);
    EXPECT_EQ(ReadLine(patient), "OK NVGPIO 1 amdgpu");
    Send(patient, "FAN 70");
    Send(holder, "FAN AUTO");
    EXPECT_EQ(ReadLine(holder), "OK");
    EXPECT_EQ(ReadLine(patient), "OK") << "the waiting client did not get the fan once it was let go";
    EXPECT_EQ(ReadText(Device / "hwmon/hwmon3/pwm1"), "179\n");
    ::close(holder);
    EXPECT_EQ(WaitExit(first), 0);
    ::close(patient);
    EXPECT_EQ(WaitExit(longWait), 0);
    EXPECT_TRUE(Restored());
}

// As the installed units run it: systemd's own socket activation hands each accepted connection
// over as fd 3 with LISTEN_FDS and LISTEN_PID.
TEST_F(Helper, ServesAConnectionHandedOverBySystemd)
{
    if (::system("command -v systemd-socket-activate > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "systemd-socket-activate (package systemd) is not installed";
    const fs::path socket = Folder.path() / "systemd.sock";
    std::vector<std::string> arguments{"/usr/bin/systemd-socket-activate", "-l", socket.string(), "--accept",
                                       FAKE_KERNEL_HELPER, "--sysfs-root", Sys().string(), "--run-folder",
                                       Run().string(), "--state-folder", State().string(), "--boot-id-file",
                                       (Folder.path() / "boot_id").string(), "--pkcheck",
                                       (Folder.path() / "pkcheck").string()};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t activator = -1;
    ASSERT_EQ(::posix_spawn(&activator, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    int fd = -1;
    // The activator's socket appears once it listens: a connection attempt per turn, no clock.
    for (int tries = 0; tries < 100000 && fd < 0; ++tries) {
        fd = Connect(socket);
        if (fd < 0) ::sched_yield();
    }
    ASSERT_GE(fd, 0);
    Send(fd, "NVGPIO 1 " + Slot);
    EXPECT_EQ(ReadLine(fd), "OK NVGPIO 1 amdgpu");
    Send(fd, "SET 2600 1050 TRIAL 60000");
    EXPECT_EQ(ReadLine(fd), "OK");
    EXPECT_EQ(TopClock(), 2600);
    ::close(fd);
    // The helper puts the card back and ends; its end is seen through the lock it held.
    const int lock = ::open((Run() / (Slot + ".clocks.lock")).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    EXPECT_EQ(::flock(lock, LOCK_EX), 0);
    ::close(lock);
    ::kill(activator, SIGTERM);
    WaitExit(activator);
    EXPECT_TRUE(Restored());
}

// An RDNA3 card beside the others: its fan is set through the fan curve only.
class Rdna3Fan : public Helper {
protected:
    void SetUp() override
    {
        Helper::SetUp();
        Rdna3 = AddCard(Sys(), Rdna3Slot, CardNamed("rdna3"));
        CurveBefore = Curve();
    }

    std::string Curve() const { return ReadText(Rdna3 / "gpu_od/fan_ctrl/fan_curve"); }
    bool CurveRestored() const
    {
        return Curve() == CurveBefore && !SnapshotsLeft(Run(), Rdna3Slot);
    }

    const std::string Rdna3Slot = "0000:07:00.0";
    const std::string FlatHalf = "OD_FAN_CURVE:\n0: 25C 50%\n1: 43C 50%\n2: 62C 50%\n3: 81C 50%\n4: 100C 50%\n";
    fs::path Rdna3;
    std::string CurveBefore;
};

TEST_F(Rdna3Fan, KilledClientAfterAFixedSpeedGetsTheCurveBackExactly)
{
    pid_t client = 0, helper = 0;
    EXPECT_TRUE(ForkClientThatHangsAfter(Rdna3Slot, "FAN 50", client, helper));
    EXPECT_THAT(Curve(), StartsWith(FlatHalf));

    ::kill(client, SIGKILL);
    WaitExit(client);
    EXPECT_EQ(WaitExit(helper), 0);
    EXPECT_TRUE(CurveRestored()) << Curve();
}

TEST_F(Rdna3Fan, KilledHelperIsPutBackByRestore)
{
    pid_t helper = -1;
    const int fd = Open(helper, "OK NVGPIO 1 amdgpu", Rdna3Slot);
    Send(fd, "FAN 10");
    EXPECT_THAT(ReadLine(fd), StartsWith("ERR RANGE "));
    EXPECT_EQ(Curve(), CurveBefore);
    Send(fd, "FAN 50");
    EXPECT_EQ(ReadLine(fd), "OK");
    ::kill(helper, SIGKILL);
    WaitExit(helper);
    ::close(fd);
    EXPECT_THAT(Curve(), StartsWith(FlatHalf));

    EXPECT_EQ(WaitExit(Spawn({"--restore"}, -1)), 0);
    EXPECT_TRUE(CurveRestored()) << Curve();
}

// A freshly booted RDNA3 card prints its curve as five "0C 0%" points, which no write can give:
// kept as "the card's own curve", it is put back with the kernel's reset.
TEST_F(Rdna3Fan, FreshBootCurveIsPutBackWithTheKernelsReset)
{
    const fs::path fresh = AddCard(Sys(), "0000:08:00.0", CardNamed("rdna3-fresh-boot"));
    const std::string firmwareCurve = CardNamed("rdna3").FanCurve;
    WriteText(fresh / "gpu_od/fan_ctrl/fake_default_fan_curve", firmwareCurve);
    pid_t helper = -1;
    int fd = Open(helper, "OK NVGPIO 1 amdgpu", "0000:08:00.0");
    Send(fd, "FAN 50");
    EXPECT_EQ(ReadLine(fd), "OK");
    EXPECT_THAT(ReadText(fresh / "gpu_od/fan_ctrl/fan_curve"), StartsWith(FlatHalf));
    ::kill(helper, SIGKILL);
    WaitExit(helper);
    ::close(fd);

    EXPECT_EQ(WaitExit(Spawn({"--restore"}, -1)), 0) << "the fresh-boot curve could not be put back";
    EXPECT_EQ(ReadText(fresh / "gpu_od/fan_ctrl/fan_curve"), firmwareCurve);
    EXPECT_FALSE(SnapshotsLeft(Run(), "0000:08:00.0"));
    fd = Open(helper, "OK NVGPIO 1 amdgpu", "0000:08:00.0");
    Send(fd, "FAN 60");
    EXPECT_EQ(ReadLine(fd), "OK") << "a later client of the card was refused";
    ::close(fd);
    EXPECT_EQ(WaitExit(helper), 0);
}

// A performance level the helper could not write back is refused before anything is written.
TEST_F(Helper, UnlistedPerformanceLevelIsRefusedBeforeAnyWrite)
{
    WriteText(Device / "power_dpm_force_performance_level", "perf_determinism\n");
    Original = Contents(Sys());
    pid_t helper = -1;
    const int fd = Open(helper);
    Send(fd, "SET 2600 1050 TRIAL 60000");
    EXPECT_THAT(ReadLine(fd), StartsWith("ERR STATE "));
    EXPECT_EQ(Contents(Sys()), Original) << "the card was changed although it could not be put back";
    ::close(fd);
    EXPECT_EQ(WaitExit(helper), 0);
    EXPECT_FALSE(SnapshotsLeft(Run(), Slot));
}

// A snapshot left behind that cannot be put back is set aside; it refuses no later client.
TEST_F(Helper, LeftSnapshotThatCannotBePutBackIsSetAside)
{
    const std::string unusable = "version=2\nlevel=perf_determinism\ntable\n" + Table();
    WriteText(Run() / (Slot + ".clocks.snapshot"), unusable);
    EXPECT_EQ(WaitExit(Spawn({"--restore"}, -1)), 1) << "a snapshot that was not put back was reported as done";
    EXPECT_EQ(ReadText(Run() / (Slot + ".clocks.snapshot.unusable")), unusable);
    EXPECT_EQ(WaitExit(Spawn({"--restore"}, -1)), 0);

    WriteText(Run() / (Slot + ".clocks.snapshot"), unusable);
    pid_t helper = -1;
    const int fd = Open(helper);
    Send(fd, "SET 2600 1050 TRIAL 60000");
    EXPECT_EQ(ReadLine(fd), "OK") << "a left-over snapshot refused a later client";
    EXPECT_EQ(TopClock(), 2600);
    Send(fd, "REVERT");
    EXPECT_EQ(ReadLine(fd), "OK");
    ::close(fd);
    EXPECT_EQ(WaitExit(helper), 0);
    EXPECT_TRUE(Restored());
}

// A client that starts a trial and then sends without reading its answers: the helper never
// waits on it, the trial ends at its deadline, and a client that will not read is let go.
TEST_F(Helper, ClientThatNeverReadsCannotHoldATrialPastItsDeadline)
{
    pid_t helper = -1;
    const int fd = Open(helper);
    Send(fd, "SET 2600 1050 TRIAL 1000");
    EXPECT_EQ(ReadLine(fd), "OK");
    const std::string flood = "NOOP\nNOOP\nNOOP\nNOOP\nNOOP\nNOOP\nNOOP\nNOOP\n";
    while (::send(fd, flood.data(), flood.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0) {
    }
    // The card comes back while the client still floods; a last guard only, for a helper stuck
    // in send().
    bool back = Restored();
    for (int turn = 0; turn < 6000 && !back; ++turn) {
        ::usleep(10000);
        back = Restored();
    }
    EXPECT_TRUE(back) << "the trial's clocks are still in force: top clock " << TopClock();
    ::close(fd);
    if (!back) ::kill(helper, SIGKILL);
    WaitExit(helper);
    EXPECT_TRUE(Restored());
}

// A connection that holds nothing is closed after a short while, and says why.
TEST_F(Helper, IdleConnectionThatHoldsNothingIsClosed)
{
    const int fd = Connect(SocketPath());
    const pid_t helper = Activate({"--idle-ms", "20"});
    Send(fd, "NVGPIO 1 " + Slot);
    EXPECT_EQ(ReadLine(fd), "OK NVGPIO 1 amdgpu");
    EXPECT_THAT(ReadLine(fd), StartsWith("ERR IDLE "));
    EXPECT_EQ(ReadLine(fd), "<closed>");
    ::close(fd);
    EXPECT_EQ(WaitExit(helper), 0);
    EXPECT_EQ(Contents(Sys()), Original);
}

// A snapshot written before the fan curve and the fans were kept still puts the card back.
TEST_F(Helper, SnapshotOfTheEarlierFormatIsStillPutBack)
{
    pid_t helper = -1;
    int fd = Open(helper);
    Send(fd, "FAN 40");
    EXPECT_EQ(ReadLine(fd), "OK");
    ::kill(helper, SIGKILL);
    WaitExit(helper);
    ::close(fd);
    const std::string table = Original[(Device / "pp_od_clk_voltage").string()];
    WriteText(Run() / (Slot + ".snapshot"), "level=auto\nfan=2 80\ntable\n" + table);

    EXPECT_EQ(WaitExit(Spawn({"--restore"}, -1)), 0);
    EXPECT_TRUE(Restored());
}

struct SessionCase {
    std::string Name;
    std::vector<std::string> Lines;  // each answered "OK"
    long TopClockAfterClose;
    std::string LevelAfterClose;
    std::string FanModeAfterClose;
};

class Sessions : public Helper, public testing::WithParamInterface<SessionCase> {};

TEST_P(Sessions, WhatTheClientLeavesBehindWhenItCloses)
{
    const SessionCase& c = GetParam();
    pid_t helper = -1;
    const int fd = Open(helper);
    for (const std::string& line : c.Lines) {
        Send(fd, line);
        EXPECT_EQ(ReadLine(fd), "OK") << line;
    }
    ::close(fd);
    EXPECT_EQ(WaitExit(helper), 0);
    EXPECT_EQ(TopClock(), c.TopClockAfterClose);
    EXPECT_EQ(ReadText(Device / "power_dpm_force_performance_level"), c.LevelAfterClose + "\n");
    EXPECT_EQ(ReadText(Device / "hwmon/hwmon3/pwm1_enable"), c.FanModeAfterClose + "\n");
    EXPECT_FALSE(SnapshotsLeft(Run(), Slot));
    EXPECT_FALSE(fs::exists(State() / (Slot + ".journal")));
}

INSTANTIATE_TEST_SUITE_P(
    Helper, Sessions,
    testing::Values(SessionCase{"Kept", {"SET 2600 1050 KEEP"}, 2600, "manual", "2"},
                    SessionCase{"Confirmed", {"SET 2600 1050 TRIAL 60000", "CONFIRM"}, 2600, "manual", "2"},
                    SessionCase{"Reverted", {"SET 2600 1050 TRIAL 60000", "REVERT"}, 2105, "auto", "2"},
                    SessionCase{"Unconfirmed", {"SET 2600 1050 TRIAL 60000"}, 2105, "auto", "2"},
                    SessionCase{"FanPutBack", {"FAN 40"}, 2105, "auto", "2"},
                    SessionCase{"FanGivenBack", {"FAN 40", "FAN AUTO"}, 2105, "auto", "2"},
                    SessionCase{"KeptThenTrialAndFan",
                                {"SET 2600 1050 KEEP", "FAN 40", "SET 2700 1050 TRIAL 60000"},
                                2600,
                                "manual",
                                "2"}),
    [](const testing::TestParamInfo<SessionCase>& info) { return info.param.Name; });

struct Refusal {
    std::string Name;
    std::string Hello;                // the first line
    std::vector<std::string> Lines;   // after a greeting; the last one is refused
    std::string Error;
};

class Refusals : public Helper, public testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, AreAnsweredWithNoFileChanged)
{
    const Refusal& c = GetParam();
    const int fd = Connect(SocketPath());
    const pid_t helper = Activate();
    Send(fd, c.Hello);
    std::string answer = ReadLine(fd);
    for (const std::string& line : c.Lines) {
        Send(fd, line);
        answer = ReadLine(fd);
    }
    EXPECT_THAT(answer, StartsWith("ERR " + c.Error + " "));
    ::close(fd);
    WaitExit(helper);
    EXPECT_EQ(Contents(Sys()), Original);
}

INSTANTIATE_TEST_SUITE_P(
    Helper, Refusals,
    testing::Values(Refusal{"PathLikeSlot", "NVGPIO 1 ../../../../tmp", {}, "SLOT"},
                    Refusal{"SlotWithPath", "NVGPIO 1 0000:03:00.0/../../0000:03:00.0", {}, "SLOT"},
                    Refusal{"UpperCaseSlot", "NVGPIO 1 0000:0B:00.0", {}, "SLOT"},
                    Refusal{"UnknownSlot", "NVGPIO 1 0000:09:00.0", {}, "SLOT"},
                    Refusal{"OtherDriver", "NVGPIO 1 0000:04:00.0", {}, "DRIVER"},
                    Refusal{"OtherVersion", "NVGPIO 2 0000:03:00.0", {}, "VERSION"},
                    Refusal{"CommandBeforeGreeting", "SET 2600 1050 KEEP", {}, "PROTOCOL"},
                    Refusal{"CoreAboveRange", "NVGPIO 1 0000:03:00.0", {"SET 4001 1000 KEEP"}, "RANGE"},
                    Refusal{"MemoryBelowRange", "NVGPIO 1 0000:03:00.0", {"SET 2105 600 TRIAL 1000"}, "RANGE"},
                    Refusal{"NegativeClock", "NVGPIO 1 0000:03:00.0", {"SET -5 1000 KEEP"}, "PROTOCOL"},
                    Refusal{"HugeClock", "NVGPIO 1 0000:03:00.0", {"SET 99999999999 1000 KEEP"}, "PROTOCOL"},
                    Refusal{"TrialTooLong", "NVGPIO 1 0000:03:00.0", {"SET 2600 1050 TRIAL 600000"}, "RANGE"},
                    Refusal{"FanAbove100", "NVGPIO 1 0000:03:00.0", {"FAN 101"}, "RANGE"},
                    Refusal{"FanNotANumber", "NVGPIO 1 0000:03:00.0", {"FAN 4O"}, "PROTOCOL"},
                    Refusal{"OverdriveOff", "NVGPIO 1 0000:05:00.0", {"SET 2600 1000 KEEP"}, "OVERDRIVE"},
                    Refusal{"LineTooLong", "NVGPIO 1 0000:03:00.0", {std::string(300, 'S')}, "PROTOCOL"}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.Name; });

// Every layout of the clock table the kernel prints, read by the one parser the library and the
// helper share, and written by a real helper: a trial of a pair, then REVERT, leaves the values
// as they were, and every write names the level by the number the kernel printed.
struct ClockTableCase {
    std::string Name;
    std::string Text;
    std::vector<nvgpio::OdLevel> Sclk, Mclk;
    std::optional<int64_t> SclkOffset;
    long Core, Memory;  // the trial pair
};

std::vector<nvgpio::OdLevel> Levels(std::vector<std::pair<int, int64_t>> levels, std::vector<int64_t> mv = {})
{
    std::vector<nvgpio::OdLevel> out;
    for (std::size_t i = 0; i < levels.size(); ++i)
        out.push_back({levels[i].first, levels[i].second, i < mv.size() ? std::optional(mv[i]) : std::nullopt});
    return out;
}

class ClockTables : public Helper, public testing::WithParamInterface<ClockTableCase> {};

TEST_P(ClockTables, ReadAlikeAndPutBackAfterATrial)
{
    const ClockTableCase& c = GetParam();
    const nvgpio::OdTable parsed = nvgpio::ParseOdTable(c.Text);
    EXPECT_TRUE(parsed.Clean) << "a line of the kernel's table was not read";
    EXPECT_TRUE(parsed.Writable());
    EXPECT_EQ(parsed.Sclk, c.Sclk);
    EXPECT_EQ(parsed.Mclk, c.Mclk);
    EXPECT_EQ(parsed.SclkOffsetMHz, c.SclkOffset);

    WriteText(Device / "pp_od_clk_voltage", c.Text);
    if (c.SclkOffset) WriteText(Device / "pp_dpm_sclk", CardNamed("rdna4").DpmSclk);
    pid_t helper = -1;
    const int fd = Open(helper);
    Send(fd, "SET " + std::to_string(c.Core) + " " + std::to_string(c.Memory) + " TRIAL 60000");
    EXPECT_EQ(ReadLine(fd), "OK") << "the helper refused a pair inside the card's range";
    const nvgpio::OdTable trial = nvgpio::ParseOdTable(Table());
    ASSERT_FALSE(trial.Mclk.empty());
    EXPECT_EQ(trial.Mclk.back(), (nvgpio::OdLevel{c.Mclk.back().Index, c.Memory, c.Mclk.back().MilliVolts}))
        << "the memory level's own number was not kept";
    if (c.SclkOffset) EXPECT_EQ(trial.SclkOffsetMHz, c.Core - 2970);
    else EXPECT_EQ(trial.Sclk.back().MHz, c.Core);

    Send(fd, "REVERT");
    EXPECT_EQ(ReadLine(fd), "OK");
    const nvgpio::OdTable back = nvgpio::ParseOdTable(Table());
    EXPECT_EQ(back.Sclk, c.Sclk);
    EXPECT_EQ(back.Mclk, c.Mclk);
    EXPECT_EQ(back.SclkOffsetMHz, c.SclkOffset);
    ::close(fd);
    EXPECT_EQ(WaitExit(helper), 0);
    EXPECT_FALSE(SnapshotsLeft(Run(), Slot));
}

INSTANTIATE_TEST_SUITE_P(
    Helper, ClockTables,
    testing::Values(
        ClockTableCase{"LevelsWithVoltages", CardNamed("polaris").OdTable,
                       Levels({{0, 300}, {1, 600}, {2, 900}, {3, 1145}, {4, 1215}, {5, 1257}, {6, 1300}, {7, 1366}},
                              {750, 769, 906, 1025, 1068, 1100, 1131, 1150}),
                       Levels({{0, 300}, {1, 1000}, {2, 1750}}, {750, 800, 950}), std::nullopt, 1400, 1800},
        ClockTableCase{"MinMaxWithAVoltageCurve",
                       "OD_SCLK:\n0: 808Mhz\n1: 1801Mhz\nOD_MCLK:\n0: 97Mhz\n1: 875MHz\nOD_VDDC_CURVE:\n"
                       "0: 808MHz 714mV\n1: 1304MHz 785mV\n2: 1801MHz 1065mV\nOD_RANGE:\nSCLK: 808Mhz 2150Mhz\n"
                       "MCLK: 625Mhz 950Mhz\nVDDC_CURVE_SCLK[0]: 808Mhz 2150Mhz\nVDDC_CURVE_VOLT[0]: 738mV 1218mV\n",
                       Levels({{0, 808}, {1, 1801}}), Levels({{0, 97}, {1, 875}}), std::nullopt, 1900, 900},
        ClockTableCase{"MinMaxWithASingleMemoryLevel", CardNamed("vega20").OdTable, Levels({{0, 808}, {1, 1801}}), Levels({{1, 875}}),
                       std::nullopt, 1900, 900},
        ClockTableCase{"MinMaxWithAVoltageOffset", CardNamed("rdna3").OdTable, Levels({{0, 500}, {1, 2500}}),
                       Levels({{0, 97}, {1, 1250}}), std::nullopt, 2600, 1300},
        ClockTableCase{"ClockOffset", CardNamed("rdna4").OdTable, {}, Levels({{0, 97}, {1, 1258}}), 0, 3070, 1300},
        ClockTableCase{"OddWhitespace",
                       "OD_SCLK:\r\n0:\t 500Mhz \r\n\r\n1:   2105MHz\t\r\nOD_MCLK:\n  0: 97Mhz\n1:\t1000mhz\n"
                       "OD_VDDGFX_OFFSET:\n  0mV\nOD_RANGE:\n SCLK:\t500Mhz   4000Mhz \nMCLK:  674Mhz 1075Mhz\n\n",
                       Levels({{0, 500}, {1, 2105}}), Levels({{0, 97}, {1, 1000}}), std::nullopt, 2600, 1050}),
    [](const testing::TestParamInfo<ClockTableCase>& info) { return info.param.Name; });

// An ordinary user's client: polkit is asked about that very process, and its no is final.
TEST_F(Helper, PeerIsAuthorisedByPolkitForItsOwnProcess)
{
    for (const char* answer : {"1", "0"}) {
        WriteText(Folder.path() / "pkcheck.answer", answer);
        fs::remove(Folder.path() / "pkcheck.args");
        const pid_t client = StartUnprivileged([&] {
            const int fd = Connect(SocketPath());
            if (fd < 0) return 10;
            const std::string lines = "NVGPIO 1 0000:03:00.0\nSET 2600 1050 KEEP\n";
            ::send(fd, lines.data(), lines.size(), MSG_NOSIGNAL);
            const std::string greeting = ReadLine(fd);
            if (std::string(answer) == "1") return greeting.starts_with("ERR AUTH ") && ReadLine(fd) == "<closed>" ? 0 : 11;
            return greeting == "OK NVGPIO 1 amdgpu" && ReadLine(fd) == "OK" ? 0 : 12;
        });
        const pid_t helper = Activate();
        EXPECT_EQ(WaitUnprivileged(client), 0) << answer;
        EXPECT_EQ(WaitExit(helper), std::string(answer) == "1" ? 1 : 0);
        EXPECT_THAT(ReadText(Folder.path() / "pkcheck.args"),
                    testing::MatchesRegex("--action-id example\\.kelvorn\\.gravik\\.overclock --process " +
                                          std::to_string(client) + ",[0-9]+," + std::to_string(UnprivilegedUid()) +
                                          " --allow-user-interaction\n"));
        if (std::string(answer) == "1") EXPECT_EQ(Contents(Sys()), Original);
        else EXPECT_EQ(TopClock(), 2600);
    }
}

// --allow-group judges the peer process by the credentials it runs with, never by what the user
// database says its user could have. Polkit answers no here, so only the group decides.
struct GroupCase {
    std::string Name;
    uid_t Uid;
    gid_t Gid;
    std::vector<gid_t> Groups;
    std::string AllowedGroup;
    bool Allowed;
};

void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.Name; }

class AllowedGroup : public Helper, public testing::WithParamInterface<GroupCase> {};

TEST_P(AllowedGroup, IsTheOneThePeerRunsWith)
{
    if (::geteuid() != 0) GTEST_SKIP() << "the peer's ids can only be chosen as root";
    const GroupCase& c = GetParam();
    WriteText(Folder.path() / "pkcheck.answer", "1");
    const pid_t client = ::fork();
    if (client == 0) {
        if (::setgroups(c.Groups.size(), c.Groups.data()) != 0 || ::setgid(c.Gid) != 0 || ::setuid(c.Uid) != 0)
            ::_exit(10);
        const int fd = Connect(SocketPath());
        const std::string greeting = "NVGPIO 1 " + Slot + "\n";
        ::send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
        ::_exit(ReadLine(fd) == "OK NVGPIO 1 amdgpu" ? 0 : ReadLine(fd) == "<closed>" ? 1 : 12);
    }
    const pid_t helper = Activate({"--allow-group", c.AllowedGroup});
    EXPECT_EQ(WaitExit(client), c.Allowed ? 0 : 1) << (c.Allowed ? "refused" : "let in");
    EXPECT_EQ(WaitExit(helper), c.Allowed ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Helper, AllowedGroup,
    testing::Values(GroupCase{"SupplementaryGroup", 65534, 65534, {26}, "tape", true},
                    GroupCase{"OwnGroup", 65534, 26, {}, "tape", true},
                    // The user database lists daemon in its group; this process dropped it.
                    GroupCase{"ListedUserRunningWithoutIt", 1, 65534, {}, "daemon", false},
                    GroupCase{"RootGroupIsNotTheAllowedOne", 65534, 0, {}, "tape", false}),
    [](const testing::TestParamInfo<GroupCase>& info) { return info.param.Name; });

// polkit's check runs with none of the helper's descriptors: not the client's connection that
// systemd hands over as fd 3, nor any other.
TEST_F(Helper, PkcheckInheritsNoneOfTheHelpersDescriptors)
{
    const fs::path fds = Folder.path() / "pkcheck.fds";
    WriteText(Folder.path() / "pkcheck", "#!/bin/sh\nls -l /proc/$$/fd/ > '" + fds.string() + "'\nexit 0\n");
    fs::permissions(Folder.path() / "pkcheck", fs::perms::owner_all);
    const pid_t client = StartUnprivileged([&] {
        const int fd = Connect(SocketPath());
        const std::string greeting = "NVGPIO 1 " + Slot + "\n";
        ::send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
        return ReadLine(fd) == "OK NVGPIO 1 amdgpu" ? 0 : 11;
    });
    // As systemd starts it: the connection as fd 3, LISTEN_FDS and LISTEN_PID naming it.
    const int connection = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::vector<std::string> arguments{"/bin/sh", "-c", "LISTEN_FDS=1 LISTEN_PID=$$ exec \"$@\"", "sh",
                                       FAKE_KERNEL_HELPER, "--sysfs-root", Sys().string(), "--run-folder",
                                       Run().string(), "--state-folder", State().string(), "--boot-id-file",
                                       (Folder.path() / "boot_id").string(), "--pkcheck",
                                       (Folder.path() / "pkcheck").string()};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, connection, 3);
    pid_t helper = -1;
    ASSERT_EQ(::posix_spawn(&helper, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(connection);
    EXPECT_EQ(WaitUnprivileged(client), 0);
    EXPECT_EQ(WaitExit(helper), 0);
    const std::string seen = ReadText(fds);
    EXPECT_THAT(seen, testing::HasSubstr("0 -> /dev/null")) << "pkcheck did not run";
    EXPECT_EQ(seen.find("socket:"), std::string::npos) << "pkcheck inherited a socket:\n" << seen;
}

}  // namespace
