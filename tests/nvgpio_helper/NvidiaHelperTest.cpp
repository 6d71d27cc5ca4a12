// Real helper processes on an NVIDIA card behind the fake NVML library, which keeps the card's
// offsets and fans in a file and records every set call.
#include "CardTrees.h"
#include "HelperWire.h"
#include "Session.h"

#include "platform_os/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace helper_tests;
using testing::ElementsAreArray;
using testing::StartsWith;

const std::string Slot = "0000:01:00.0";
// The fake's card: defaults 1911/3500 MHz, offsets 100/400 in force, fans automatic at 35 %.
const std::string StartState = "100 400 0 35 0 35";

std::vector<std::string> Lines(const fs::path& file)
{
    std::vector<std::string> lines;
    std::istringstream text(fs::exists(file) ? ReadText(file) : "");
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

class NvidiaHelper : public testing::Test {
protected:
    void SetUp() override
    {
        const fs::path device = Folder.path() / "sys/bus/pci/devices" / Slot;
        fs::create_directories(device);
        fs::create_directories(Folder.path() / "sys/bus/pci/drivers/nvidia");
        fs::create_symlink("../../../bus/pci/drivers/nvidia", device / "driver");
        WriteText(Folder.path() / "boot_id", "this-boot\n");
        WriteText(Folder.path() / "pkcheck", "#!/bin/sh\nexit 0\n");
        fs::permissions(Folder.path() / "pkcheck", fs::perms::owner_all);
        WriteText(StateFile(), StartState + "\n");
        ::setenv("FAKE_NVML_STATE", StateFile().c_str(), 1);
        ::setenv("FAKE_NVML_CALLS", CallsFile().c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("FAKE_NVML_STATE");
        ::unsetenv("FAKE_NVML_CALLS");
    }

    fs::path StateFile() const { return Folder.path() / "nvml.state"; }
    fs::path CallsFile() const { return Folder.path() / "nvml.calls"; }
    std::string CardState() const { return Lines(StateFile()).at(0); }
    std::vector<std::string> Calls() const { return Lines(CallsFile()); }
    bool NothingLeft() const
    {
        return !SnapshotsLeft(Folder.path() / "run", Slot) &&
               !fs::exists(Folder.path() / "state" / (Slot + ".journal"));
    }

    pid_t Spawn(const std::vector<std::string>& extra, int connection, const char* library = FAKE_NVML_NEW)
    {
        std::vector<std::string> arguments{FAKE_KERNEL_HELPER, "--sysfs-root", (Folder.path() / "sys").string(),
                                           "--run-folder", (Folder.path() / "run").string(),
                                           "--state-folder", (Folder.path() / "state").string(),
                                           "--boot-id-file", (Folder.path() / "boot_id").string(),
                                           "--pkcheck", (Folder.path() / "pkcheck").string(),
                                           "--nvml-library", library};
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

    // A client connected to its own helper process, greeted.
    int Open(pid_t& helper, const char* library = FAKE_NVML_NEW)
    {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        helper = Spawn({}, pair[1], library);
        ::close(pair[1]);
        Send(pair[0], "NVGPIO 1 " + Slot);
        EXPECT_EQ(ReadLine(pair[0]), "OK NVGPIO 1 nvidia");
        return pair[0];
    }

    testing_support::TempFolder Folder;
};

struct SetCase {
    const char* Library;
    std::string Command;
    std::string Answer;  // the start of the helper's answer
    std::vector<std::string> Calls;
    const char* Fail = "";  // FAKE_NVML_FAIL: a driver call that answers a status
};

TEST_F(NvidiaHelper, PairsBecomeOffsetsOrAreRefusedBeforeAnyWrite)
{
    const std::vector<SetCase> cases = {
        // 2061 = 1911 + 150; 3650 = 3500 + 300/2 (memory offsets at double data rate).
        {FAKE_NVML_NEW, "SET 2061 3650 KEEP", "OK", {"nvmlDeviceSetClockOffsets 0 150", "nvmlDeviceSetClockOffsets 2 300"}},
        {FAKE_NVML_OLD, "SET 2061 3650 KEEP", "OK", {"nvmlDeviceSetGpcClkVfOffset 150", "nvmlDeviceSetMemClkVfOffset 300"}},
        {FAKE_NVML_NEW, "SET 1711 3000 KEEP", "OK", {"nvmlDeviceSetClockOffsets 0 -200", "nvmlDeviceSetClockOffsets 2 -1000"}},
        {FAKE_NVML_NEW, "SET 2412 3500 KEEP", "ERR RANGE core", {}},
        {FAKE_NVML_NEW, "SET 1710 3500 KEEP", "ERR RANGE core", {}},
        {FAKE_NVML_NEW, "SET 2061 4001 KEEP", "ERR RANGE memory", {}},
        {FAKE_NVML_OLD, "SET 2061 4001 TRIAL 5000", "ERR RANGE memory", {}},
        {FAKE_NVML_NEW, "SET 5000 5000 TRIAL 5000", "ERR RANGE core", {}},
        {FAKE_NVML_NEW, "SET 2061 -3650 KEEP", "ERR PROTOCOL", {}},
        // The driver's refusal is answered by its status name and text, and nothing is left set.
        {FAKE_NVML_NEW, "SET 2061 3650 KEEP",
         "ERR NVML_ERROR_NO_PERMISSION setting the clock offset: Insufficient Permissions", {},
         "nvmlDeviceSetClockOffsets:4"},
        {FAKE_NVML_OLD, "SET 2061 3650 KEEP", "ERR NVML_ERROR_NO_PERMISSION", {"nvmlDeviceSetGpcClkVfOffset 150",
         "nvmlDeviceSetGpcClkVfOffset 100"}, "nvmlDeviceSetMemClkVfOffset:4"},
        {FAKE_NVML_NEW, "SET 2061 3650 KEEP", "ERR UNSUPPORTED ", {}, "nvmlDeviceGetClockOffsets:3"},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.Command + " on " + c.Library);
        WriteText(StateFile(), StartState + "\n");
        fs::remove(CallsFile());
        ::setenv("FAKE_NVML_FAIL", c.Fail, 1);
        pid_t helper = -1;
        const int fd = Open(helper, c.Library);
        Send(fd, c.Command);
        EXPECT_THAT(ReadLine(fd), StartsWith(c.Answer));
        ::close(fd);
        EXPECT_EQ(WaitExit(helper), 0);
        ::unsetenv("FAKE_NVML_FAIL");
        EXPECT_THAT(Calls(), ElementsAreArray(c.Calls));
        if (c.Answer != "OK") {
            EXPECT_EQ(CardState(), StartState);
        }
        EXPECT_TRUE(NothingLeft());
    }
}

TEST_F(NvidiaHelper, KilledClientDuringTrialPutsTheOffsetsBack)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t client = ::fork();
    if (client == 0) {
        Send(pair[0], "NVGPIO 1 " + Slot);
        ReadLine(pair[0]);
        Send(pair[0], "SET 2061 3650 TRIAL 60000");
        const char mark = ReadLine(pair[0]) == "OK" ? 'y' : 'n';
        (void)::write(ready[1], &mark, 1);
        for (;;) ::pause();
    }
    const pid_t helper = Spawn({}, pair[1]);
    ::close(pair[0]);
    ::close(pair[1]);
    char mark = 0;
    ASSERT_EQ(::read(ready[0], &mark, 1), 1);
    EXPECT_EQ(mark, 'y');
    EXPECT_EQ(CardState(), "150 300 0 35 0 35");

    ::kill(client, SIGKILL);
    WaitExit(client);
    EXPECT_EQ(WaitExit(helper), 0);
    EXPECT_EQ(CardState(), StartState);
    EXPECT_THAT(Calls(), ElementsAreArray({"nvmlDeviceSetClockOffsets 0 150", "nvmlDeviceSetClockOffsets 2 300",
                                           "nvmlDeviceSetClockOffsets 0 100", "nvmlDeviceSetClockOffsets 2 400"}));
    EXPECT_TRUE(NothingLeft());
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(NvidiaHelper, KilledHelperIsPutBackByRestore)
{
    pid_t helper = -1;
    const int fd = Open(helper, FAKE_NVML_OLD);
    Send(fd, "SET 2061 3650 TRIAL 60000");
    EXPECT_EQ(ReadLine(fd), "OK");
    ::kill(helper, SIGKILL);
    WaitExit(helper);
    ::close(fd);
    EXPECT_EQ(CardState(), "150 300 0 35 0 35");
    EXPECT_EQ(WaitExit(Spawn({"--restore"}, -1, FAKE_NVML_OLD)), 0);
    EXPECT_EQ(CardState(), StartState);
    EXPECT_TRUE(NothingLeft());
}

TEST_F(NvidiaHelper, TrialNotConfirmedByItsDeadlineIsPutBack)
{
    pid_t helper = -1;
    const int fd = Open(helper);
    Send(fd, "SET 2061 3650 TRIAL 1");
    EXPECT_EQ(ReadLine(fd), "OK");
    EXPECT_EQ(ReadLine(fd), "EXPIRED");
    EXPECT_EQ(CardState(), StartState);
    EXPECT_TRUE(NothingLeft());
    ::close(fd);
    EXPECT_EQ(WaitExit(helper), 0);
}

TEST_F(NvidiaHelper, PairOfACrashedTrialIsReportedFailedAndNotApplied)
{
    WriteText(Folder.path() / "state" / (Slot + ".journal"), "boot=an-earlier-boot\npair=2061 3650\n");
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const pid_t helper = Spawn({}, pair[1]);
    ::close(pair[1]);
    Send(pair[0], "NVGPIO 1 " + Slot);
    EXPECT_EQ(ReadLine(pair[0]), "OK NVGPIO 1 nvidia FAILED 2061 3650");
    Send(pair[0], "SET 2061 3650 KEEP");
    EXPECT_THAT(ReadLine(pair[0]), StartsWith("ERR FAILED "));
    ::close(pair[0]);
    EXPECT_EQ(WaitExit(helper), 0);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(CardState(), StartState);
}

TEST_F(NvidiaHelper, FanPercentSetsEveryFanAndAutoOrCloseGivesThemBack)
{
    pid_t helper = -1;
    int fd = Open(helper);
    Send(fd, "FAN 101");
    EXPECT_THAT(ReadLine(fd), StartsWith("ERR RANGE "));
    EXPECT_TRUE(Calls().empty());
    Send(fd, "FAN 40");
    EXPECT_EQ(ReadLine(fd), "OK");
    EXPECT_EQ(CardState(), "100 400 1 40 1 40");
    Send(fd, "FAN AUTO");
    EXPECT_EQ(ReadLine(fd), "OK");
    EXPECT_EQ(CardState(), StartState);
    EXPECT_THAT(Calls(), ElementsAreArray({"nvmlDeviceSetFanSpeed_v2 0 40", "nvmlDeviceSetFanSpeed_v2 1 40",
                                           "nvmlDeviceSetDefaultFanSpeed_v2 0", "nvmlDeviceSetDefaultFanSpeed_v2 1"}));
    ::close(fd);
    EXPECT_EQ(WaitExit(helper), 0);

    // A fixed fan is given back to the driver when the client goes.
    fd = Open(helper);
    Send(fd, "FAN 70");
    EXPECT_EQ(ReadLine(fd), "OK");
    ::close(fd);
    EXPECT_EQ(WaitExit(helper), 0);
    EXPECT_EQ(CardState(), StartState);
    EXPECT_TRUE(NothingLeft());
}

// Fan 0 fixed at 60 %, fan 1 automatic: each goes back to its own policy, when the client
// goes and through --restore after the helper died.
TEST_F(NvidiaHelper, EachFanIsPutBackToItsOwnPolicy)
{
    const std::string mixed = "100 400 1 60 0 35";
    WriteText(StateFile(), mixed + "\n");
    pid_t helper = -1;
    int fd = Open(helper);
    Send(fd, "FAN 40");
    EXPECT_EQ(ReadLine(fd), "OK");
    ::close(fd);
    EXPECT_EQ(WaitExit(helper), 0);
    EXPECT_EQ(CardState(), mixed);
    EXPECT_THAT(Calls(), ElementsAreArray({"nvmlDeviceSetFanSpeed_v2 0 40", "nvmlDeviceSetFanSpeed_v2 1 40",
                                           "nvmlDeviceSetFanSpeed_v2 0 60", "nvmlDeviceSetDefaultFanSpeed_v2 1"}));

    fd = Open(helper);
    Send(fd, "FAN 80");
    EXPECT_EQ(ReadLine(fd), "OK");
    ::kill(helper, SIGKILL);
    WaitExit(helper);
    ::close(fd);
    EXPECT_EQ(CardState(), "100 400 1 80 1 80");
    EXPECT_EQ(WaitExit(Spawn({"--restore"}, -1)), 0);
    EXPECT_EQ(CardState(), mixed);
    EXPECT_TRUE(NothingLeft());
}

TEST(NvidiaHelperOptions, LibraryPathIsNotAnOptionOfTheInstalledHelper)
{
    nvgpio::helper::RealSysfsFiles files;
    EXPECT_EQ(nvgpio::helper::RunHelper({"--nvml-library", FAKE_NVML_NEW, "--restore"}, files, false), 2);
}

}  // namespace
