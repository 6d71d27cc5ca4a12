#include "ModesFixture.h"

#include <QString>

#include <algorithm>
#include <functional>

namespace {

// Where the first regulator write and the first clock apply fall in the call log.
struct Order {
    size_t FirstWrite = SIZE_MAX;
    size_t FirstApply = SIZE_MAX;
};

Order OrderIn(const std::vector<std::string>& log)
{
    Order order;
    for (size_t i = 0; i < log.size(); ++i) {
        if (order.FirstWrite == SIZE_MAX && log[i].find(" 70 = ") != std::string::npos &&
            log[i].rfind("nvuI2CAccess32 3 ", 0) == 0)
            order.FirstWrite = i;
        if (order.FirstApply == SIZE_MAX && log[i].rfind("nvuClockSet3D ", 0) == 0 &&
            log[i].find(" 3 = ") != std::string::npos)
            order.FirstApply = i;
    }
    return order;
}

TEST_F(ModesTest, ClocksAndVoltagesGoInTheOrderOfTheDirection)
{
    struct Case {
        const char* Mode;
        uint32_t StartCore;
        bool ClocksFirst;
    };
    // Saving lowers the clocks before the voltages; Default raises them after the voltages are
    // set, and sets the voltages first when the clocks come down or stay.
    const Case cases[] = {
        {"Saving", 450, true}, {"Saving", 400, false}, {"Default", 450, false},
        {"Default", 400, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Mode) + " from " + std::to_string(c.StartCore));
        Start(StableBoard);
        {
            BoardGuard guard(Board);
            Ops->ClockControl->SetClocks3D(c.StartCore * MHz, 360 * MHz);
        }
        ClearLog();
        if (std::string(c.Mode) == "Saving")
            Ops->ApplySavingMode();
        else
            Ops->ApplyDefaultMode();
        const Order order = OrderIn(Log());
        ASSERT_NE(order.FirstWrite, SIZE_MAX);
        ASSERT_NE(order.FirstApply, SIZE_MAX);
        EXPECT_EQ(order.FirstApply < order.FirstWrite, c.ClocksFirst);
        EXPECT_EQ(BoardMHz(), std::make_pair(400u, 350u));
        Ops.reset();
    }
}

TEST_F(ModesTest, SavingWithStoredZerosUsesCodes63And50)
{
    WriteSettings("[Save]\nGPUVoltage=0\nMEMVoltage=0\n");
    Start(StableBoard);
    Ops->iLedSaveClick();
    EXPECT_EQ(BoardCodes(), std::make_pair(63, 50));
    const PanelState s = Model.Read();
    EXPECT_EQ(QString::number(s.Main.iAnalogGPUVoltage, 'f', 3).toStdString(), "0.977");
    EXPECT_EQ(QString::number(s.Main.iAnalogMEMVoltage, 'f', 3).toStdString(), "1.750");
    EXPECT_TRUE(s.Mode.iLedSave);
    EXPECT_FALSE(s.Mode.iLedDef || s.Mode.iLedFuzzy || s.Mode.iLedUser);
    EXPECT_FALSE(s.Mode.Slider(SliderId::GPUVoltageider).Enabled);
    EXPECT_EQ(Ini().ReadString("Active", "ActiveMode", ""), "Saving");
}

// A Saving code above 63 is the lowest voltage, as the write clamps it, not the Default code.
TEST_F(ModesTest, SavingCodeAbove63IsClampedTo63)
{
    WriteSettings("[Default]\nGPUVoltage=30\nMEMVoltage=33\n[Save]\nGPUVoltage=40\nMEMVoltage=70\n");
    Start(StableBoard);
    Ops->iLedSaveClick();
    EXPECT_EQ(BoardCodes(), std::make_pair(40, 63)) << "the memory regulator got the Default code";
    EXPECT_EQ(Model.Read().Mode.Slider(SliderId::MEMVoltageider).Position, 0);
}

