#include "OperationLog.h"
#include "RealBoardFixture.h"
#include "volbrin/Nvclockunit.h"
#include "volbrin/Nvvoltageunit.h"

namespace {

using Lines = std::vector<std::string>;
constexpr uint32_t MHz = 1'000'000;

TEST_F(RealBoardTest, RegulatorsAnswerByteByByte)
{
    WriteBoard("[Regulators]\nCoreStartCode=40\nMemoryStartCode=45\n");
    NvVoltageControl voltage(Services);
    EXPECT_EQ(Log(), Join({{"nvuI2CInit 1 = 1"}, ReadTransaction(0x30, 40), ReadTransaction(0x9C, 45)}));
    EXPECT_EQ(voltage.StartCoreCode(), 40);
    EXPECT_EQ(voltage.StartMemoryCode(), 45);

    ClearLog();
    EXPECT_TRUE(voltage.ReadRegulators());
    EXPECT_EQ(Log(), Join({ReadTransaction(0x30, 40), ReadTransaction(0x9C, 45)}));
    EXPECT_EQ(voltage.CoreVolts(), VoltsFromCode(Regulator::Core, 40));
    EXPECT_EQ(voltage.MemoryVolts(), VoltsFromCode(Regulator::Memory, 45));
    EXPECT_TRUE(Dialogs.Calls().empty());
    EXPECT_TRUE(Debugger.str().empty());
}

TEST_F(RealBoardTest, WritesAreClampedAndReadBack)
{
    struct Case {
        Regulator Which;
        int32_t Asked;
        int Written;
    };
    const Case cases[] = {
        {Regulator::Core, 5, 11}, {Regulator::Core, 70, 63}, {Regulator::Memory, 11, 12},
        {Regulator::Memory, 70, 63}, {Regulator::Core, 25, 25},
    };
    WriteBoard("[Regulators]\nCoreStartCode=32\nMemoryStartCode=32\n");
    NvVoltageControl voltage(Services);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Asked));
        const bool core = c.Which == Regulator::Core;
        const int coreBefore = voltage.CoreCode(), memoryBefore = voltage.MemoryCode();
        ClearLog();
        if (core)
            voltage.SetCoreCode(c.Asked);
        else
            voltage.SetMemoryCode(c.Asked);
        const int address = core ? 0x30 : 0x9C;
        EXPECT_EQ(Log(), Join({WriteTransaction(address, c.Written), ReadTransaction(address, c.Written),
                               ReadTransaction(0x30, core ? c.Written : coreBefore),
                               ReadTransaction(0x9C, core ? memoryBefore : c.Written)}));
        EXPECT_EQ(core ? voltage.CoreCode() : voltage.MemoryCode(), c.Written);
        EXPECT_EQ(core ? voltage.CoreVolts() : voltage.MemoryVolts(), VoltsFromCode(c.Which, c.Written));
    }
    EXPECT_TRUE(Dialogs.Calls().empty());
}

TEST_F(RealBoardTest, AbsentRegulatorsDoNotAcknowledge)
{
    WriteBoard("[Regulators]\nPresent=0\n");
    NvVoltageControl voltage(Services);
    EXPECT_EQ(voltage.StartCoreCode(), 0);
    EXPECT_EQ(voltage.StartMemoryCode(), 0);

    ClearLog();
    EXPECT_FALSE(voltage.ReadRegulators());
    EXPECT_EQ(Log(), (Lines{Access(1, 0, 0x40, 0, 0), Access(3, 0x30, 0x45, 1, 0x30), Access(2, 0, 0, 0, 0)}));
    EXPECT_TRUE(Dialogs.Calls().empty());

    ClearLog();
    voltage.SetCoreCode(20);
    EXPECT_EQ(Dialogs.Texts(), (Lines{" Write Error !", "read error"}));
    EXPECT_EQ(voltage.CoreCode(), 20);
    EXPECT_EQ(Log(), (Lines{Access(1, 0, 0x40, 0, 0), Access(3, 0x30, 0x45, 1, 0x30), Access(2, 0, 0, 0, 0),
                            Access(1, 0, 0x40, 0, 0), Access(3, 0x30, 0x45, 1, 0x30), Access(2, 0, 0, 0, 0)}));
}

TEST_F(RealBoardTest, BusThatCannotBeOpened)
{
    WriteBoard("[Faults]\nnvuI2CAccess32=5\n");
    NvVoltageControl voltage(Services);
    EXPECT_FALSE(voltage.ReadRegulators());
    voltage.SetMemoryCode(30);
    EXPECT_EQ(Dialogs.Texts(), (Lines{" Write Error !", "read error"}));
    Lines log = Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "nvuI2CInit 1 = 1");
    log.erase(log.begin());
    EXPECT_EQ(log, Lines(5, Access(1, 0, 0x40, 5, 0))) << "every transaction ends at its open";
}

TEST_F(RealBoardTest, BusThatCannotBePrepared)
{
    WriteBoard("[Faults]\nInitFails=1\n");
    NvVoltageControl voltage(Services);
    EXPECT_EQ(Debugger.str(), "unable to initialize nvgpio\n");
    EXPECT_FALSE(voltage.ReadRegulators());
    EXPECT_EQ(Log(), Lines{"nvuI2CInit 1 = 0"});
}

TEST_F(RealBoardTest, ClockTestsAndSetsOnTheBoard)
{
    WriteBoard("[Board]\nCoreDefaultMHz=400\nMemoryDefaultMHz=350\n"
               "[Stability]\nCoreStableMHz=437\nMemoryStableMHz=387\n");
    NvClockControl clock(Services);
    EXPECT_EQ(clock.Clock3DLimits().CoreClockDefault, 400 * MHz);
    EXPECT_EQ(clock.Clock3DLimits().MemoryClockDefault, 350 * MHz);
    ClearLog();

    EXPECT_TRUE(clock.TestClocks(437 * MHz, 387 * MHz));
    EXPECT_FALSE(clock.TestClocks(450 * MHz, 387 * MHz));
    EXPECT_EQ(clock.SetClocks3D(437 * MHz, 387 * MHz), 0);
    clock.ReadClocks3D();
    EXPECT_EQ(clock.CoreClock3D(), 437 * MHz);
    EXPECT_EQ(clock.MemoryClock3D(), 387 * MHz);
    EXPECT_EQ(Log(), (Lines{
                         "nvuClock3DInternalTestExists = 0",
                         "nvuClockGet3D = 0 400000000 350000000",
                         "nvuClockSet3D 437000000 387000000 0 = 0",
                         "nvuClockSet3D 400000000 350000000 1 = 0",
                         "nvuClock3DInternalTestExists = 0",
                         "nvuClockGet3D = 0 400000000 350000000",
                         "nvuClockSet3D 450000000 387000000 0 = 0",
                         "nvuClockSet3D 400000000 350000000 1 = 1",
                         "nvuClockGet3D = 0 400000000 350000000",
                         "nvuClockSet3D 437000000 387000000 3 = 0",
                         "nvuClockGet3D = 0 437000000 387000000",
                     }));
    EXPECT_EQ(Clock.RecordedSleeps().size(), 2u);
    EXPECT_TRUE(Dialogs.Texts().empty());
}

TEST_F(RealBoardTest, MissingSensorGivesNoTemperature)
{
    WriteBoard("[Thermal]\nSensor=0\n");
    NvClockControl clock(Services);
    EXPECT_FALSE(clock.ReadTemperature());
    EXPECT_EQ(clock.Temperature(), 0);
    EXPECT_NE(clock.LastStatus(), 0);
}

}  // namespace
