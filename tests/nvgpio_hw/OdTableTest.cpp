// The overdrive table and DPM level parsers on the kernel's layouts and on damaged text.
#include "OdTable.h"

#include <gtest/gtest.h>

namespace {

using namespace nvgpio;

struct LayoutCase {
    const char* Name;
    const char* Text;
    OdLayout Layout;
    bool On;
    std::optional<int64_t> TopSclk, LowSclk, TopMclk, RangeSclkHigh, RangeMclkHigh, Offset, OffsetHigh;
};

const LayoutCase kLayouts[] = {
    {"PerLevel",
     "OD_SCLK:\n0:        300MHz        750mV\n1:       1366MHz       1150mV\nOD_MCLK:\n0:        300MHz        750mV\n"
     "2:       1750MHz        975mV\nOD_RANGE:\nSCLK:     300MHz       2000MHz\nMCLK:     300MHz       2250MHz\n"
     "VDDC:     750mV        1200mV\n",
     OdLayout::PerLevel, true, 1366, 300, 1750, 2000, 2250, std::nullopt, std::nullopt},
    {"MinMaxMixedUnitSpelling",
     "OD_SCLK:\n0:        500Mhz\n1:       2499Mhz\nOD_MCLK:\n0:         97Mhz\n1:       1000MHz\n"
     "OD_VDDGFX_OFFSET:\n-10mV\nOD_RANGE:\nSCLK:     500Mhz       3000Mhz\nMCLK:     674Mhz       1075Mhz\n",
     OdLayout::MinMax, true, 2499, 500, 1000, 3000, 1075, std::nullopt, std::nullopt},
    {"MinMaxWithCurve",
     "OD_SCLK:\n0: 808Mhz\n1: 1801Mhz\nOD_MCLK:\n1: 1000MHz\nOD_VDDC_CURVE:\n0: 808MHz 714mV\n1: 1304MHz 785mV\n"
     "2: 1801MHz 1065mV\nOD_RANGE:\nSCLK:     808Mhz       2150Mhz\nMCLK:     625Mhz        950Mhz\n"
     "VDDC_CURVE_SCLK[0]:     808Mhz       2150Mhz\n",
     // Only the top memory level is printed.
     OdLayout::MinMax, true, 1801, 808, 1000, 2150, 950, std::nullopt, std::nullopt},
    {"LevelsOutOfOrderNotTrusted", "OD_SCLK:\n1: 2499Mhz\n0: 500Mhz\nOD_RANGE:\nSCLK: 500Mhz 3000Mhz\n",
     OdLayout::None, true, std::nullopt, std::nullopt, std::nullopt, 3000, std::nullopt, std::nullopt, std::nullopt},
    {"Offset",
     "OD_SCLK_OFFSET:\n-20Mhz\nOD_MCLK:\n0: 97Mhz\n1: 1258MHz\nOD_RANGE:\nSCLK_OFFSET:    -500Mhz       1000Mhz\n"
     "MCLK:      97Mhz       1500Mhz\n",
     OdLayout::Offset, true, std::nullopt, std::nullopt, 1258, std::nullopt, 1500, -20, 1000},
    {"NoRangeIsOverdriveOff", "OD_SCLK:\n0: 500Mhz\n1: 2499Mhz\n", OdLayout::MinMax, false, 2499, 500,
     std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    {"Empty", "", OdLayout::None, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
     std::nullopt, std::nullopt},
    {"CarriageReturnsAndTabs", "OD_SCLK:\r\n0:\t500Mhz\r\n1:\t2100Mhz\r\nOD_RANGE:\r\nSCLK:\t500Mhz\t3000Mhz\r\n",
     OdLayout::MinMax, true, 2100, 500, std::nullopt, 3000, std::nullopt, std::nullopt, std::nullopt},
    // Damaged lines are left out: a number without unit, a range upside down, a huge value.
    {"DamagedLinesIgnored",
     "OD_SCLK:\n0: 500\n0: 600Mhz\n1: 99999999999999999999Mhz\nOD_RANGE:\nSCLK: 3000Mhz 500Mhz\nMCLK: 1Mhz\n",
     OdLayout::MinMax, true, 600, 600, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
};

class Layouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layouts, ReadsTheTable)
{
    const LayoutCase& c = GetParam();
    OdTable table = ParseOdTable(c.Text);
    EXPECT_EQ(table.Layout, c.Layout);
    EXPECT_EQ(table.HasRange, c.On);
    EXPECT_EQ(table.TopSclkMHz(), c.TopSclk);
    EXPECT_EQ(table.LowSclkMHz(), c.LowSclk);
    EXPECT_EQ(table.TopMclkMHz(), c.TopMclk);
    EXPECT_EQ(table.SclkRange ? std::optional<int64_t>(table.SclkRange->High) : std::nullopt, c.RangeSclkHigh);
    EXPECT_EQ(table.MclkRange ? std::optional<int64_t>(table.MclkRange->High) : std::nullopt, c.RangeMclkHigh);
    EXPECT_EQ(table.SclkOffsetMHz, c.Offset);
    EXPECT_EQ(table.SclkOffsetRange ? std::optional<int64_t>(table.SclkOffsetRange->High) : std::nullopt,
              c.OffsetHigh);
}

INSTANTIATE_TEST_SUITE_P(Kernel, Layouts, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(DpmLevels, ReadsLevelsCurrentMarkAndDeepSleep)
{
    struct Case {
        const char* Text;
        std::optional<int64_t> Top, Low, Current;
    } cases[] = {
        {"0: 500Mhz\n1: 2105Mhz *\n", 2105, 500, 2105},
        {"S: 19Mhz *\n0: 500Mhz\n1: 2500Mhz\n", 2500, 500, 19},
        {"0: 300Mhz *\n1: 600Mhz\n2: 1366Mhz \n", 1366, 300, 300},
        {"0: 300Mhz x\nbad\n1: Mhz\n", std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        DpmLevels levels = ParseDpmLevels(c.Text);
        EXPECT_EQ(levels.Top(), c.Top) << c.Text;
        EXPECT_EQ(levels.Low(), c.Low) << c.Text;
        EXPECT_EQ(levels.CurrentMHz, c.Current) << c.Text;
    }
}

}  // namespace