TEST_F(ModesTest, ResetInUserModeKeepsTheSelection)
{
    WriteSettings("[Default]\nGPUVoltage=30\nMEMVoltage=33\n");
    Start(StableBoard);
    Ops->iLedUserClick();
    {
        BoardGuard guard(Board);
        Ops->ClockControl->SetClocks3D(430 * MHz, 370 * MHz);
    }
    Ops->DefImgClick();
    EXPECT_EQ(BoardMHz(), std::make_pair(400u, 350u));
    EXPECT_EQ(BoardCodes(), std::make_pair(30, 33));
    const PanelState s = Model.Read();
    EXPECT_TRUE(s.Mode.iLedUser);
    EXPECT_TRUE(s.Mode.Slider(SliderId::GPUClkider).Enabled);
    EXPECT_EQ(Ini().ReadString("Active", "ActiveMode", ""), "User");
}

TEST_F(ModesTest, UserApplyOnADoubledBoard)
{
    struct Case {
        uint32_t CoreMHz;
        bool Passes;
    };
    for (const Case c : {Case{420, true}, Case{500, false}}) {
        SCOPED_TRACE(c.CoreMHz);
        WriteSettings("[Default]\nGPUVoltage=32\nMEMVoltage=32\n");
        Start("[Stability]\nCoreStableMHz=437\nMemoryStableMHz=550\n", true);
        Ops->iLedUserClick();
        Model.Change([&](PanelState& s) {
            SetSliderPosition(s, SliderId::GPUClkider, c.CoreMHz);
            SetSliderPosition(s, SliderId::MEMClkider, 740);  // shown doubled: 370 MHz
            SetSliderPosition(s, SliderId::GPUVoltageider, 63 - 30);
        });
        EXPECT_EQ(Model.Read().Main.MEMClkLab, "740");
        Ops->TestUserMode();
        EXPECT_FALSE(Model.Read().Main.MemoryClockDoubled);
        common::IniFile ini = Ini();
        const auto texts = Dialogs.Texts();
        if (c.Passes) {
            EXPECT_EQ(BoardMHz(), std::make_pair(420u, 370u));
            EXPECT_EQ(ini.ReadString("UserMode", "GPUClock", "?"), "420");
            EXPECT_EQ(ini.ReadString("UserMode", "MEMClock", "?"), "370");
            EXPECT_EQ(ini.ReadFloat("UserMode", "GPUVoltage", 0), 30);
            EXPECT_EQ(texts, std::vector<std::string>{" Test GPU and Memory PASS !"});
        } else {
            EXPECT_EQ(BoardMHz(), std::make_pair(400u, 350u));
            EXPECT_EQ(ini.ReadString("UserMode", "GPUClock", "?"), "");
            EXPECT_EQ(ini.ReadString("UserMode", "MEMClock", "?"), "");
            EXPECT_EQ(ini.ReadFloat("UserMode", "GPUVoltage", 0), 25);
            EXPECT_EQ(ini.ReadFloat("UserMode", "MEMVoltage", 0), 32);
            EXPECT_EQ(texts, std::vector<std::string>{"!! Test GPU and memory Fail !! "});
            EXPECT_EQ(Dialogs.Calls()[0].Icon, platform::MessageIcon::Error);
            EXPECT_EQ(BoardCodes(), std::make_pair(32, 32));
        }
        Dialogs.Clear();
        Ops.reset();
    }
}

// Whatever sets the memory clock, both memory captions and the memory slider show the board's
// clock in one unit: twice over while the display is doubled, as it is otherwise.
TEST_F(ModesTest, EveryMemoryReadoutIsInTheDisplaysUnit)
{
    struct Step {
        const char* Name;
        std::function<void(TModeOperations&)> Run;
        uint32_t BoardMemoryMHz;
    };
    const Step steps[] = {
        {"throttled", [](TModeOperations& ops) { ops.ApplyThrottledClocks(430 * MHz, 360 * MHz); }, 360},
        {"Default", [](TModeOperations& ops) { ops.ApplyDefaultMode(); }, 350},
        {"fuzzy step", [](TModeOperations& ops) { ops.ApplyFuzzyMode(); }, 351},
        {"Saving", [](TModeOperations& ops) { ops.ApplySavingMode(); }, 350},
    };
    for (const bool doubled : {false, true}) {
        WriteSettings("[Fuzzy]\nGPUClock=450\nMEMClock=360\n");
        Start(StableBoard, doubled);
        const uint32_t factor = doubled ? 2 : 1;
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(step.Name) + (doubled ? ", doubled" : ""));
            step.Run(*Ops);
            EXPECT_EQ(BoardMHz().second, step.BoardMemoryMHz);
            const PanelState s = Model.Read();
            const std::string shown = std::to_string(factor * step.BoardMemoryMHz);
            EXPECT_EQ(s.Main.MEMClkLab, shown);
            EXPECT_EQ(s.Main.MEM2ClkLab, shown);
            EXPECT_EQ(SliderPosition(s, SliderId::MEMClkider), factor * step.BoardMemoryMHz);
        }
        Ops.reset();
    }
}

