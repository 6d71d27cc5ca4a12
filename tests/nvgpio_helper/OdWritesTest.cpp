// The exact writes the helper sends to each card's files for a pair, or its refusal with
// nothing written, against a fake with the kernel's rules.
#include "Amdgpu.h"
#include "CardTrees.h"
#include "FanCurve.h"
#include "KernelLikeFiles.h"
#include "OdTable.h"

#include "platform_os/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace helper_tests;
using nvgpio::helper::AmdgpuCard;
using nvgpio::helper::CardState;
using nvgpio::helper::Control;

const char* const Slot = "0000:03:00.0";

RecordedWrite Level(const char* text) { return {"power_dpm_force_performance_level", text}; }
RecordedWrite Od(const char* text) { return {"pp_od_clk_voltage", text}; }

struct SetCase {
    std::string Card;
    long Core, Memory;
    std::vector<RecordedWrite> Writes;  // empty: refused
    std::string Refusal;                // the answer's first word when refused
};

void PrintTo(const SetCase& c, std::ostream* out) { *out << c.Card << " " << c.Core << "/" << c.Memory; }

class SetClocks : public testing::TestWithParam<SetCase> {};

TEST_P(SetClocks, WritesOneCommandPerCallOrRefusesWithNothingWritten)
{
    const SetCase& c = GetParam();
    testing_support::TempFolder folder;
    const fs::path device = AddCard(folder.path(), Slot, CardNamed(c.Card));
    const auto before = Contents(folder.path());
    KernelLikeFiles files;
    AmdgpuCard card(files, device);

    const std::string answer = card.SetClocks(c.Core, c.Memory);

    EXPECT_EQ(files.Writes, c.Writes);
    if (c.Writes.empty()) {
        EXPECT_THAT(answer, testing::StartsWith(c.Refusal + " "));
        EXPECT_EQ(Contents(folder.path()), before);
    } else {
        EXPECT_EQ(answer, "");
        // The kernel's committed table holds the pair.
        const auto table = nvgpio::ParseOdTable(ReadText(device / "pp_od_clk_voltage"));
        ASSERT_TRUE(table.Clean);
        if (table.SclkOffsetMHz) EXPECT_EQ(*table.SclkOffsetMHz, c.Core - 2970);
        else EXPECT_EQ(table.Sclk.back().MHz, c.Core);
        EXPECT_EQ(table.Mclk.back().MHz, c.Memory);
    }
}

INSTANTIATE_TEST_SUITE_P(
    CardTrees, SetClocks,
    testing::Values(
        SetCase{"polaris", 1400, 2000,
                {Level("manual\n"), Od("s 7 1400 1150\n"), Od("m 2 2000 950\n"), Od("c\n")}, ""},
        SetCase{"polaris", 2001, 1750, {}, "RANGE"},
        SetCase{"polaris", 1366, 2251, {}, "RANGE"},
        SetCase{"polaris", 5000, 1750, {}, "RANGE"},
        SetCase{"vega", 1700, 1000,
                {Level("manual\n"), Od("s 7 1700 1200\n"), Od("m 3 1000 1100\n"), Od("c\n")}, ""},
        SetCase{"vega", 2401, 945, {}, "RANGE"},
        SetCase{"vega", 5000, 945, {}, "RANGE"},
        SetCase{"rdna2", 2600, 1050, {Level("manual\n"), Od("s 1 2600\n"), Od("m 1 1050\n"), Od("c\n")}, ""},
        SetCase{"rdna2", 4001, 1000, {}, "RANGE"},
        SetCase{"rdna2", 2105, 1076, {}, "RANGE"},
        SetCase{"rdna2", 5000, 1000, {}, "RANGE"},
        SetCase{"rdna2", 400, 1000, {}, "RANGE"},
        SetCase{"rdna3", 2800, 1300, {Level("manual\n"), Od("s 1 2800\n"), Od("m 1 1300\n"), Od("c\n")}, ""},
        SetCase{"rdna3", 5000, 1250, {Level("manual\n"), Od("s 1 5000\n"), Od("c\n")}, ""},
        SetCase{"rdna3", 5001, 1250, {}, "RANGE"},
        SetCase{"rdna4", 3100, 1300, {Level("manual\n"), Od("s 130\n"), Od("m 1 1300\n"), Od("c\n")}, ""},
        SetCase{"rdna4", 2470, 1258, {Level("manual\n"), Od("s -500\n"), Od("c\n")}, ""},
        SetCase{"rdna4", 4000, 1258, {}, "RANGE"},
        SetCase{"rdna4", 5000, 1258, {}, "RANGE"},
        // The kernel lists no table at all when overdrive is off.
        SetCase{"overdrive-off", 2600, 1000, {}, "OVERDRIVE"},
        SetCase{"overdrive-off", 5000, 1000, {}, "OVERDRIVE"}));

