// The core temperature over (steered) time and the stability envelope against regulator codes
// and temperature.
#include "BoardFixture.h"

#include <cmath>

namespace nvgpiotest {
namespace {

using ThermalTest = BoardTest;

// Default board: ambient 30 C, 0.06 C per core MHz and 0.02 C per memory MHz at the start
// voltages, time constant 30 s; 400/350 MHz settle at 61 C, 600/550 MHz at 77 C.
TEST_F(ThermalTest, TemperatureFollowsPowerWithItsTimeConstant)
{
    EXPECT_EQ(Temperature(), 61) << "a fresh board has idled at its default clocks";
    ASSERT_EQ(Lib.ClockSet3D(MHz(600), MHz(550), 3), 0);
    EXPECT_EQ(Temperature(), 61) << "no time has passed";
    Advance(30000);
    EXPECT_EQ(Temperature(), std::lround(77 - 16 * std::exp(-1.0)));  // 71
    Advance(270000);
    EXPECT_EQ(Temperature(), 77);
    SetNow(kStartMs + 100000);  // a clock that goes backwards neither heats nor cools
    EXPECT_EQ(Temperature(), 77);

    ASSERT_EQ(Lib.ClockSet3D(MHz(400), MHz(350), 3), 0);
    Advance(30000);
    EXPECT_EQ(Temperature(), std::lround(61 + 16 * std::exp(-1.0)));  // 67
}

TEST_F(ThermalTest, HigherVoltageHeatsMore)
{
    ASSERT_EQ(WriteRegister(0x30, 11), 0);
    Advance(600000);
    // 400 MHz at code 11 instead of 32: power grows with the square of the voltage.
    double ratio = 1.3811 / 1.0607;
    EXPECT_NEAR(Temperature(), 30 + 24 * ratio * ratio + 7, 1);
}

TEST_F(ThermalTest, HeldTemperatureStaysUntilReleased)
{
    ASSERT_EQ(Sim({"set-temp", "50"}).ExitCode, 0);
    ASSERT_EQ(Lib.ClockSet3D(MHz(600), MHz(550), 3), 0);
    Advance(1000000);
    EXPECT_EQ(Temperature(), 50);
    ASSERT_EQ(Sim({"release-temp"}).ExitCode, 0);
    EXPECT_EQ(Temperature(), 50);
    Advance(30000);
    EXPECT_EQ(Temperature(), std::lround(77 - 27 * std::exp(-1.0)));  // 67
}

// 400/350 MHz give a 31 C rise at the fan's reset speed of 60 %; each percent above it removes
// half a percent of the rise, each percent below adds as much.
TEST_F(ThermalTest, FanSpeedSetsTheSteadyTemperature)
{
    struct FanCase {
        uint32_t Percent;
        double SteadyC;
    };
    const FanCase cases[] = {{60, 61}, {100, 30 + 31 * 0.8}, {40, 30 + 31 * 1.1}, {0, 30 + 31 * 1.3}};
    for (const FanCase& c : cases) {
        ASSERT_EQ(Lib.FanSetSpeed(c.Percent), 0);
        Advance(600000);
        EXPECT_EQ(Temperature(), std::lround(c.SteadyC)) << c.Percent << " %";
    }
}

TEST_F(ThermalTest, AutomaticFanGoesBackToTheResetSpeedAndOtherSpeedsAboveAHundredAreRefused)
{
    ASSERT_EQ(Lib.FanSetSpeed(0), 0);
    uint32_t percent = 0;
    ASSERT_EQ(Lib.FanSetSpeed(NVGPIO_FAN_AUTOMATIC), 0);
    ASSERT_EQ(Lib.FanGetSpeed(&percent), 0);
    EXPECT_EQ(percent, 60u) << "the board's own control, not the speed held before";
    EXPECT_EQ(Lib.FanSetSpeed(101), 2);
    EXPECT_EQ(Lib.FanSetSpeed(NVGPIO_FAN_AUTOMATIC - 1), 2);
    ASSERT_EQ(Lib.FanGetSpeed(&percent), 0);
    EXPECT_EQ(percent, 60u);
}

struct EnvelopeCase {
    int CoreCode, MemoryCode;
    double Celsius;
    uint32_t CoreLimit, MemoryLimit;  // highest stable MHz
};

// core: 437 + 2 per code below 32 - 2 per degree above 70; memory: 387 + 2 per code - 1 per degree.
TEST_F(ThermalTest, EnvelopeGrowsWithVoltageAndShrinksAboveTheHotThreshold)
{
    WriteBoard("[Board]\nInternalTest=1\n");
    for (EnvelopeCase c : {EnvelopeCase{32, 32, 61, 437, 387}, EnvelopeCase{11, 12, 61, 479, 427},
                           EnvelopeCase{63, 40, 61, 375, 371}, EnvelopeCase{32, 32, 70, 437, 387},
                           EnvelopeCase{32, 32, 80, 417, 377}, EnvelopeCase{20, 25, 85, 431, 386}}) {
        SCOPED_TRACE(std::to_string(c.CoreCode) + "/" + std::to_string(c.MemoryCode) + " at " +
                     std::to_string(c.Celsius));
        ASSERT_EQ(WriteRegister(0x30, static_cast<uint8_t>(c.CoreCode)), 0);
        ASSERT_EQ(WriteRegister(0x9C, static_cast<uint8_t>(c.MemoryCode)), 0);
        ASSERT_EQ(Sim({"set-temp", std::to_string(c.Celsius)}).ExitCode, 0);
        EXPECT_EQ(Lib.ClockSet3D(MHz(c.CoreLimit), MHz(c.MemoryLimit), 2), 0);
        EXPECT_NE(Lib.ClockSet3D(MHz(c.CoreLimit + 1), MHz(c.MemoryLimit), 2), 0);
        EXPECT_NE(Lib.ClockSet3D(MHz(c.CoreLimit), MHz(c.MemoryLimit + 1), 2), 0);
    }
}

TEST_F(ThermalTest, TrialFailsWhenTheCoreHeatsPastTheEnvelopeDuringIt)
{
    ASSERT_EQ(Sim({"set-temp", "69"}).ExitCode, 0);
    ASSERT_EQ(Lib.ClockSet3D(MHz(437), MHz(387), 0), 0);
    ASSERT_EQ(Sim({"set-temp", "75"}).ExitCode, 0);
    EXPECT_NE(Lib.ClockSet3D(MHz(400), MHz(350), 1), 0);
    EXPECT_EQ(Get3D(), (Pair{MHz(400), MHz(350)}));

    ASSERT_EQ(Sim({"set-temp", "75"}).ExitCode, 0);
    ASSERT_EQ(Lib.ClockSet3D(MHz(437), MHz(387), 0), 0);
    ASSERT_EQ(Sim({"set-temp", "69"}).ExitCode, 0);
    EXPECT_NE(Lib.ClockSet3D(MHz(400), MHz(350), 1), 0) << "unstable at the start of the trial";
}

TEST_F(ThermalTest, AbsentSensorCannotBeRead)
{
    int32_t celsius = 0;
    WriteBoard("[Thermal]\nSensor=0\n");
    EXPECT_NE(Lib.ThermGetTemperature(&celsius), 0);
    WriteBoard("");
    EXPECT_EQ(Lib.ThermGetTemperature(&celsius), 0);
    ASSERT_EQ(Sim({"fail", "SensorAbsent"}).ExitCode, 0);
    EXPECT_NE(Lib.ThermGetTemperature(&celsius), 0);
}

}  // namespace
}  // namespace nvgpiotest
