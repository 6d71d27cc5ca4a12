// The boot apply on a copy of a recorded card, through real helper processes that a listener
// here starts per connection as the socket unit does; and its guard after a faked unclean boot.
#include "BootApply.h"
#include "BootConfig.h"
#include "CardTrees.h"
#include "OdTable.h"

#include <algorithm>

#include "platform_os/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using helper_tests::ReadText;
using helper_tests::WriteText;
using testing::HasSubstr;
using testing::Not;

const std::string Slot = "0000:0b:00.0";

struct Applied {
    int ExitCode = -1;
    std::string Out, Err;
};

class BootApply : public testing::Test {
protected:
    void SetUp() override
    {
        fs::copy(std::string(GVK_SOURCE_DIR) + "/tests/nvgpio/hardware/cards/rdna2", Root(),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::create_directories(Root() / "sys/bus/pci/devices");
        fs::create_symlink("../../../devices/pci0000:00/0000:00:01.0/" + Slot, Root() / "sys/bus/pci/devices" / Slot);
        fs::create_directories(AppliedState());
        Boot("second-boot");
        WriteText(Folder.path() / "pkcheck", "#!/bin/sh\nexit 1\n");  // only root's own connection may write
        fs::permissions(Folder.path() / "pkcheck", fs::perms::owner_all);
        StartHelperSocket();
        Original = ReadText(Od());
    }
    void TearDown() override
    {
        Stop = true;
        if (Listener.joinable()) Listener.join();
    }

    fs::path Root() const { return Folder.path() / "root"; }
    fs::path Od() const { return Root() / "sys/devices/pci0000:00/0000:00:01.0" / Slot / "pp_od_clk_voltage"; }
    fs::path HelperState() const { return Folder.path() / "helper-state"; }
    fs::path AppliedState() const { return Folder.path() / "gravik-state"; }
    fs::path SocketPath() const { return Folder.path() / "helper.sock"; }
    void Boot(const std::string& id) { WriteText(Folder.path() / "boot_id", id + "\n"); }

    long TopClock() const
    {
        const auto table = nvgpio::ParseOdTable(ReadText(Od()));
        return table.Clean && !table.Sclk.empty() ? table.Sclk.back().MHz : -1;
    }

    void StartHelperSocket()
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", SocketPath().c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(fd, 8), 0);
        Listener = std::thread([this, fd] {
            std::vector<pid_t> helpers;
            while (!Stop) {
                pollfd wait{fd, POLLIN, 0};
                if (::poll(&wait, 1, 50) != 1) continue;
                const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                std::vector<std::string> arguments{FAKE_KERNEL_HELPER, "--sysfs-root", (Root() / "sys").string(),
                                                   "--run-folder", (Folder.path() / "helper-run").string(),
                                                   "--state-folder", HelperState().string(),
                                                   "--boot-id-file", (Folder.path() / "boot_id").string(),
                                                   "--pkcheck", (Folder.path() / "pkcheck").string()};
                std::vector<char*> argv;
                for (std::string& argument : arguments) argv.push_back(argument.data());
                argv.push_back(nullptr);
                posix_spawn_file_actions_t actions;
                posix_spawn_file_actions_init(&actions);
                posix_spawn_file_actions_adddup2(&actions, connection, 0);
                pid_t pid = -1;
                if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) helpers.push_back(pid);
                posix_spawn_file_actions_destroy(&actions);
                ::close(connection);
            }
            for (pid_t helper : helpers) ::waitpid(helper, nullptr, 0);
            ::close(fd);
        });
    }

    Applied RunApply(std::vector<std::string> arguments = {})
    {
        arguments.insert(arguments.end(), {"--config", (Folder.path() / "boot.ini").string(), "--state-folder",
                                           AppliedState().string(), "--helper-state-folder", HelperState().string(),
                                           "--helper-socket", SocketPath().string(), "--boot-id-file",
                                           (Folder.path() / "boot_id").string()});
        std::ostringstream out, err;
        Applied applied;
        applied.ExitCode = bootapply::RunBootApply(arguments, out, err, true);
        applied.Out = out.str();
        applied.Err = err.str();
        return applied;
    }

    void Config(const std::string& card)
    {
        WriteText(Folder.path() / "boot.ini", "[Boot]\nTrialSeconds=0\n[Card " + Slot + "]\n" + card);
    }

    testing_support::TempFolder Folder;
    std::thread Listener;
    std::atomic<bool> Stop{false};
    std::string Original;
};

TEST_F(BootApply, EachSettingIsTriedThenKeptThroughTheHelper)
{
    Config("CoreMHz=2300\nMemoryMHz=1000\nPowerLimitMilliwatts=190000\n");
    const Applied applied = RunApply();
    EXPECT_EQ(applied.ExitCode, 0) << applied.Err;
    EXPECT_THAT(applied.Out, HasSubstr("card " + Slot + ": clocks kept after a 0 s trial"));
    EXPECT_THAT(applied.Out, HasSubstr("card " + Slot + ": power limit kept after a 0 s trial"));
    EXPECT_EQ(TopClock(), 2300);
    EXPECT_EQ(ReadText(Root() / "sys/devices/pci0000:00/0000:00:01.0" / Slot / "hwmon/hwmon3/power1_cap"), "190000000\n");
    // The helper ran it as a trial and the confirmation ended it; nothing is left to put back.
    EXPECT_EQ(ReadText(Folder.path() / "helper-run" / (Slot + ".trials")), "run=1\nfailed=0\nactive=0\n");
    EXPECT_EQ(ReadText(AppliedState() / "boot-apply.state"), "boot=second-boot\nstate=open\n");

    EXPECT_EQ(RunApply({"--shutdown"}).ExitCode, 0);
    EXPECT_EQ(ReadText(AppliedState() / "boot-apply.state"), "boot=second-boot\nstate=clean\n");
    // The next boot after an orderly shutdown applies again.
    Boot("third-boot");
    const Applied next = RunApply();
    EXPECT_EQ(next.ExitCode, 0) << next.Err;
    EXPECT_THAT(next.Out, Not(HasSubstr("skipped")));
}

