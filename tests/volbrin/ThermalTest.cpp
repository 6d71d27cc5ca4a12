#include "ModesFixture.h"
#include "volbrin/Dtmmodethread.h"

namespace {

// The DTM example: default 400 MHz, fuzzy table 450/360 MHz, Limit 100, Gap 80, Bottom 75.
class ThermalTest : public ModesTest {
protected:
    void StartDTM(int limit = 100, int gap = 80, int bottom = 75)
    {
        WriteSettings("[Fuzzy]\nGPUClock=450\nMEMClock=360\n");
        Start(StableBoard);
        Thread = std::make_unique<TDTMModeThread>(*Ops, Clock);
        Thread->ReadTable();
        Model.Change([&](PanelState& s) {
            s.DTM.Enabled = true;
            s.DTM.DTMiLed = true;
            s.DTM.Edits = {100, limit, gap, bottom};
        });
    }
    void TearDown() override
    {
        Thread.reset();
        ModesTest::TearDown();
    }
    // One step at `celsius` from the fuzzy pair 450/360 MHz.
    std::pair<uint32_t, uint32_t> StepAt(int celsius)
    {
        {
            BoardGuard guard(Board);
            Ops->ClockControl->SetClocks3D(450 * MHz, 360 * MHz);
        }
        Model.Change([&](PanelState& s) { s.Main.GPUTemperature = celsius; });
        Thread->DTMStep();
        return BoardMHz();
    }

    std::unique_ptr<TDTMModeThread> Thread;
};

TEST_F(ThermalTest, TheThreadStartReadsTheTableOnce)
{
    StartDTM();
    EXPECT_EQ(Thread->FuzzyCoreMHz, 450);
    EXPECT_EQ(Thread->CoreHalfHeadroom, 25);
    EXPECT_EQ(Thread->MemoryHalfHeadroom, 5);
    EXPECT_EQ(Ini().ReadString("Active", "ActiveMode", ""), "Fuzzy");
}

TEST_F(ThermalTest, DTMThrottlesByBand)
{
    StartDTM();
    struct Case {
        int Celsius;
        uint32_t Core, Memory;
    };
    const Case cases[] = {
        {78, 435, 357},   // lower band: 450 − (25 / 5) × 3
        {90, 415, 355},   // upper band: 450 − 25 − (25 / 20) × 10
        {80, 450, 360},   // at the Gap: nothing
        {100, 450, 360},  // at the Limit: nothing
        {101, 400, 350},  // above the Limit: Default mode
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Celsius);
        EXPECT_EQ(StepAt(c.Celsius), std::make_pair(c.Core, c.Memory));
    }
    // At the Bottom the fuzzy stepping brings the clocks back up, 5 MHz a step.
    {
        BoardGuard guard(Board);
        Ops->ClockControl->SetClocks3D(400 * MHz, 350 * MHz);
    }
    Model.Change([](PanelState& s) { s.Main.GPUTemperature = 75; });
    Thread->DTMStep();
    EXPECT_EQ(BoardMHz(), std::make_pair(405u, 351u));
    EXPECT_EQ(SafetyCounts(), "OutOfRangeCodes=0;WrappedClocks=0;");
}

TEST_F(ThermalTest, ProtectFallsToSavingOnlyAboveItsLimit)
{
    StartDTM();
    Model.Change([](PanelState& s) {
        s.DTM.DTMiLed = false;
        s.DTM.ProtectiLed = true;
    });
    EXPECT_EQ(StepAt(100), std::make_pair(450u, 360u));
    EXPECT_EQ(StepAt(101), std::make_pair(400u, 350u));
}

TEST_F(ThermalTest, GapEqualToBottomHasNoLowerBand)
{
    StartDTM(100, 80, 80);
    EXPECT_EQ(StepAt(90), std::make_pair(415u, 355u));
    // At the Bottom (= Gap) a fuzzy step: from 450 the table is reached, nothing moves.
    EXPECT_EQ(StepAt(80), std::make_pair(450u, 360u));
}

TEST_F(ThermalTest, NothingHappensWhileTheModePanelIsActive)
{
    StartDTM();
    Model.Change([](PanelState& s) { s.DTM.Enabled = false; });
    for (int celsius : {78, 90, 101})
        EXPECT_EQ(StepAt(celsius), std::make_pair(450u, 360u));
}

TEST_F(ThermalTest, UpdateTemperatureWritesTheReadout)
{
    Start("[Thermal]\nAmbientC=57\nCoreHeatCPerMHz=0\nMemoryHeatCPerMHz=0\n");
    Model.Change([](PanelState& s) { s.Main.HasThermalSensor = true; });
    Ops->UpdateTemperature();
    EXPECT_EQ(Model.Read().DTM.GPUTempLab, "57   C");
    EXPECT_EQ(Model.Read().Main.GPUTemperature, 57);
}

}  // namespace
