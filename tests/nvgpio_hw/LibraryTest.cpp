// The built library in its own process: the backend choice from the environment and the
// settings file, the test-only device-tree root, and a recorded card replayed by umockdev.
#include "Cards.h"
#include "HwFixture.h"

#include <array>
#include <cstdio>
#include <fstream>

namespace {

struct ProbeRun {
    int ExitCode = -1;
    std::string Output;
};

// Runs the probe on a library with the given environment settings (each "NAME=value"); the
// backend's own variables are cleared first so the caller's shell cannot steer the test.
ProbeRun Probe(const std::string& library, const std::vector<std::string>& settings, const std::string& wrapper = "")
{
    std::string command = "env -u NVGPIO_BACKEND -u NVGPIO_CARD -u NVGPIO_SYSFS_ROOT";
    for (const std::string& setting : settings) command += " '" + setting + "'";
    command += " " + wrapper + " '" + std::string(NVGPIO_API_PROBE) + "' '" + library + "' 2>&1";
    ProbeRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 512> buffer;
    while (std::fgets(buffer.data(), buffer.size(), pipe)) run.Output += buffer.data();
    int status = ::pclose(pipe);
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

const std::string kInstalled = std::string(GVK_DIST_DIR) + "/nvgpio.so";
const std::string kTestBuild = NVGPIO_TESTROOT_LIBRARY;

class Library : public hwtest::HardwareTest {
protected:
    void SetUp() override
    {
        HardwareTest::SetUp();
        config_ = scratch_->Path() / "config";
        std::filesystem::create_directories(config_ / "nvgpio");
    }

    std::vector<std::string> Environment(std::vector<std::string> more)
    {
        more.push_back("XDG_CONFIG_HOME=" + config_.string());
        more.push_back("XDG_RUNTIME_DIR=" + runtime_->Path().string());
        more.push_back("NVGPIO_STATE=" + (scratch_->Path() / "state.ini").string());
        more.push_back("NVGPIO_BOARD=" + (scratch_->Path() / "no-board.ini").string());
        return more;
    }

    void Settings(const std::string& text) { std::ofstream(config_ / "nvgpio/nvgpio.ini") << text; }

    std::filesystem::path config_;
};

// The RX 6800 tree as the API answers it.
const char* kRx6800 = "describe: 0 AMD Radeon RX 6800 (card1, amdgpu)\n"
                      "init: 0\n"
                      "current: 0 2044000000 1000000000\n"
                      "3d: 0 2105000000 1000000000\n"
                      "limits: 0 2105000000 500000000 4000000000 1000000000 97000000 1075000000\n"
                      "temperature: 0 44\n"
                      "fan: 0 0\n"
                      "i2cinit: 0\n";

TEST_F(Library, TheTestBuildReadsARecordedTreeChosenByEnvironmentOrSettings)
{
    const std::string root = "NVGPIO_SYSFS_ROOT=" + hwtest::CardTree("rdna2");
    EXPECT_EQ(Probe(kTestBuild, Environment({root, "NVGPIO_BACKEND=hardware"})).Output, kRx6800);
    EXPECT_EQ(Probe(kTestBuild, Environment({root})).Output, kRx6800);  // auto finds the card
    Settings("[Library]\nBackend=sim\n");
    EXPECT_NE(Probe(kTestBuild, Environment({root})).Output.find("describe: 0 Simulated board\n"), std::string::npos);
    EXPECT_EQ(Probe(kTestBuild, Environment({root, "NVGPIO_BACKEND=auto"})).Output, kRx6800);
    Settings("[Library]\nBackend=hardware\nCard=0000:0b:00.0\n");
    EXPECT_EQ(Probe(kTestBuild, Environment({root})).Output, kRx6800);
    Settings("[Library]\nBackend=hardware\nCard=card0\n");
    EXPECT_NE(Probe(kTestBuild, Environment({root})).Output.find("describe: 0 No card (no graphics card named card0)\n"),
              std::string::npos);
}

// A card the user named: found without regard to the slot's case, and when it is not there,
// no card with one line saying so, never the simulated board.
TEST_F(Library, ANamedCardIsThatCardOrNoCard)
{
    const std::string root = "NVGPIO_SYSFS_ROOT=" + hwtest::CardTree("rdna2");
    EXPECT_EQ(Probe(kTestBuild, Environment({root, "NVGPIO_CARD=0000:0B:00.0"})).Output, kRx6800);
    const std::string output = Probe(kTestBuild, Environment({root, "NVGPIO_CARD=card3"})).Output;
    EXPECT_NE(output.find("describe: 0 No card (no graphics card named card3)\n"), std::string::npos) << output;
    EXPECT_NE(output.find("init: 6\n"), std::string::npos) << output;
    const std::string line = "nvgpio: hardware backend: no graphics card named card3\n";
    const auto said = output.find(line);
    EXPECT_NE(said, std::string::npos) << output;
    EXPECT_EQ(output.find(line, said + 1), std::string::npos) << "said more than once:\n" << output;
}

TEST_F(Library, OverdriveOffIsSaidOnceOnStandardError)
{
    const std::string root = "NVGPIO_SYSFS_ROOT=" + hwtest::CardTree("overdrive-off");
    std::string output = Probe(kTestBuild, Environment({root, "NVGPIO_BACKEND=hardware"})).Output;
    const std::string line = "nvgpio: card0 (amdgpu): clocks are read-only: overdrive is off (bit 0x4000 of the "
                             "amdgpu.ppfeaturemask kernel option). To turn it on, add amdgpu.ppfeaturemask=0xfff7ffff";
    auto first = output.find(line);
    ASSERT_NE(first, std::string::npos) << output;
    EXPECT_EQ(output.find(line, first + 1), std::string::npos) << output;
    EXPECT_NE(output.find("limits: 0 2491000000 500000000 2491000000 1000000000 96000000 1000000000\n"),
              std::string::npos)
        << output;
}

// Another user must not be able to point the installed library at a tree of their making.
TEST_F(Library, TheInstalledLibraryIgnoresTheTestRoot)
{
    const std::string root = "NVGPIO_SYSFS_ROOT=" + hwtest::CardTree("rdna2");
    ProbeRun run = Probe(kInstalled, Environment({root, "NVGPIO_BACKEND=hardware"}));
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(run.Output.find("RX 6800"), std::string::npos) << run.Output;
}

TEST_F(Library, AutoOnAMachineWithoutACardDrivesTheSimulatedBoard)
{
    if (!nvgpio::hw::FindCards(nvgpio::hw::Sysfs("/")).empty()) GTEST_SKIP() << "this machine has a graphics card";
    ProbeRun run = Probe(kInstalled, Environment({}));
    EXPECT_NE(run.Output.find("describe: 0 Simulated board\n"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("\ninit: 0\n"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("\ni2cinit: 1\n"), std::string::npos) << run.Output;
}

// A simulated board must never pass for a card unnoticed: auto says when it falls back to one.
TEST_F(Library, AutoSaysOnceWhenItFallsBackToTheSimulatedBoardAndAnExplicitChoiceDoesNot)
{
    auto empty = scratch_->Path() / "empty";
    std::filesystem::create_directories(empty);
    const std::string root = "NVGPIO_SYSFS_ROOT=" + empty.string();
    const std::string line = "nvgpio: no supported graphics card found; using the simulated board\n";
    const std::string fallback = Probe(kTestBuild, Environment({root})).Output;
    const auto first = fallback.find(line);
    ASSERT_NE(first, std::string::npos) << fallback;
    EXPECT_EQ(fallback.find(line, first + 1), std::string::npos) << "once only:\n" << fallback;
    const std::string chosen = Probe(kTestBuild, Environment({root, "NVGPIO_BACKEND=sim"})).Output;
    EXPECT_NE(chosen.find("describe: 0 Simulated board\n"), std::string::npos) << chosen;
    EXPECT_EQ(chosen.find("using the simulated board"), std::string::npos) << chosen;
}

// umockdev replays a recording of a real machine's /sys; the installed library reads it unchanged.
TEST_F(Library, TheInstalledLibraryReadsAUmockdevRecording)
{
    const std::string wrapper = "umockdev-run -d '" + hwtest::CardTree("rdna2.umockdev") + "' --";
    for (const char* backend : {"NVGPIO_BACKEND=hardware", "NVGPIO_BACKEND=auto"}) {
        ProbeRun run = Probe(kInstalled, Environment({backend, "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"}),
                        wrapper);
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
        // Without the machine's PCI id list the card is named by its ids.
        std::string expected = kRx6800;
        if (!std::filesystem::exists("/usr/share/hwdata/pci.ids") && !std::filesystem::exists("/usr/share/misc/pci.ids"))
            expected.replace(12, 18, "AMD graphics card 1002:73bf");
        EXPECT_EQ(run.Output, expected) << backend;
    }
}

}  // namespace