struct UncleanBoot {
    const char* Name;
    const char* AppliedRecord;  // boot-apply.state left by the first boot; empty: none
    const char* HelperJournal;  // the helper's trial journal left by it; empty: none
    const char* Why;
};

class Guard : public BootApply, public testing::WithParamInterface<UncleanBoot> {};

TEST_P(Guard, HoldsTheApplyBackUntilRootReEnablesIt)
{
    const UncleanBoot& c = GetParam();
    if (*c.AppliedRecord) WriteText(AppliedState() / "boot-apply.state", c.AppliedRecord);
    if (*c.HelperJournal) WriteText(HelperState() / (Slot + ".journal"), c.HelperJournal);
    Config("CoreMHz=2300\nMemoryMHz=1000\n");

    const Applied held = RunApply();
    EXPECT_EQ(held.ExitCode, 0) << held.Err;
    EXPECT_THAT(held.Out, HasSubstr("skipped: " + std::string(c.Why)));
    EXPECT_THAT(held.Out, HasSubstr("'gravik-boot-apply --enable' as root"));
    EXPECT_EQ(ReadText(Od()), Original) << "the guard let a setting through";

    // Still held at the boot after, though that one ended in order: only root lifts it.
    Boot("third-boot");
    EXPECT_THAT(RunApply().Out, HasSubstr("skipped: " + std::string(c.Why)));
    EXPECT_EQ(ReadText(Od()), Original);

    const Applied enabled = RunApply({"--enable"});
    EXPECT_EQ(enabled.ExitCode, 0) << enabled.Err;
    EXPECT_FALSE(fs::exists(HelperState() / (Slot + ".journal"))) << "the helper's journal was left open";
    const Applied applied = RunApply();
    EXPECT_EQ(applied.ExitCode, 0) << applied.Err;
    EXPECT_EQ(TopClock(), 2300) << applied.Out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Guard,
    testing::Values(UncleanBoot{"SettingsAppliedAtAnUncleanBoot", "boot=first-boot\nstate=open\n", "",
                                "the settings applied at boot first-boot were in force when it ended without a "
                                "clean shutdown"},
                    UncleanBoot{"TrialOpenAtAnUncleanBoot", "", "boot=first-boot\npair=2600 1050\n",
                                "a trial on card 0000:0b:00.0 was in force when an earlier boot ended"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(BootApply, AnOrderlyEarlierBootOrATrialOfThisBootHoldsNothing)
{
    WriteText(AppliedState() / "boot-apply.state", "boot=first-boot\nstate=clean\n");
    WriteText(HelperState() / (Slot + ".journal"), "boot=second-boot\npair=2600 1050\n");
    Config("CoreMHz=2300\nMemoryMHz=1000\n");
    const Applied applied = RunApply();
    EXPECT_EQ(applied.ExitCode, 0) << applied.Err;
    EXPECT_EQ(TopClock(), 2300) << applied.Out;
}

struct Refusal {
    const char* Name;
    std::string Card;   // the card's section
    const char* Said;   // on standard error
    bool StateWritten;  // the guard's record was written before the helper refused
};

class Refusals : public BootApply, public testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, LeaveTheCardAsItWas)
{
    const Refusal& c = GetParam();
    WriteText(HelperState() / (Slot + ".failed"), "2500 1000\n");
    Config(c.Card);
    const Applied applied = RunApply();
    EXPECT_EQ(applied.ExitCode, 1);
    EXPECT_THAT(applied.Err, HasSubstr(c.Said));
    EXPECT_EQ(ReadText(Od()), Original);
    EXPECT_EQ(fs::exists(AppliedState() / "boot-apply.state"), c.StateWritten);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    testing::Values(Refusal{"UnknownField", "CoreMHz=2300\nMemoryMHz=1000\nCoreVolts=1\n", "line 6: CoreVolts: unknown field", false},
                    Refusal{"ClockAlone", "CoreMHz=2300\n", "CoreMHz and MemoryMHz go together", false},
                    Refusal{"BeyondTheCardsRange", "CoreMHz=4100\nMemoryMHz=1000\n", "clocks not applied: ERR RANGE", true},
                    Refusal{"PairThatHungTheCard", "CoreMHz=2500\nMemoryMHz=1000\n",
                            "the helper's journal marks 2500 1000 as a setting that hung the card", true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(BootConfigFile, TheShippedExampleIsReadAndBadSlotsAreRefused)
{
    const std::string example = ReadText(std::string(GVK_SOURCE_DIR) + "/packaging/bootapply/boot.ini.example");
    const auto parsed = bootapply::ParseBootConfig(example);
    ASSERT_TRUE(parsed.Config) << parsed.Error;
    ASSERT_EQ(parsed.Config->Cards.size(), 1u);
    EXPECT_EQ(bootapply::DescribeCard(parsed.Config->Cards[0]), "clocks 2100/1000 MHz");
    for (const char* slot : {"0000:0B:00.0", "0000:0b:00.8", "../../etc", "0000:0b:00"})
        EXPECT_FALSE(bootapply::ParseBootConfig(std::string("[Card ") + slot + "]\n").Config) << slot;
}

}  // namespace
