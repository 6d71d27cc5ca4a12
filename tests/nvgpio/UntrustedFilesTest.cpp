// The board file, the state file and NVGPIO_NOW_MS come from outside the library: a value out of
// its range must neither crash a call nor read back as a wrapped number.
#include "BoardFixture.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace nvgpiotest {
namespace {

using testing::HasSubstr;

class UntrustedFilesTest : public BoardTest {
protected:
    void WriteState(const std::string& text)
    {
        std::filesystem::create_directories(Path("state"));
        std::ofstream(Path("state/state.ini"), std::ios::binary | std::ios::trunc) << text;
    }
};

// A refused value names its key, and the built-in value takes its place.
TEST_F(UntrustedFilesTest, BoardFileValueOutOfRangeIsRefusedAndTheBuiltInValueUsed)
{
    WriteBoard("[Board]\nCoreDefaultMHz=99999\nCoreMaxMHz=650\n[Display]\nRefreshHz=3000000\n"
               "[Regulators]\nCoreStartCode=-1\n[Thermal]\nTimeConstantS=abc\n[Faults]\nnvuNoSuchCall=2\n");
    ProgramRun shown = Sim({"show"});
    EXPECT_EQ(shown.ExitCode, 0) << shown.Output;
    for (const char* refused : {"[Board] CoreDefaultMHz=99999 is outside 1 to 4294",
                                "[Display] RefreshHz=3000000 is outside 1 to 1000",
                                "[Regulators] CoreStartCode=-1 is outside 0 to 63",
                                "[Thermal] TimeConstantS=abc is not a number",
                                "[Faults] nvuNoSuchCall=2 names no entry point"})
        EXPECT_THAT(shown.Output, HasSubstr(refused));
    EXPECT_THAT(shown.Output, HasSubstr("the built-in value is used"));
    EXPECT_THAT(shown.Output, HasSubstr("3D limits: core default 400 MHz, max 650 MHz"));
    EXPECT_THAT(shown.Output, HasSubstr("Core regulator: code 32,"));

    uint32_t line = 99999;
    ASSERT_EQ(Lib.DispGetCurrentScanline(&line), 0);  // a frame of 0 µs divided by zero here
    EXPECT_LT(line, 806u);
}

TEST_F(UntrustedFilesTest, StateValueOutOfRangeMakesTheBoardUnusableUntilReset)
{
    const std::string sound = "[Clocks]\nCore3D=400000000\nMemory3D=350000000\n[Thermal]\nTemperatureC=61\n"
                              "UpdatedMs=1765600000000\n";
    const std::pair<std::string, std::string> cases[] = {
        {"[Clocks]\nCore3D=99999999999\n", "[Clocks] Core3D=99999999999 is outside 1000000 to 4294967295"},
        {"[Clocks]\nCore3D=-1\n", "[Clocks] Core3D=-1 is outside"},
        {"[Clocks]\nCore3D=0\n", "[Clocks] Core3D=0 is outside 1000000 to"},
        {"[Clocks]\nMemory2D=999999\n", "[Clocks] Memory2D=999999 is outside 1000000 to"},
        {"[Clocks]\nMemory3D=0x10\n", "[Clocks] Memory3D=0x10 is not a whole number"},
        {"[Regulators]\nCoreCode=0x1F\n", "[Regulators] CoreCode=0x1F is not a whole number"},
        {"[Clocks]\nTrial3D=2\n", "[Clocks] Trial3D=2 is outside 0 to 1"},
        {"[Thermal]\nUpdatedMs=-9223372036854775808\n", "[Thermal] UpdatedMs=-9223372036854775808 is outside"},
        {"[Thermal]\nHeldC=1e300\n", "[Thermal] HeldC=1e300 is outside"},
        {"[Thermal]\nTemperatureC=nan\n", "[Thermal] TemperatureC=nan is not a number"},
        {"[Regulators]\nCoreCode=64\n", "[Regulators] CoreCode=64 is outside 0 to 63"},
        {"[Regulators]\nMemoryWritten=30,x\n", "[Regulators] MemoryWritten=30,x holds an entry"},
        {"[Fan]\nPercent=101\n", "[Fan] Percent=101 is outside 0 to 100"},
        {"[Faults]\nnvuClockGet3D=4294967296\n", "[Faults] nvuClockGet3D=4294967296 is outside"},
    };
    for (const auto& [bad, named] : cases) {
        SCOPED_TRACE(bad);
        WriteState(sound + bad);  // a key given twice: the last one counts
        uint32_t core = 1, memory = 1;
        EXPECT_EQ(Lib.ClockGet3D(&core, &memory), 6);
        int32_t celsius = 0;
        EXPECT_EQ(Lib.ThermGetTemperature(&celsius), 6);
        ProgramRun shown = Sim({"show"});
        EXPECT_EQ(shown.ExitCode, 1);
        EXPECT_THAT(shown.Output, HasSubstr(named));
        EXPECT_THAT(shown.Output, HasSubstr("nvgpio-sim reset"));
        ASSERT_EQ(Sim({"reset"}).ExitCode, 0);
        EXPECT_EQ(Get3D(), (Pair{MHz(400), MHz(350)}));
    }
}

// A maximum below its default is raised to the default, and the change is said like any other.
TEST_F(UntrustedFilesTest, BoardFileMaximumBelowItsDefaultIsRaisedAndSaid)
{
    WriteBoard("[Board]\nCoreMaxMHz=300\nMemoryDefaultMHz=380\nMemoryMaxMHz=360\n");
    ProgramRun shown = Sim({"show"});
    EXPECT_EQ(shown.ExitCode, 0) << shown.Output;
    EXPECT_THAT(shown.Output, HasSubstr("[Board] CoreMaxMHz=300 is below CoreDefaultMHz=400; the maximum is raised to 400"));
    EXPECT_THAT(shown.Output, HasSubstr("[Board] MemoryMaxMHz=360 is below MemoryDefaultMHz=380; the maximum is raised to 380"));
    EXPECT_THAT(shown.Output, HasSubstr("3D limits: core default 400 MHz, max 400 MHz"));
}

TEST_F(UntrustedFilesTest, SetTempRefusesWhatNoSensorReads)
{
    EXPECT_EQ(Sim({"set-temp", "1e300"}).ExitCode, 2);
    EXPECT_EQ(Sim({"set-temp", "-300"}).ExitCode, 2);
    EXPECT_EQ(Sim({"set-temp", "95"}).ExitCode, 0);
    EXPECT_EQ(Temperature(), 95);
}

TEST_F(UntrustedFilesTest, NowOutsideTheCalendarIsRefusedForTheSystemClock)
{
    WriteBoard("[Display]\nRefreshHz=60\nTotalLines=806\n");
    ::setenv("NVGPIO_NOW_MS", "-1", 1);
    uint32_t line = 99999;
    ASSERT_EQ(Lib.DispGetCurrentScanline(&line), 0);
    EXPECT_LT(line, 806u);
    ::setenv("NVGPIO_NOW_MS", "9223372036854775807", 1);
    ASSERT_EQ(Lib.DispGetCurrentScanline(&line), 0);
    EXPECT_LT(line, 806u);
    EXPECT_THAT(Sim({"show"}).Output, HasSubstr("NVGPIO_NOW_MS=9223372036854775807 is not a whole number from 0"));
}

// Opening a FIFO blocks until a writer comes; the board lock would be held all that time.
TEST_F(UntrustedFilesTest, StateOrBoardFileThatIsNoRegularFileNeverBlocks)
{
    std::filesystem::create_directories(Path("state"));
    std::filesystem::remove(Path("state/state.ini"));
    ASSERT_EQ(::mkfifo(Path("state/state.ini").c_str(), 0600), 0);
    uint32_t core = 1, memory = 1;
    EXPECT_EQ(Lib.ClockGet3D(&core, &memory), 6);
    ProgramRun shown = Sim({"show"});
    EXPECT_EQ(shown.ExitCode, 1);
    EXPECT_THAT(shown.Output, HasSubstr("it is not a regular file"));
    ASSERT_EQ(Sim({"reset"}).ExitCode, 0) << "reset puts a state file in its place";
    EXPECT_EQ(Get3D(), (Pair{MHz(400), MHz(350)}));

    std::filesystem::remove(Path("board.ini"));
    ASSERT_EQ(::mkfifo(Path("board.ini").c_str(), 0600), 0);
    EXPECT_EQ(Get3D(), (Pair{MHz(400), MHz(350)})) << "the built-in board";
    EXPECT_THAT(Sim({"show"}).Output, HasSubstr("the board file " + Path("board.ini") + " cannot be read"));
}

}  // namespace
}  // namespace nvgpiotest
