// The overdrive table of an amdgpu card as the kernel prints it in pp_od_clk_voltage, and the
// commands that turn one table into another.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nvgpio::helper {

struct OdLevel {
    long Mhz = 0;
    std::optional<long> Mv;  // per-level voltage (Polaris, Vega 10)
    bool operator==(const OdLevel&) const = default;
};

struct OdRange {
    long Min = 0;
    long Max = 0;
    bool Holds(long value) const { return value >= Min && value <= Max; }
    bool operator==(const OdRange&) const = default;
};

struct OdTable {
    std::vector<OdLevel> Sclk, Mclk;
    std::optional<long> SclkOffset;  // RDNA4: an offset instead of levels
    std::optional<OdRange> SclkRange, MclkRange, SclkOffsetRange, VddcRange;
    bool operator==(const OdTable&) const = default;

    // Without OD_RANGE the kernel's overdrive bit is off: nothing may be written.
    bool OverdriveOn() const { return SclkRange || MclkRange || SclkOffsetRange; }
    // Polaris and Vega 10 list a voltage with every level; RDNA lists a minimum and a maximum.
    bool HasLevelVoltages() const { return !Sclk.empty() && Sclk.front().Mv.has_value(); }
};

// Nothing when the text is not a table this parser knows (a malformed line, no clock section).
std::optional<OdTable> ParseOdTable(std::string_view text);

// The commands, one per write, that edit `from` into `to`, without the final "c". Values that
// do not change are not written; for a minimum/maximum pair a new minimum above the old maximum
// is written after the new maximum, as the kernel demands.
std::vector<std::string> EditCommands(const OdTable& from, const OdTable& to);

}  // namespace nvgpio::helper
