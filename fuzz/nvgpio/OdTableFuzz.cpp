// Feeds arbitrary bytes to the amdgpu overdrive table, fan curve and DPM level parsers, and to the limits
// built from them. What they accept must stay inside the ranges the entry points rely on.
#include "Hwmon.h"
#include "OdTable.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace nvgpio;
using namespace nvgpio::hw;

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

void CheckLevels(const std::vector<OdLevel>& levels)
{
    for (std::size_t i = 0; i < levels.size(); ++i) {
        Check(levels[i].MHz >= -kOdLargest && levels[i].MHz <= kOdLargest);
        if (i > 0) Check(levels[i].Index > levels[i - 1].Index);
    }
}

void CheckRange(const std::optional<OdRange>& range)
{
    if (range) Check(range->Low <= range->High && range->Low >= -kOdLargest && range->High <= kOdLargest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const OdTable table = ParseOdTable(text);
    CheckLevels(table.Sclk);
    CheckLevels(table.Mclk);
    CheckRange(table.SclkRange);
    CheckRange(table.MclkRange);
    CheckRange(table.SclkOffsetRange);
    CheckRange(FanCurveSpeedRange(text));
    Check(table.Layout != OdLayout::None || (table.Sclk.empty() && !table.SclkOffsetMHz));
    const DpmLevels levels = ParseDpmLevels(text);
    for (int64_t mhz : levels.MHz) Check(mhz >= 0 && mhz <= kOdLargest);
    // Whatever the table holds, a clock handed to the API never wraps past 32 bits.
    if (auto top = table.TopSclkMHz()) Check(ApiHzFromMHz(*top) <= 4294000000u);
    if (table.SclkRange) Check(ApiHzFromMHz(table.SclkRange->High) <= 4294000000u);
    return 0;
}
