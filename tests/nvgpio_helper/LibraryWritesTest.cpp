// The built library on a copy of a recorded card, writing through real helper processes that a
// listener in this test starts per connection, as the socket unit does.
#include "CardTrees.h"

#include "platform_os/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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


struct ProbeRun {
    int ExitCode = -1;
    std::vector<std::string> Lines;
    std::string Errors;
};

class LibraryWrites : public testing::Test {
protected:
    void SetUp() override
    {
        fs::copy(std::string(GVK_SOURCE_DIR) + "/tests/nvgpio/hardware/cards/" + CardName(), Root(),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::create_directories(Root() / "sys/bus/pci/devices");
        fs::create_symlink("../../../devices/pci0000:00/0000:00:01.0/" + CardSlot(),
                           Root() / "sys/bus/pci/devices" / CardSlot());
        fs::create_directories(Folder.path() / "runtime");
        WriteText(Folder.path() / "boot_id", "this-boot\n");
        WriteText(Folder.path() / "pkcheck", "#!/bin/sh\nexit 0\n");
        fs::permissions(Folder.path() / "pkcheck", fs::perms::owner_all);
        Before = ReadText(Od());
    }
    void TearDown() override { StopHelperSocket(); }

    virtual std::string CardName() const { return "rdna2"; }
    virtual std::string CardSlot() const { return "0000:0b:00.0"; }
    fs::path Root() const { return Folder.path() / "root"; }
    fs::path DeviceInTree() const { return Root() / "sys/devices/pci0000:00/0000:00:01.0" / CardSlot(); }
    fs::path Od() const { return DeviceInTree() / "pp_od_clk_voltage"; }
    fs::path SocketPath() const { return Folder.path() / "helper.sock"; }

    // Listens on the socket and starts a helper for every connection.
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
                                                   "--run-folder", (Folder.path() / "run").string(),
                                                   "--state-folder", (Folder.path() / "state").string(),
                                                   "--boot-id-file", (Folder.path() / "boot_id").string(),
                                                   "--pkcheck", (Folder.path() / "pkcheck").string()};
                arguments.insert(arguments.end(), HelperOptions.begin(), HelperOptions.end());
                helpers.push_back(Spawn(arguments, connection, -1, -1));
                ::close(connection);
            }
            for (pid_t helper : helpers) ::waitpid(helper, nullptr, 0);
            ::close(fd);
        });
    }

    static pid_t Spawn(std::vector<std::string> arguments, int in, int out, int err,
                       const std::vector<std::string>& environment = {})
    {
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> variables(environment);
        for (char** v = environ; *v != nullptr; ++v) variables.emplace_back(*v);
        std::vector<char*> envp;
        for (std::string& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
        if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
        if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
        pid_t pid = -1;
        ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    std::vector<std::string> ProbeEnvironment(std::vector<std::string> environment = {}) const
    {
        environment.insert(environment.end(),
                           {"NVGPIO_BACKEND=hardware", "NVGPIO_SYSFS_ROOT=" + Root().string(),
                            "NVGPIO_HELPER_SOCKET=" + SocketPath().string(),
                            "XDG_RUNTIME_DIR=" + (Folder.path() / "runtime").string(),
                            "XDG_CONFIG_HOME=" + (Folder.path() / "config").string()});
        return environment;
    }

    // Another program on the same card that runs `calls` and then holds what it set until
    // LetGo().
    struct Holder {
        pid_t Pid = -1;
        int Input = -1, Output = -1;
    };
    Holder StartHolding(std::vector<std::string> calls)
    {
        int input[2], output[2];
        EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
        std::vector<std::string> arguments{HELPER_WRITE_PROBE, NVGPIO_TESTROOT_LIBRARY};
        arguments.insert(arguments.end(), calls.begin(), calls.end());
        arguments.push_back("hold");
        Holder holder{Spawn(arguments, input[0], output[1], -1, ProbeEnvironment()), input[1], output[0]};
        ::close(input[0]);
        ::close(output[1]);
        return holder;
    }
    // The holder's answer lines up to "held".
    static std::vector<std::string> HolderLines(const Holder& holder)
    {
        std::vector<std::string> lines{""};
        char c;
        while (::read(holder.Output, &c, 1) == 1 && lines.back() != "held") {
            if (c == '\n') lines.emplace_back();
            else lines.back() += c;
        }
        lines.pop_back();
        return lines;
    }
    static int LetGo(Holder& holder)
    {
        ::close(holder.Input);
        ::close(holder.Output);
        int status = 0;
        ::waitpid(holder.Pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The library in its own process, on the copied card, with the given calls.
    ProbeRun Calls(const std::vector<std::string>& calls, std::vector<std::string> environment = {})
    {
        environment = ProbeEnvironment(environment);
        std::vector<std::string> arguments{HELPER_WRITE_PROBE, NVGPIO_TESTROOT_LIBRARY};
        arguments.insert(arguments.end(), calls.begin(), calls.end());
        const int out = ::open((Folder.path() / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = ::open((Folder.path() / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const pid_t probe = Spawn(arguments, -1, out, err, environment);
        ::close(out);
        ::close(err);
        ProbeRun run;
        int status = 0;
        ::waitpid(probe, &status, 0);
        run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::istringstream lines(ReadText(Folder.path() / "out.txt"));
        for (std::string line; std::getline(lines, line);) run.Lines.push_back(line);
        run.Errors = ReadText(Folder.path() / "err.txt");
        return run;
    }

    // Where the card keeps its clock settings: the kernel's clock table.
    virtual fs::path ClockSettings() const { return Od(); }

    // A stand-in for the renderer's check that also notes the clock settings it ran under.
    std::string FakeFur(const std::string& name, const std::string& body)
    {
        const fs::path script = Folder.path() / name;
        const std::string settings = ClockSettings().string();
        // Reference frames first, then the trial pair on "go".
        WriteText(script, "#!/bin/sh\ncp '" + settings + "' '" + (Folder.path() / "table-at-reference").string() +
                              "'\necho reference=done\nread go\ncp '" + settings + "' '" +
                              (Folder.path() / "table-under-load").string() + "'\n" + body + "\n");
        fs::permissions(script, fs::perms::owner_all);
        return script.string();
    }

    // Waits until every helper the listener started has put back what it would.
    void StopHelperSocket()
    {
        Stop = true;
        if (Listener.joinable()) Listener.join();
    }

    testing_support::TempFolder Folder;
    std::vector<std::string> HelperOptions;
    std::string Before;
    std::thread Listener;
    std::atomic<bool> Stop{false};
};

using testing::ElementsAre;
using testing::HasSubstr;

TEST_F(LibraryWrites, WithoutTheHelperWritesAnswer5AndTheUserIsToldOnce)
{
    const ProbeRun run = Calls({"set3d 2200000000 1000000000 3", "fan 40", "set3d 2200000000 1000000000 0", "internal"});
    EXPECT_THAT(run.Lines, ElementsAre("5", "5", "5", "0"));
    EXPECT_THAT(run.Errors, HasSubstr("systemctl enable --now nvgpio-helper.socket"));
    EXPECT_EQ(run.Errors.find("nvgpio-helper.socket"), run.Errors.rfind("nvgpio-helper.socket")) << run.Errors;
    EXPECT_EQ(ReadText(Od()), Before);
}

TEST_F(LibraryWrites, ApplyTrialAndPutBackThroughTheHelper)
{
    StartHelperSocket();
    const ProbeRun run = Calls({"set3d 2200000000 1000000000 3", "get3d", "set3d 2300000000 1050000000 0", "get3d",
                           "set3d 2200000000 1000000000 1", "get3d", "set3d 4001000000 1000000000 3", "get3d"});
    EXPECT_THAT(run.Lines, ElementsAre("0", "0 2200000000 1000000000", "0", "0 2300000000 1050000000", "0",
                                       "0 2200000000 1000000000", "2", "0 2200000000 1000000000"))
        << run.Errors;
}

// One program holds the fan; another one's clock trial runs to its verdict, and a third one's
// fan request is refused as busy (status 5 and why), never as an unstable pair.
TEST_F(LibraryWrites, HeldFanLeavesAnotherProgramsTrialItsVerdict)
{
    HelperOptions = {"--lock-wait-ms", "1"};
    StartHelperSocket();
    Holder fan = StartHolding({"fan 40"});
    EXPECT_THAT(HolderLines(fan), ElementsAre("0"));

    const ProbeRun trial = Calls({"set3d 2300000000 1050000000 0", "get3d", "set3d 2300000000 1050000000 1", "get3d"});
    EXPECT_THAT(trial.Lines, ElementsAre("0", "0 2300000000 1050000000", "0", "0 2105000000 1000000000"))
        << trial.Errors;

    const ProbeRun second = Calls({"fan 60"});
    EXPECT_THAT(second.Lines, ElementsAre("5"));
    EXPECT_THAT(second.Errors, HasSubstr("another program is changing this card's fan"));
    EXPECT_EQ(LetGo(fan), 0);
}

// The power limit and voltage offset end to end: library, helper, kernel-like card. A trial is in
// force until flag 1 puts back the value before it; a value outside the card's range is refused.
class Rdna4LibraryWrites : public LibraryWrites {
protected:
    std::string CardName() const override { return "rdna4"; }
    std::string CardSlot() const override { return "0000:03:00.0"; }
};

TEST_F(Rdna4LibraryWrites, PowerLimitAndOffsetThroughTheHelper)
{
    StartHelperSocket();
    const ProbeRun run = Calls({"getpower", "power 280000 0", "getpower", "power 304000 1", "getpower",
                                "power 290000 3", "power 400000 3", "getpower", "getoffset", "offset -50 0",
                                "getoffset", "offset 0 1", "offset -60 3", "offset -201 3", "getoffset"});
    EXPECT_THAT(run.Lines,
                ElementsAre("0 274000 304000 334000 304000", "0", "0 274000 304000 334000 280000", "0",
                            "0 274000 304000 334000 304000", "0", "2", "0 274000 304000 334000 290000", "0 -200 0 0",
                            "0", "0 -200 0 -50", "0", "0", "2", "0 -200 0 -60"))
        << run.Errors;
    StopHelperSocket();
    EXPECT_EQ(ReadText(DeviceInTree() / "hwmon/hwmon4/power1_cap"), "290000000\n") << "the kept limit stays";
    EXPECT_THAT(ReadText(Od()), HasSubstr("OD_VDDGFX_OFFSET:\n-60mV\n")) << "the kept offset stays";
}

// Why a pair failed, as the library tells the user; empty for a pass, which tells nothing.
void ExpectReason(const ProbeRun& run, const std::string& pair, const std::string& reason)
{
    if (reason.empty())
        EXPECT_THAT(run.Errors, testing::Not(HasSubstr(" failed: ")));
    else
        EXPECT_THAT(run.Errors, HasSubstr("nvgpio: " + pair + " failed: " + reason));
}

struct VerifyCase {
    std::string Name;
    std::string Body;  // the fake renderer's script
    int Status;
    std::string Reason;  // the start of why the pair failed
};

class InternalTest : public LibraryWrites, public testing::WithParamInterface<VerifyCase> {};

// A renderer asked for no seconds draws its sequence once: the test is so many frames, and the
// grace after it a multiple of the run's own reference pass, however slow the machine.
TEST_P(InternalTest, RunsTheRendererOnTheTrialPairAndPutsTheCardBack)
{
    StartHelperSocket();
    const VerifyCase& c = GetParam();
    std::string body = c.Body;
    const std::string dumps = (Root() / "sys/class/devcoredump/devcd1").string();
    if (auto at = body.find("DUMPS"); at != std::string::npos) body.replace(at, 5, dumps);
    const ProbeRun run = Calls({"internal", "set3d 2300000000 1050000000 2", "get3d"},
                               {"NVGPIO_FUR=" + FakeFur("fur", body), "NVGPIO_VERIFY_SECONDS=0"});
    EXPECT_THAT(run.Lines, ElementsAre("1", std::to_string(c.Status), "0 2105000000 1000000000")) << run.Errors;
    ExpectReason(run, "2300/1050 MHz", c.Reason);
    EXPECT_EQ(ReadText(Folder.path() / "table-at-reference"), Before);
    EXPECT_THAT(ReadText(Folder.path() / "table-under-load"), HasSubstr("2300Mhz"));
}

INSTANTIATE_TEST_SUITE_P(
    LibraryWrites, InternalTest,
    testing::Values(VerifyCase{"Pass", "echo 'verdict=pass frames=120 mismatches=0 resets=0'", 0, ""},
                    VerifyCase{"ContextReset", "echo 'verdict=fail frames=40 mismatches=0 resets=1'; exit 1", 1,
                               "verdict=fail frames=40 mismatches=0 resets=1"},
                    VerifyCase{"Mismatch", "echo 'verdict=fail frames=120 mismatches=1 resets=0'; exit 1", 1,
                               "verdict=fail frames=120 mismatches=1 resets=0"},
                    VerifyCase{"PassWordsButFailed", "echo 'verdict=pass frames=120 mismatches=0 resets=0'; exit 1", 1,
                               "the renderer's verdict and exit code disagree"},
                    VerifyCase{"PassWithoutFrames", "echo 'verdict=pass frames=0 mismatches=0 resets=0'", 1,
                               "a pass without compared frames"},
                    VerifyCase{"Hang", "exec sleep 600", 1, "no verdict within "},
                    VerifyCase{"NoVerdict", "exit 0", 1, "the renderer ended without a verdict"},
                    VerifyCase{"CardReset", "mkdir -p DUMPS; echo 'verdict=pass frames=120 mismatches=0 resets=0'", 1,
                               "the driver reset the card during the trial"}),
    [](const testing::TestParamInfo<VerifyCase>& info) { return info.param.Name; });

// A renderer that ends before its reference frames are done never reaches the trial: the card is
// never changed, and the pair is not judged (5), with that reason.
TEST_F(LibraryWrites, RendererEndingBeforeItsReferenceFramesReachesNoTrial)
{
    StartHelperSocket();
    const fs::path fur = Folder.path() / "fur";
    WriteText(fur, "#!/bin/sh\nexit 1\n");
    fs::permissions(fur, fs::perms::owner_all);
    const ProbeRun run = Calls({"internal", "set3d 2300000000 1050000000 2"},
                               {"NVGPIO_FUR=" + fur.string(), "NVGPIO_VERIFY_SECONDS=0"});
    EXPECT_THAT(run.Lines, ElementsAre("1", "5")) << run.Errors;
    EXPECT_THAT(run.Errors, HasSubstr("nvgpio: 2300/1050 MHz was not tried: no trial reached: the renderer "
                                      "ended before its reference frames were done"));
    StopHelperSocket();
    EXPECT_EQ(ReadText(Od()), Before);
}

// RDNA3 sets its fan through the fan curve, whose lowest speed is 15 %.
class Rdna3LibraryWrites : public LibraryWrites {
protected:
    std::string CardName() const override { return "rdna3"; }
    std::string CardSlot() const override { return "0000:03:00.0"; }
    fs::path CurveFile() const { return DeviceInTree() / "gpu_od/fan_ctrl/fan_curve"; }
};

TEST_F(Rdna3LibraryWrites, FanBelowTheCurvesLowestIsRaisedToItAndSaidOnce)
{
    const std::string before = ReadText(CurveFile());
    StartHelperSocket();
    const std::string file = "file " + CurveFile().string();
    const ProbeRun run = Calls({"fan 10", file, "fan 5", "fan 50", file});
    ASSERT_EQ(run.Lines.size(), 5u) << run.Errors;
    EXPECT_EQ(run.Lines[0], "0") << run.Errors;
    EXPECT_THAT(run.Lines[1],
                testing::StartsWith("OD_FAN_CURVE:;0: 25C 15%;1: 43C 15%;2: 62C 15%;3: 81C 15%;4: 100C 15%;"));
    EXPECT_EQ(run.Lines[2], "0");
    EXPECT_EQ(run.Lines[3], "0");
    EXPECT_THAT(run.Lines[4], testing::StartsWith("OD_FAN_CURVE:;0: 25C 50%;1: 43C 50%;"));
    EXPECT_THAT(run.Errors, HasSubstr("15 %"));
    EXPECT_EQ(run.Errors.find("15 %"), run.Errors.rfind("15 %")) << run.Errors;
    StopHelperSocket();
    EXPECT_EQ(ReadText(CurveFile()), before) << "the curve back when the library let go";
}

// An NVIDIA card behind the fake NVML library, which keeps its offsets and fans in a file the
// library (reading) and the helper (writing) share, and records every set call.
class NvidiaLibraryWrites : public LibraryWrites {
protected:
    std::string CardName() const override { return "nvidia"; }
    std::string CardSlot() const override { return "0000:01:00.0"; }
    void SetUp() override
    {
        LibraryWrites::SetUp();
        WriteText(Folder.path() / "nvml.state", "100 400 0 35 0 35\n");
        ::setenv("FAKE_NVML_STATE", (Folder.path() / "nvml.state").c_str(), 1);
        ::setenv("FAKE_NVML_CALLS", (Folder.path() / "nvml.calls").c_str(), 1);
        HelperOptions = {"--nvml-library", FAKE_NVML_NEW};
    }
    void TearDown() override
    {
        LibraryWrites::TearDown();
        ::unsetenv("FAKE_NVML_STATE");
        ::unsetenv("FAKE_NVML_CALLS");
    }
    fs::path ClockSettings() const override { return Folder.path() / "nvml.state"; }
    std::vector<std::string> Nvml(const char* library = FAKE_NVML_NEW) const
    {
        return {"LD_LIBRARY_PATH=" + fs::path(library).parent_path().string()};
    }
};

const std::string RealFur = std::string(GVK_DIST_DIR) + "/Fur";

TEST_F(NvidiaLibraryWrites, WithoutTheHelperWritesAnswer5)
{
    std::vector<std::string> environment = Nvml();
    environment.push_back("NVGPIO_FUR=" + RealFur);
    const ProbeRun run = Calls({"set3d 2061000000 3650000000 3", "fan 40", "set3d 2061000000 3650000000 0", "internal",
                                "set3d 2061000000 3650000000 2"},
                               environment);
    EXPECT_THAT(run.Lines, ElementsAre("5", "5", "5", "0", "3")) << run.Errors;
    EXPECT_THAT(run.Errors, HasSubstr("systemctl enable --now nvgpio-helper.socket"));
    EXPECT_EQ(ReadText(Folder.path() / "nvml.state"), "100 400 0 35 0 35\n");
}

TEST_F(NvidiaLibraryWrites, ApplyTrialPutBackAndFanThroughTheHelper)
{
    StartHelperSocket();
    // Defaults 1911/3500 MHz: 2061/3650 are offsets 150 and 300 (memory at double data rate).
    const ProbeRun run = Calls({"set3d 2061000000 3650000000 3", "get3d", "set3d 2111000000 3700000000 0", "get3d",
                                "set3d 2061000000 3650000000 1", "get3d", "set3d 4001000000 3650000000 3", "fan 40"},
                               Nvml());
    EXPECT_THAT(run.Lines, ElementsAre("0", "0 2061000000 3650000000", "0", "0 2111000000 3700000000", "0",
                                       "0 2061000000 3650000000", "2", "0"))
        << run.Errors;
    StopHelperSocket();
    // The applied pair stays; the fan went back to the driver when the library let go.
    EXPECT_EQ(ReadText(Folder.path() / "nvml.state"), "150 300 0 35 0 35\n");
    EXPECT_EQ(ReadText(Folder.path() / "nvml.calls"),
              "nvmlDeviceSetClockOffsets 0 150\nnvmlDeviceSetClockOffsets 2 300\n"
              "nvmlDeviceSetClockOffsets 0 200\nnvmlDeviceSetClockOffsets 2 400\n"
              "nvmlDeviceSetClockOffsets 0 150\nnvmlDeviceSetClockOffsets 2 300\n"
              "nvmlDeviceSetFanSpeed_v2 0 40\nnvmlDeviceSetFanSpeed_v2 1 40\n"
              "nvmlDeviceSetDefaultFanSpeed_v2 0\nnvmlDeviceSetDefaultFanSpeed_v2 1\n");
}

TEST_F(NvidiaLibraryWrites, PowerLimitThroughTheHelperAndNoOffset)
{
    StartHelperSocket();
    const ProbeRun run = Calls({"getpower", "power 200000 0", "getpower", "power 250000 1", "power 260000 3",
                                "power 99999 3", "getoffset", "offset -10 3"},
                               Nvml());
    EXPECT_THAT(run.Lines, ElementsAre("0 100000 250000 300000 250000", "0", "0 100000 250000 300000 200000", "0",
                                       "0", "2", "3 0 0 0", "3"))
        << run.Errors;
    StopHelperSocket();
    EXPECT_EQ(ReadText(Folder.path() / "nvml.calls"),
              "nvmlDeviceSetPowerManagementLimit 200000\nnvmlDeviceSetPowerManagementLimit 250000\n"
              "nvmlDeviceSetPowerManagementLimit 260000\n");
}

struct NvidiaVerifyCase {
    std::string Name;
    std::string Fur;                      // the renderer: the real one, the faulty one, or a script
    std::vector<std::string> Environment;  // besides the fake driver's
    int Status;
    const char* Library;                  // the driver library the library reads through
    std::string Reason;                   // why the pair failed; empty for a pass
};

void PrintTo(const NvidiaVerifyCase& c, std::ostream* out) { *out << c.Name; }

// The card's offsets as the fake driver keeps them, the trial pair and the way back.
const std::string StartOffsets = "100 400 0 35 0 35\n";
const std::string TrialAndBack = "nvmlDeviceSetClockOffsets 0 150\nnvmlDeviceSetClockOffsets 2 300\n"
                                 "nvmlDeviceSetClockOffsets 0 100\nnvmlDeviceSetClockOffsets 2 400\n";

class NvidiaInternalTest : public NvidiaLibraryWrites, public testing::WithParamInterface<NvidiaVerifyCase> {
protected:
    fs::path DriverEvents() const { return Folder.path() / "nvml.events"; }

    // A stand-in renderer that passes its own check, and the driver tells `event` (a line of the
    // fake's FAKE_NVML_EVENTS) while the trial pair is in force.
    std::string DriverTellsDuringTrial(const std::string& event)
    {
        return FakeFur("fur", "echo '" + event + "' >> '" + DriverEvents().string() +
                                  "'\necho 'verdict=pass frames=30 mismatches=0 resets=0'");
    }
};

TEST_P(NvidiaInternalTest, RunsTheRendererOnTheTrialOffsetsAndPutsThemBack)
{
    StartHelperSocket();
    const NvidiaVerifyCase& c = GetParam();
    std::string fur = c.Fur;
    if (fur.starts_with("driver:")) fur = DriverTellsDuringTrial(fur.substr(7));
    std::vector<std::string> environment = Nvml(c.Library);
    environment.insert(environment.end(), c.Environment.begin(), c.Environment.end());
    // No seconds: the real renderer draws its 30 test frames once, so the verdict is the same on
    // a fast machine and a slow one.
    // The grace's ceiling is a last guard: here as high as the helper's longest trial lets it be.
    environment.insert(environment.end(), {"NVGPIO_FUR=" + fur, "NVGPIO_VERIFY_SECONDS=0",
                                           "NVGPIO_VERIFY_GRACE_MS=50000",
                                           "FAKE_NVML_EVENTS=" + DriverEvents().string(),
                                           // llvmpipe's generated code leaves blocks the leak
                                           // check would count against the renderer's exit code
                                           "ASAN_OPTIONS=detect_leaks=0"});
    // Defaults 1911/3500 MHz: 2061/3650 are offsets 150 and 300.
    const ProbeRun run = Calls({"internal", "set3d 2061000000 3650000000 2"}, environment);
    EXPECT_THAT(run.Lines, ElementsAre("1", std::to_string(c.Status))) << run.Errors;
    ExpectReason(run, "2061/3650 MHz", c.Reason);
    StopHelperSocket();
    EXPECT_EQ(ReadText(Folder.path() / "nvml.state"), StartOffsets);
    EXPECT_EQ(ReadText(Folder.path() / "nvml.calls"), TrialAndBack);
    if (c.Fur.starts_with("driver:")) {
        EXPECT_EQ(ReadText(Folder.path() / "table-at-reference"), StartOffsets);
        EXPECT_EQ(ReadText(Folder.path() / "table-under-load"), "150 300 0 35 0 35\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    LibraryWrites, NvidiaInternalTest,
    testing::Values(NvidiaVerifyCase{"CleanVerify", RealFur, {}, 0, FAKE_NVML_NEW, ""},
                    NvidiaVerifyCase{"OnePixelFlipped", FUR_VERIFY_FAULTY, {"FUR_VERIFY_FAULT=flip"}, 1, FAKE_NVML_NEW,
                                     "verdict=fail frames=30 mismatches=1 resets=0"},
                    NvidiaVerifyCase{"XidDuringTrial", "driver:xid 79", {}, 1, FAKE_NVML_NEW,
                                     "the driver reset the card during the trial"},
                    // A driver without the event calls still tells of a card that is gone.
                    NvidiaVerifyCase{"LostOnDriverWithoutEvents", "driver:lost", {}, 1, FAKE_NVML_OLD,
                                     "the driver reset the card during the trial"}),
    [](const testing::TestParamInfo<NvidiaVerifyCase>& info) { return info.param.Name; });

}  // namespace
