// The helper's POWER and OFFSET commands in real helper processes on cards behind the kernel-like
// fake: every refusal before a write, the value put back at a trial's deadline, after kill -9 of
// the client or of the helper, and a value whose trial hung the machine held against it.
#include "CardTrees.h"
#include "HelperWire.h"
#include "OdTable.h"
#include "VddgfxOffset.h"

#include "platform_os/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace helper_tests;
using testing::StartsWith;

// RDNA4: power1_cap 274 … 334 W (304 W now), core voltage offset -200 … 0 mV (0 now).
const std::string Rdna4 = "0000:03:00.0";
// RDNA2 prints its offset without a range; Polaris has none.
const std::string Rdna2 = "0000:04:00.0";
const std::string Polaris = "0000:05:00.0";

class PowerHelper : public testing::Test {
protected:
    void SetUp() override
    {
        fs::permissions(Folder.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        Device = AddCard(Sys(), Rdna4, CardNamed("rdna4"));
        AddCard(Sys(), Rdna2, CardNamed("rdna2"));
        AddCard(Sys(), Polaris, CardNamed("polaris"));
        WriteText(Folder.path() / "boot_id", "this-boot\n");
        WriteText(Folder.path() / "pkcheck", "#!/bin/sh\nexit 0\n");
        fs::permissions(Folder.path() / "pkcheck", fs::perms::owner_all);
        Listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", SocketPath().c_str());
        ASSERT_EQ(::bind(Listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(Listener, 8), 0);
        Original = Contents(Sys());
    }
    void TearDown() override { ::close(Listener); }

    fs::path Sys() const { return Folder.path() / "sys"; }
    fs::path Run() const { return Folder.path() / "run"; }
    fs::path State() const { return Folder.path() / "state"; }
    fs::path SocketPath() const { return Folder.path() / "helper.sock"; }
    std::string Cap() const { return ReadText(Device / "hwmon/hwmon3/power1_cap"); }
    std::string Table() const { return ReadText(Device / "pp_od_clk_voltage"); }

    pid_t Spawn(const std::vector<std::string>& extra, int connection)
    {
        std::vector<std::string> arguments{FAKE_KERNEL_HELPER, "--sysfs-root", Sys().string(), "--run-folder",
                                           Run().string(), "--state-folder", State().string(), "--boot-id-file",
                                           (Folder.path() / "boot_id").string(), "--pkcheck",
                                           (Folder.path() / "pkcheck").string()};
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

    // A client greeted by its own helper, as the socket unit starts one per connection.
    int Open(pid_t& helper, const std::string& slot = Rdna4, const std::string& greeting = "OK NVGPIO 1 amdgpu")
    {
        const int fd = Connect(SocketPath());
        const int connection = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
        helper = Spawn({}, connection);
        ::close(connection);
        Send(fd, "NVGPIO 1 " + slot);
        EXPECT_EQ(ReadLine(fd), greeting);
        return fd;
    }

    // Power limit, offset, level and journals as before, and no snapshot left. The kernel prints
    // the table anew after an edit: it is compared by what it says.
    bool Restored() const
    {
        auto now = Contents(Sys());
        auto before = Original;
        const std::string od = (Device / "pp_od_clk_voltage").string();
        const bool sameTable = nvgpio::ParseOdTable(now[od]) == nvgpio::ParseOdTable(before[od]) &&
                               nvgpio::amdgpu::ParseVddgfxOffset(now[od])->CurrentMv ==
                                   nvgpio::amdgpu::ParseVddgfxOffset(before[od])->CurrentMv;
        now.erase(od);
        before.erase(od);
        return sameTable && now == before && !SnapshotsLeft(Run(), Rdna4) &&
               !fs::exists(State() / (Rdna4 + ".power.journal")) && !fs::exists(State() / (Rdna4 + ".offset.journal"));
    }

    testing_support::TempFolder Folder;
    fs::path Device;
    int Listener = -1;
    std::map<std::string, std::string> Original;
};

TEST_F(PowerHelper, RefusesBeforeAnyWrite)
{
    struct Refusal {
        std::string Slot, Line, Answer;
    };
    const Refusal refusals[] = {
        {Rdna4, "POWER 273999 KEEP", "ERR RANGE power limit 273999 mW is outside the card's 274000 … 334000 mW"},
        {Rdna4, "POWER 334001 TRIAL 5000", "ERR RANGE "},
        {Rdna4, "POWER 300000 TRIAL 0", "ERR RANGE a trial lasts"},
        {Rdna4, "POWER 300000 TRIAL 60001", "ERR RANGE a trial lasts"},
        {Rdna4, "POWER -300000 KEEP", "ERR PROTOCOL "},
        {Rdna4, "POWER 12345678 KEEP", "ERR PROTOCOL "},
        {Rdna4, "POWER 300000", "ERR PROTOCOL "},
        {Rdna4, "POWER 3e5 KEEP", "ERR PROTOCOL "},
        {Rdna4, "OFFSET -201 KEEP", "ERR RANGE core voltage offset -201 mV is outside the card's -200 … 0 mV"},
        {Rdna4, "OFFSET 1 TRIAL 5000", "ERR RANGE "},
        {Rdna4, "OFFSET --5 KEEP", "ERR PROTOCOL "},
        {Rdna4, "OFFSET -99999 KEEP", "ERR PROTOCOL "},
        {Rdna4, "OFFSET -50 KEEP extra", "ERR PROTOCOL "},
        {Rdna2, "OFFSET -10 KEEP", "ERR RANGE core voltage offset -10 mV is outside the card's 0 … 0 mV"},
        {Polaris, "OFFSET -10 TRIAL 5000", "ERR UNSUPPORTED "},
    };
    for (const Refusal& r : refusals) {
        pid_t helper = -1;
        const int fd = Open(helper, r.Slot);
        Send(fd, r.Line);
        EXPECT_THAT(ReadLine(fd), StartsWith(r.Answer)) << r.Line;
        EXPECT_EQ(Contents(Sys()), Original) << r.Line << ": the card was written";
        ::close(fd);
        EXPECT_EQ(WaitExit(helper), 0);
    }
}

TEST_F(PowerHelper, TrialsArePutBackAtTheirDeadlineAndKeptWhenConfirmed)
{
    pid_t helper = -1;
    int fd = Open(helper);
    Send(fd, "POWER 280000 TRIAL 1");
    EXPECT_EQ(ReadLine(fd), "OK");
    EXPECT_EQ(ReadLine(fd), "EXPIRED");
    EXPECT_TRUE(Restored()) << Cap();

    Send(fd, "OFFSET -50 TRIAL 60000");
    EXPECT_EQ(ReadLine(fd), "OK");
    EXPECT_THAT(Table(), testing::HasSubstr("OD_VDDGFX_OFFSET:\n-50mV\n"));
    EXPECT_TRUE(fs::exists(State() / (Rdna4 + ".offset.journal")));
    Send(fd, "POWER 280000 TRIAL 60000");
    EXPECT_EQ(ReadLine(fd), "OK");
    EXPECT_EQ(Cap(), "280000000\n");
    Send(fd, "CONFIRM");
    EXPECT_EQ(ReadLine(fd), "OK");
    ::close(fd);
    EXPECT_EQ(WaitExit(helper), 0);
    EXPECT_EQ(Cap(), "280000000\n") << "a confirmed limit stays";
    EXPECT_THAT(Table(), testing::HasSubstr("OD_VDDGFX_OFFSET:\n-50mV\n")) << "a confirmed offset stays";
    EXPECT_FALSE(SnapshotsLeft(Run(), Rdna4));
    EXPECT_FALSE(fs::exists(State() / (Rdna4 + ".offset.journal")));
}

TEST_F(PowerHelper, KilledClientDuringTrialsPutsBothBack)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const int fd = Connect(SocketPath());
    const pid_t client = ::fork();
    if (client == 0) {
        Send(fd, "NVGPIO 1 " + Rdna4);
        ReadLine(fd);
        Send(fd, "POWER 330000 TRIAL 60000");
        const bool power = ReadLine(fd) == "OK";
        Send(fd, "OFFSET -120 TRIAL 60000");
        const char mark = power && ReadLine(fd) == "OK" ? 'y' : 'n';
        (void)::write(ready[1], &mark, 1);
        for (;;) ::pause();
    }
    ::close(fd);
    const int connection = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
    const pid_t helper = Spawn({}, connection);
    ::close(connection);
    char mark = 0;
    EXPECT_EQ(::read(ready[0], &mark, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(mark, 'y') << "the client's trials were not taken";
    EXPECT_EQ(Cap(), "330000000\n");
    EXPECT_THAT(Table(), testing::HasSubstr("OD_VDDGFX_OFFSET:\n-120mV\n"));
    EXPECT_TRUE(fs::exists(State() / (Rdna4 + ".power.journal")));
    ::kill(client, SIGKILL);
    WaitExit(client);
    EXPECT_EQ(WaitExit(helper), 0);
    EXPECT_TRUE(Restored()) << Cap() << Table();
}

TEST_F(PowerHelper, KilledHelperIsPutBackByRestore)
{
    pid_t helper = -1;
    const int fd = Open(helper);
    Send(fd, "POWER 330000 KEEP");
    EXPECT_EQ(ReadLine(fd), "OK");
    Original = Contents(Sys());  // a kept limit is the card's now
    Send(fd, "POWER 290000 TRIAL 60000");
    EXPECT_EQ(ReadLine(fd), "OK");
    Send(fd, "OFFSET -80 TRIAL 60000");
    EXPECT_EQ(ReadLine(fd), "OK");
    ::kill(helper, SIGKILL);
    WaitExit(helper);
    ::close(fd);
    EXPECT_EQ(Cap(), "290000000\n");

    EXPECT_EQ(WaitExit(Spawn({"--restore"}, -1)), 0);
    EXPECT_TRUE(Restored()) << Cap() << Table();
}

TEST_F(PowerHelper, AValueOnTrialWhenTheMachineWentDownIsHeldAgainstIt)
{
    WriteText(State() / (Rdna4 + ".offset.journal"), "boot=an-earlier-boot\nvalue=-150\n");
    WriteText(State() / (Rdna4 + ".power.journal"), "boot=an-earlier-boot\nvalue=334000\n");
    pid_t helper = -1;
    int fd = Open(helper, Rdna4, "OK NVGPIO 1 amdgpu FAILEDPOWER 334000 FAILEDOFFSET -150");
    Send(fd, "OFFSET -150 KEEP");
    EXPECT_THAT(ReadLine(fd), StartsWith("ERR FAILED "));
    Send(fd, "POWER 334000 KEEP");
    EXPECT_THAT(ReadLine(fd), StartsWith("ERR FAILED "));
    EXPECT_EQ(Contents(Sys()), Original);
    Send(fd, "OFFSET -100 KEEP");
    EXPECT_EQ(ReadLine(fd), "OK") << "another offset is not held against the card";
    // A trial of it that ends normally clears it.
    Send(fd, "OFFSET -150 TRIAL 60000");
    EXPECT_EQ(ReadLine(fd), "OK");
    Send(fd, "REVERT");
    EXPECT_EQ(ReadLine(fd), "OK");
    EXPECT_THAT(Table(), testing::HasSubstr("OD_VDDGFX_OFFSET:\n-100mV\n"));
    Send(fd, "OFFSET -150 KEEP");
    EXPECT_EQ(ReadLine(fd), "OK");
    ::close(fd);
    EXPECT_EQ(WaitExit(helper), 0);
}

}  // namespace