TEST_F(ModesTest, FuzzySearchStoresCodesBeforeClampingAndTheLastPassedPair)
{
    // Every code step is worth nothing here: the search ends at its first failed test, 430 MHz.
    WriteSettings("[Default]\nGPUVoltage=25\nMEMVoltage=32\n");
    Start("[Regulators]\nCoreStartCode=25\n[Stability]\nCoreStableMHz=429\nCoreMHzPerCode=0\n"
          "MemoryStableMHz=550\n");
    ClearLog();
    Ops->DetectFuzzyTable();
    common::IniFile ini = Ini();
    EXPECT_EQ(ini.ReadInteger("Fuzzy", "GPUClock", 0), 425);
    EXPECT_EQ(ini.ReadInteger("Fuzzy", "MEMClock", 0), 355);
    EXPECT_EQ(ini.ReadInteger("Fuzzy", "GPUVoltage", 0), 8);
    EXPECT_EQ(ini.ReadInteger("Fuzzy", "MEMVoltage", 0), 14);
    // Default codes first, then 22, 19, 16, 13 and the clamped 10 and 8.
    EXPECT_EQ(CoreCodesWritten(), (std::vector<int>{25, 22, 19, 16, 13, 11, 11}));
    EXPECT_EQ(BoardCodes().first, 11);
    EXPECT_EQ(Dialogs.Texts(), std::vector<std::string>{" Test Max GPU and Max Memory PASS !"});
    EXPECT_EQ(SafetyCounts(), "OutOfRangeCodes=0;WrappedClocks=0;");
}

TEST_F(ModesTest, FuzzySearchStopsAtTheBoardsMaximumAndOnRequest)
{
    Start("[Board]\nCoreMaxMHz=420\n[Stability]\nCoreStableMHz=600\nMemoryStableMHz=550\n");
    Ops->DetectFuzzyTable();
    EXPECT_EQ(Ini().ReadInteger("Fuzzy", "GPUClock", 0), 420);

    std::stop_source stop;
    stop.request_stop();
    Ops->DetectFuzzyTable(stop.get_token());
    EXPECT_EQ(Ini().ReadInteger("Fuzzy", "GPUClock", 0), 400);
    EXPECT_EQ(SafetyCounts(), "OutOfRangeCodes=0;WrappedClocks=0;");
}

TEST_F(ModesTest, FuzzyStepsEndAtTheTableCoreClock)
{
    struct Case {
        int Table;
        int Steps;
        uint32_t EndCore, EndMemory;
    };
    for (const Case c : {Case{450, 10, 450, 360}, Case{452, 11, 455, 361}}) {
        SCOPED_TRACE(c.Table);
        WriteSettings("[Fuzzy]\nGPUClock=" + std::to_string(c.Table) + "\nMEMClock=360\n");
        Start(StableBoard);
        for (int i = 0; i < c.Steps + 3; ++i) {
            Ops->ApplyFuzzyMode();
            if (i == c.Steps - 2) {
                EXPECT_LT(BoardMHz().first, c.EndCore);
            }
        }
        EXPECT_EQ(BoardMHz(), std::make_pair(c.EndCore, c.EndMemory));
        EXPECT_EQ(Model.Read().Main.GPUClkLab, std::to_string(c.EndCore));
        Ops.reset();
    }
}

TEST_F(ModesTest, AFailedFuzzyStepStopsTheStepping)
{
    WriteSettings("[Fuzzy]\nGPUClock=450\nMEMClock=360\n");
    Start("[Stability]\nCoreStableMHz=412\nCoreMHzPerCode=0\nMemoryStableMHz=550\n");
    for (int i = 0; i < 5; ++i)
        Ops->ApplyFuzzyMode();
    EXPECT_TRUE(Ops->FuzzyStepStopped);
    EXPECT_EQ(BoardMHz(), std::make_pair(410u, 352u));
}