// A minimum/maximum pair: a maximum below the old minimum takes the minimum down first, and the
// way back writes the new maximum before a minimum above the old maximum.
TEST(MinimumAndMaximum, EachWrittenInTheOrderTheKernelAccepts)
{
    testing_support::TempFolder folder;
    const fs::path device = AddCard(folder.path(), Slot, CardNamed("rdna3"));
    WriteText(device / "pp_od_clk_voltage",
              "OD_SCLK:\n0: 1500Mhz\n1: 2500Mhz\nOD_MCLK:\n0: 97Mhz\n1: 1249Mhz\n"
              "OD_RANGE:\nSCLK:     500Mhz       5000Mhz\nMCLK:      97Mhz       1500Mhz\n");
    KernelLikeFiles files;
    AmdgpuCard card(files, device);
    CardState before;
    ASSERT_EQ(card.Read(before), "");

    ASSERT_EQ(card.SetClocks(1200, 1249), "");
    EXPECT_EQ(files.Writes, (std::vector<RecordedWrite>{Level("manual\n"), Od("s 0 1200\n"), Od("s 1 1200\n"), Od("c\n")}));
    files.Writes.clear();

    ASSERT_EQ(card.Restore(before, Control::Clocks), "");
    EXPECT_EQ(files.Writes, (std::vector<RecordedWrite>{Od("s 1 2500\n"), Od("s 0 1500\n"), Od("c\n"), Level("auto\n")}));
    EXPECT_EQ(ReadText(device / "pp_od_clk_voltage"), RenderOdTable(nvgpio::ParseOdTable(before.TableText)));
}

TEST(ResettingCard, TheKernelsErrorIsAnsweredAndNothingIsWritten)
{
    testing_support::TempFolder folder;
    const fs::path device = AddCard(folder.path(), Slot, CardNamed("rdna2"));
    WriteText(device / "fake_resetting", "");
    const auto before = Contents(folder.path());
    KernelLikeFiles files;
    AmdgpuCard card(files, device);

    EXPECT_THAT(card.SetClocks(2600, 1050), testing::StartsWith("EPERM "));
    EXPECT_THAT(card.SetFan(50), testing::StartsWith("EPERM "));
    EXPECT_TRUE(files.Writes.empty());
    EXPECT_EQ(Contents(folder.path()), before);
}

TEST(Fan, PercentBecomesPwmInManualModeAndAutoGivesControlBack)
{
    testing_support::TempFolder folder;
    const fs::path device = AddCard(folder.path(), Slot, CardNamed("rdna2"));
    KernelLikeFiles files;
    AmdgpuCard card(files, device);

    EXPECT_EQ(card.SetFan(40), "");
    EXPECT_EQ(card.SetFan(std::nullopt), "");
    EXPECT_THAT(card.SetFan(101), testing::StartsWith("RANGE "));
    EXPECT_EQ(files.Writes, (std::vector<RecordedWrite>{{"pwm1_enable", "1\n"}, {"pwm1", "102\n"}, {"pwm1_enable", "2\n"}}));

    // Below the card's own lowest duty: refused, nothing written.
    WriteText(device / "hwmon/hwmon3/pwm1_min", "38\n");
    files.Writes.clear();
    EXPECT_THAT(card.SetFan(14), testing::StartsWith("RANGE "));
    EXPECT_TRUE(files.Writes.empty());
    EXPECT_EQ(card.SetFan(15), "");
}

