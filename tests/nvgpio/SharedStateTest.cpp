// One board for every process: persistence, processes and threads at once, fault injection,
// the call log, the companion command and where the board file is found.
#include "BoardFixture.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <unistd.h>

namespace nvgpiotest {
namespace {

using SharedStateTest = BoardTest;

std::string Dist() { return GVK_DIST_DIR "/nvgpio.so"; }

TEST_F(SharedStateTest, AnotherProcessSeesTheSameBoard)
{
    ASSERT_EQ(Lib.ClockSet3D(MHz(450), MHz(360), 3), 0);
    ProgramRun read = RunProgram({ClientPath(), Dist(), "get3d"});
    EXPECT_EQ(read.Output, "0 450000000 360000000\n");

    ProgramRun set = RunProgram({ClientPath(), Dist(), "set3d", "420000000", "370000000", "3"});
    EXPECT_EQ(set.Output, "0\n");
    EXPECT_EQ(Get3D(), (Pair{MHz(420), MHz(370)}));

    // A trial started here is ended from another process: the trial belongs to the board.
    ASSERT_EQ(Lib.ClockSet3D(MHz(440), MHz(370), 0), 0);
    EXPECT_EQ(RunProgram({ClientPath(), Dist(), "set3d", "420000000", "370000000", "1"}).Output, "1\n");

    ASSERT_EQ(Sim({"reset"}).ExitCode, 0);
    EXPECT_EQ(Get3D(), (Pair{MHz(400), MHz(350)}));
}

TEST_F(SharedStateTest, ProcessesAndThreadsAtOnceLoseNoUpdate)
{
    constexpr int kRounds = 60;
    std::filesystem::remove(Path("calls.log"));
    int first = StartProgram({ClientPath(), Dist(), "stress", std::to_string(kRounds), "0"});
    int second = StartProgram({ClientPath(), Dist(), "stress", std::to_string(kRounds), "7"});
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    std::vector<std::jthread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kRounds; ++i) EXPECT_EQ(WriteRegister(0x30, static_cast<uint8_t>(11 + t)), 0);
        });
    }
    // The companion works on the board meanwhile, under the same lock.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Sim({"show"}).ExitCode, 0);
    threads.clear();
    EXPECT_EQ(WaitProgram(first), 0);
    EXPECT_EQ(WaitProgram(second), 0);

    ProgramRun show = Sim({"show"});
    EXPECT_NE(show.Output.find(", " + std::to_string(4 * kRounds) + " writes"), std::string::npos) << show.Output;

    // Every call is one whole line: 7 per client round and its bus preparation, 5 per thread round.
    std::regex line(R"(\d+ \d+ nvu\w+( -?\d+)* = -?\d+( -?\d+)*)");
    auto lines = ReadLines(Path("calls.log"));
    EXPECT_EQ(lines.size(), std::size_t(2 * (kRounds * 7 + 1) + 2 * kRounds * 5));
    for (const auto& text : lines) ASSERT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(SharedStateTest, CallLogLines)
{
    std::filesystem::remove(Path("calls.log"));
    SetNow(1765600000123);
    WriteBoard("[Board]\nInternalTest=1\n");
    std::string pid = std::to_string(::getpid());
    uint32_t core = 0, memory = 0, v[6] = {};
    int32_t celsius = 0;
    Lib.ClockInit(0);
    Lib.ClockSet3D(MHz(440), MHz(390), 2);
    Lib.ClockGet3D(&core, &memory);
    Lib.ClockGet3DLimits(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    Lib.ThermGetTemperature(&celsius);
    Lib.ClockGet3D(nullptr, &memory);
    uint32_t bus = 0;
    uint16_t data = 0;
    Lib.I2CAccess32(&bus, 1, &data, 0x40);
    data = 0x30;
    Lib.I2CAccess32(&bus, 3, &data, 0x45);
    data = 0;
    Lib.I2CAccess32(&bus, 3, &data, 0x44);
    data = 0x31;
    Lib.I2CAccess32(&bus, 3, &data, 0x45);
    data = 0;
    Lib.I2CAccess32(&bus, 4, &data, 0x42);
    Lib.I2CAccess32(&bus, 2, &data, 0);
    Lib.ClockUnInit();

    std::string p = "1765600000123 " + pid + " ";
    std::vector<std::string> expected = {
        p + "nvuClockInit 0 = 0",
        p + "nvuClockSet3D 440000000 390000000 2 = 1",
        p + "nvuClockGet3D = 0 400000000 350000000",
        p + "nvuClockGet3DLimits = 0 400000000 275000000 600000000 350000000 350000000 550000000",
        p + "nvuThermGetTemperature = 0 61",
        p + "nvuClockGet3D = 2",
        p + "nvuI2CAccess32 1 0 64 = 0 0",
        p + "nvuI2CAccess32 3 48 69 = 0 48",
        p + "nvuI2CAccess32 3 0 68 = 0 0",
        p + "nvuI2CAccess32 3 49 69 = 0 49",
        p + "nvuI2CAccess32 4 0 66 = 0 32",
        p + "nvuI2CAccess32 2 32 0 = 0 32",
        p + "nvuClockUnInit = 0",
    };
    EXPECT_EQ(ReadLines(Path("calls.log")), expected);
}

TEST_F(SharedStateTest, FaultsFromTheBoardFileAndTheCompanion)
{
    WriteBoard("[Faults]\nnvuClockGet3D=7\nInitFails=5\n");
    uint32_t core = 0, memory = 0;
    EXPECT_EQ(Lib.ClockGet3D(&core, &memory), 7);
    EXPECT_EQ(Lib.ClockInit(0), 5);
    EXPECT_EQ(Lib.I2CInit(1), 0);

    ASSERT_EQ(Sim({"fail", "nvuClockSet3D", "9"}).ExitCode, 0);
    ASSERT_EQ(Sim({"fail", "nvuClockGet3D", "0"}).ExitCode, 0);  // masks the board file's fault
    EXPECT_EQ(Lib.ClockSet3D(MHz(410), MHz(350), 3), 9);
    EXPECT_EQ(Get3D(), (Pair{MHz(400), MHz(350)})) << "a failing call does nothing";
    EXPECT_NE(Sim({"show"}).Output.find("Faults: InitFails=5 nvuClockSet3D=9\n"), std::string::npos);

    ASSERT_EQ(Sim({"clear-faults"}).ExitCode, 0);
    EXPECT_EQ(Lib.ClockSet3D(MHz(410), MHz(350), 3), 0);
    EXPECT_EQ(Lib.ClockGet3D(&core, &memory), 7) << "the board file's faults describe the board";

    WriteBoard("");
    ASSERT_EQ(Sim({"fail", "nvuI2CInit"}).ExitCode, 0);
    EXPECT_EQ(Lib.I2CInit(1), 0);
    EXPECT_EQ(Lib.ClockInit(0), 0);
    EXPECT_EQ(Lib.ClockUnInit(), 0);
    ASSERT_EQ(Sim({"reset"}).ExitCode, 0);
    EXPECT_EQ(Lib.I2CInit(1), 1);
}

TEST_F(SharedStateTest, CompanionShowsAndRefusesNonsense)
{
    ASSERT_EQ(Lib.ClockSet3D(MHz(420), MHz(360), 3), 0);
    ASSERT_EQ(Sim({"set-temp", "80"}).ExitCode, 0);
    ASSERT_EQ(Sim({"fail", "nvuclockget3d", "7"}).ExitCode, 0);
    ProgramRun show = Sim({"show"});
    ASSERT_EQ(show.ExitCode, 0);
    for (const char* expected :
         {"Board: ", "State: ", "Device: PCI\\VEN_10DE&DEV_0040\n", "3D clocks: core 420 MHz, memory 360 MHz\n",
          "3D limits: core default 400 MHz, max 600 MHz", "Core regulator: code 32, 1.061 V, 0 writes\n",
          "Memory regulator: code 32, 1.811 V, 0 writes\n", "Temperature: 80 C (held)\n",
          "Stable up to: core 417 MHz, memory 377 MHz\n", "Faults: nvuClockGet3D=7\n"})
        EXPECT_NE(show.Output.find(expected), std::string::npos) << expected << "\n" << show.Output;
    EXPECT_NE(show.Output.find("State: " + Path("state/state.ini") + "\n"), std::string::npos);

    for (std::vector<std::string> bad : {std::vector<std::string>{}, {"fail", "nvuNothing"}, {"set-temp", "warm"},
                                         {"fail", "nvuClockGet3D", "x"}, {"show", "extra"}, {"launch"}}) {
        ProgramRun run = Sim(bad);
        EXPECT_EQ(run.ExitCode, 2);
        EXPECT_NE(run.Output.find("usage: nvgpio-sim"), std::string::npos);
    }
    ::setenv("NVGPIO_STATE", "/proc/nvgpio-denied/state.ini", 1);
    EXPECT_EQ(Sim({"show"}).ExitCode, 1);
    uint32_t core = 0, memory = 0;
    EXPECT_NE(Lib.ClockGet3D(&core, &memory), 0) << "no usable state file, no board";
    EXPECT_EQ(Lib.Clock3DInternalTestExists(), 0);
}

TEST_F(SharedStateTest, BoardFileBesideTheLibraryUnlessNamed)
{
    std::string folder = Path("lib");
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(Dist(), folder + "/nvgpio.so");
    ::unsetenv("NVGPIO_BOARD");
    EXPECT_EQ(RunProgram({ClientPath(), folder + "/nvgpio.so", "limits"}).Output,
              "0 400000000 275000000 600000000 350000000 350000000 550000000\n")
        << "no board file anywhere: the built-in board";

    std::ofstream(folder + "/nvgpio-board.ini") << "[Board]\nCoreDefaultMHz=500\nCoreMaxMHz=700\n";
    EXPECT_EQ(RunProgram({ClientPath(), folder + "/nvgpio.so", "limits"}).Output,
              "0 500000000 275000000 700000000 350000000 350000000 550000000\n");

    ::setenv("NVGPIO_BOARD", Path("board.ini").c_str(), 1);
    WriteBoard("[Board]\nCoreDefaultMHz=450\n");
    EXPECT_EQ(RunProgram({ClientPath(), folder + "/nvgpio.so", "limits"}).Output,
              "0 450000000 275000000 600000000 350000000 350000000 550000000\n");
}

TEST(StateLocation, XdgStateHomeElseHome)
{
    char folder[] = "/tmp/nvgpio-xdg-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    std::string root = folder;
    ::unsetenv("NVGPIO_STATE");
    ::setenv("NVGPIO_BOARD", (root + "/none.ini").c_str(), 1);
    std::string home = ::getenv("HOME") ? ::getenv("HOME") : "";
    ::setenv("XDG_STATE_HOME", (root + "/xdg").c_str(), 1);
    EXPECT_EQ(RunProgram({SimPath(), "reset"}).ExitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(root + "/xdg/nvgpio/state.ini"));

    ::setenv("XDG_STATE_HOME", "relative/ignored", 1);
    ::setenv("HOME", (root + "/home").c_str(), 1);
    EXPECT_EQ(RunProgram({SimPath(), "reset"}).ExitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(root + "/home/.local/state/nvgpio/state.ini"));
    EXPECT_FALSE(std::filesystem::exists("relative/ignored"));

    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("NVGPIO_BOARD");
    ::setenv("HOME", home.c_str(), 1);
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace nvgpiotest