// Whatever a hand-edited settings file holds, no code outside the regulators' range and no
// wrapped clock reaches the board.
TEST_F(ModesTest, HandEditedSettingsNeverReachTheBoardOutOfRange)
{
    for (const char* value : {"0", "-5", "200", "1e30", "abc", "-1e30", "4294"}) {
        SCOPED_TRACE(value);
        const std::string v = value;
        WriteSettings("[Default]\nGPUVoltage=" + v + "\nMEMVoltage=" + v + "\n[Save]\nGPUVoltage=" +
                      v + "\nMEMVoltage=" + v + "\n[UserMode]\nGPUVoltage=" + v +
                      "\nMEMVoltage=" + v + "\nGPUClock=" + v + "\nMEMClock=" + v +
                      "\n[Fuzzy]\nGPUClock=" + v + "\nMEMClock=" + v + "\nGPUVoltage=" + v +
                      "\nMEMVoltage=" + v + "\n");
        Start(StableBoard);
        Ops->iLedDefClick();
        Ops->iLedSaveClick();
        Ops->iLedUserClick();
        for (int i = 0; i < 3; ++i)
            Ops->ApplyFuzzyMode();
        const auto [core, memory] = BoardCodes();
        EXPECT_TRUE(core >= 11 && core <= 63) << core;
        EXPECT_TRUE(memory >= 12 && memory <= 63) << memory;
        EXPECT_EQ(SafetyCounts(), "OutOfRangeCodes=0;WrappedClocks=0;");
        Ops.reset();
    }
}

// A stored code that is no whole number of 0 or more counts as absent and gives the Default codes
// (never the clamp's top, 1.381 V), said once; a whole number keeps the clamp, above 63 too.
TEST_F(ModesTest, StoredCodesThatAreNoCodesGiveTheDefaultCodes)
{
    struct Case {
        const char* Value;
        int32_t Core, Memory;  // on the board after User mode, then after Default mode
        int32_t DefaultCore, DefaultMemory;
        bool Said;
    };
    // (Values no other test of this program uses: each message is said once per process.)
    const Case cases[] = {
        {"-0.5", 30, 33, 25, 32, true},
        {"0.1", 30, 33, 25, 32, true},
        {"25.5", 30, 33, 25, 32, true},
        {"nan", 30, 33, 25, 32, true},
        {"volts", 30, 33, 25, 32, true},
        {"64", 63, 63, 63, 63, false},   // whole but above 63: the lowest voltage
        {"3e30", 63, 63, 63, 63, false},
        {"5", 11, 12, 11, 12, false},    // whole and in range: the clamp
        {"40", 40, 40, 40, 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value);
        const std::string v = c.Value;
        // User mode with the value in both its codes; Default mode with the value in its own.
        WriteSettings("[Default]\nGPUVoltage=30\nMEMVoltage=33\n[UserMode]\nGPUVoltage=" + v +
                      "\nMEMVoltage=" + v + "\n");
        Start(StableBoard);
        testing::internal::CaptureStderr();
        Ops->iLedUserClick();
        EXPECT_EQ(BoardCodes(), std::make_pair(c.Core, c.Memory));
        WriteSettings("[Default]\nGPUVoltage=" + v + "\nMEMVoltage=" + v + "\n");
        Ops->iLedDefClick();
        Ops->iLedDefClick();
        EXPECT_EQ(BoardCodes(), std::make_pair(c.DefaultCore, c.DefaultMemory));
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string line = "[UserMode] GPUVoltage=" + v + " is not a regulator code";
        if (c.Said) {
            EXPECT_NE(said.find(line), std::string::npos) << said;
            EXPECT_EQ(said.find(line), said.rfind(line)) << "said once: " << said;
            EXPECT_NE(said.find("[Default] MEMVoltage=" + v), std::string::npos) << said;
        } else {
            EXPECT_EQ(said.find("not a regulator code"), std::string::npos) << said;
        }
        Ops.reset();
    }
}

TEST_F(ModesTest, ApplyTestsTheFirstLitMode)
{
    Start(StableBoard);
    Ops->TestImgClick();
    EXPECT_TRUE(Dialogs.Texts().empty());  // no LED lit: nothing
    Ops->iLedDefClick();
    Ops->TestImgClick();
    EXPECT_EQ(Dialogs.Texts(), std::vector<std::string>{" Test GPU and Memory PASS !"});
}

}  // namespace