// Without overdrive there is no clock table, but the fan is still the card's to set and put back.
TEST(Fan, OfACardWithoutOverdriveIsSetAndPutBack)
{
    testing_support::TempFolder folder;
    const fs::path device = AddCard(folder.path(), Slot, CardNamed("overdrive-off"));
    KernelLikeFiles files;
    AmdgpuCard card(files, device);
    CardState before;
    ASSERT_EQ(card.Read(before), "");
    EXPECT_EQ(before.TableText, "");
    ASSERT_EQ(card.SetFan(60), "");
    ASSERT_EQ(card.Restore(before, Control::Fan), "");
    EXPECT_EQ(files.Writes, (std::vector<RecordedWrite>{{"pwm1_enable", "1\n"}, {"pwm1", "153\n"}, {"pwm1_enable", "2\n"}}));
}

RecordedWrite Curve(const char* text) { return {"fan_curve", text}; }

struct FanCurveCase {
    std::string Name;
    std::optional<long> Percent;  // nothing: automatic
    std::vector<RecordedWrite> Writes;  // empty: refused
    std::string Refusal;
};

class FanCurveWrites : public testing::TestWithParam<FanCurveCase> {};

// RDNA3 sets its fan only through the curve: the exact points, or a refusal with nothing
// written; and the curve the card had is put back exactly, whatever was written.
TEST_P(FanCurveWrites, ExactPointsOrRefusalThenPutBackExactly)
{
    const FanCurveCase& c = GetParam();
    testing_support::TempFolder folder;
    const fs::path device = AddCard(folder.path(), Slot, CardNamed("rdna3"));
    const fs::path curveFile = device / "gpu_od/fan_ctrl/fan_curve";
    const auto before = Contents(folder.path());
    KernelLikeFiles files;
    AmdgpuCard card(files, device);
    CardState state;
    ASSERT_EQ(card.Read(state), "");
    EXPECT_TRUE(state.Fans.empty()) << "pwm1 is not this card's fan control";
    ASSERT_EQ(state.FanCurve.size(), 5u);

    const std::string answer = card.SetFan(c.Percent);

    EXPECT_EQ(files.Writes, c.Writes);
    if (c.Writes.empty()) {
        EXPECT_THAT(answer, testing::StartsWith(c.Refusal + " "));
        EXPECT_EQ(Contents(folder.path()), before);
        return;
    }
    EXPECT_EQ(answer, "");
    auto curve = nvgpio::helper::ParseFanCurve(ReadText(curveFile));
    ASSERT_TRUE(curve);
    for (const auto& point : curve->Points) EXPECT_EQ(point.Percent, c.Percent.value_or(point.Percent));
    if (!c.Percent) {
        EXPECT_EQ(curve->Points, state.FanCurve) << "the default curve back";
    }

    ASSERT_EQ(card.Restore(state, Control::Fan), "");
    EXPECT_EQ(Contents(folder.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Rdna3, FanCurveWrites,
    testing::Values(
        // Range 25 … 100 °C: points lowered are written first from the lowest, then the rest
        // from the highest, so the temperatures rise after every single write.
        FanCurveCase{"Half",
                     50,
                     {Curve("1 43 50\n"), Curve("2 62 50\n"), Curve("3 81 50\n"), Curve("4 100 50\n"),
                      Curve("0 25 50\n"), Curve("c\n")},
                     ""},
        FanCurveCase{"Lowest",
                     15,
                     {Curve("1 43 15\n"), Curve("2 62 15\n"), Curve("3 81 15\n"), Curve("4 100 15\n"),
                      Curve("0 25 15\n"), Curve("c\n")},
                     ""},
        FanCurveCase{"BelowTheLowest", 10, {}, "RANGE"},
        FanCurveCase{"Above100", 101, {}, "RANGE"},
        FanCurveCase{"Automatic", std::nullopt, {Curve("r\n"), Curve("c\n")}, ""}),
    [](const testing::TestParamInfo<FanCurveCase>& info) { return info.param.Name; });

// The fake refuses what the kernel refuses, so the sequences above mean something.
TEST(KernelLikeFake, RefusesOnTheFanCurveWhatTheKernelRefuses)
{
    testing_support::TempFolder folder;
    const fs::path device = AddCard(folder.path(), Slot, CardNamed("rdna3"));
    KernelLikeFiles files;
    const fs::path curve = device / "gpu_od/fan_ctrl/fan_curve";
    const std::string original = ReadText(curve);

    EXPECT_EQ(files.Write(curve, "1 40 50\n2 60 50\n"), EINVAL) << "two points in one write";
    EXPECT_EQ(files.Write(curve, "1 40 50\nc\n"), EINVAL) << "a point and the commit in one write";
    EXPECT_EQ(files.Write(curve, "1 101 50\n"), EINVAL) << "above the temperature range";
    EXPECT_EQ(files.Write(curve, "1 40 14\n"), EINVAL) << "below the lowest speed";
    EXPECT_EQ(files.Write(curve, "5 40 50\n"), EINVAL) << "no such point";
    EXPECT_EQ(files.Write(curve, "1 70 50\n"), EINVAL) << "above the next point's temperature";
    EXPECT_EQ(files.Write(curve, "1 40 50\n"), 0);
    EXPECT_EQ(ReadText(curve), original) << "an edit is seen only after the commit";
    EXPECT_EQ(files.Write(curve, "c\n"), 0);
    EXPECT_EQ(nvgpio::helper::ParseFanCurve(ReadText(curve))->Points[1], (nvgpio::helper::FanPoint{40, 50}));
    EXPECT_EQ(files.Write(device / "hwmon/hwmon3/pwm1_enable", "1\n"), EINVAL) << "manual pwm on RDNA3";
    EXPECT_EQ(files.Write(curve, "r\n"), 0);
    EXPECT_EQ(files.Write(curve, "c\n"), 0);
    EXPECT_EQ(ReadText(curve), original);
}

TEST(FanCurveCommands, KeepTheTemperaturesRisingAfterEveryWrite)
{
    using nvgpio::helper::FanPoint;
    const std::vector<FanPoint> low{{10, 20}, {20, 20}, {30, 20}}, high{{40, 20}, {50, 20}, {60, 20}};
    EXPECT_EQ(nvgpio::helper::FanCurveCommands(low, high), (std::vector<std::string>{"2 60 20", "1 50 20", "0 40 20"}));
    EXPECT_EQ(nvgpio::helper::FanCurveCommands(high, low), (std::vector<std::string>{"0 10 20", "1 20 20", "2 30 20"}));
}

// The fake refuses what the kernel refuses, so the sequences above mean something.
TEST(KernelLikeFake, RefusesWhatTheKernelRefuses)
{
    testing_support::TempFolder folder;
    const fs::path device = AddCard(folder.path(), Slot, CardNamed("rdna2"));
    KernelLikeFiles files;
    const fs::path od = device / "pp_od_clk_voltage";
    const std::string original = ReadText(od);

    EXPECT_EQ(files.Write(od, "s 1 2600\n"), EINVAL) << "edit outside the manual level";
    WriteText(device / "power_dpm_force_performance_level", "manual\n");
    EXPECT_EQ(files.Write(od, "s 1 2600\nc\n"), EINVAL) << "two commands in one write";
    EXPECT_EQ(files.Write(od, "s 1 2600" + std::string(130, ' ') + "\n"), EINVAL) << "longer than 127 bytes";
    EXPECT_EQ(files.Write(od, "s 1 4001\n"), EINVAL) << "above the range";
    EXPECT_EQ(files.Write(od, "s 0 2600\n"), EINVAL) << "minimum above the maximum";
    EXPECT_EQ(files.Write(od, "s 1 2600\n"), 0);
    EXPECT_EQ(ReadText(od), original) << "an edit is seen only after the commit";
    EXPECT_EQ(files.Write(od, "c\n"), 0);
    EXPECT_EQ(nvgpio::ParseOdTable(ReadText(od)).Sclk[1].MHz, 2600);
}

}  // namespace
