// The amdgpu clock tables as the kernel prints them, read the same way by the library and by the
// root helper: pp_od_clk_voltage in its layouts (a clock and voltage per level on Polaris and
// Vega 10; minimum/maximum pairs on Vega 20 and RDNA1-3, whose memory may be a single level "1:";
// a clock offset on RDNA4), the DPM level lists and a fan curve's speed range. Without OD_RANGE,
// overdrive is off. Nothing here knows the library or the helper.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace nvgpio {

// Values beyond this are no clock, voltage or offset of any card: such a line is not read.
inline constexpr int64_t kOdLargest = 1000000;

enum class OdLayout { None, PerLevel, MinMax, Offset };

struct OdLevel {
    int Index = 0;  // the number the kernel printed, and the one a write names
    int64_t MHz = 0;
    std::optional<int64_t> MilliVolts;
    bool operator==(const OdLevel&) const = default;
};

struct OdRange {
    int64_t Low = 0, High = 0;  // Low <= High
    bool Holds(int64_t value) const { return value >= Low && value <= High; }
    bool operator==(const OdRange&) const = default;
};

struct OdTable {
    OdLayout Layout = OdLayout::None;
    std::vector<OdLevel> Sclk, Mclk;  // in the order printed, numbers rising
    std::optional<int64_t> SclkOffsetMHz;
    std::optional<OdRange> SclkRange, MclkRange, SclkOffsetRange, VddcRange;
    bool HasRange = false;  // OD_RANGE printed: overdrive is on
    // Every line of the clock and range sections was read. A reader may show what it could read
    // of a table that is not clean; nothing may be written on the strength of one.
    bool Clean = true;
    bool operator==(const OdTable&) const = default;

    // Overdrive on and a range to check a write against.
    bool Writable() const { return HasRange && (SclkRange || MclkRange || SclkOffsetRange); }
    // Top core clock level in force (per-level: the last level; pairs: the maximum).
    std::optional<int64_t> TopSclkMHz() const;
    std::optional<int64_t> LowSclkMHz() const;
    std::optional<int64_t> TopMclkMHz() const;
    std::optional<int64_t> LowMclkMHz() const;
};

OdTable ParseOdTable(std::string_view text);

// The fan speeds a fan curve (gpu_od/fan_ctrl/fan_curve, RDNA3 and later) takes, from its
// "FAN_CURVE(fan speed): 15% 100%" line; nothing without one.
std::optional<OdRange> FanCurveSpeedRange(std::string_view text);

// pp_dpm_sclk / pp_dpm_mclk: "0: 500Mhz", "1: 2499Mhz *", "S: 19Mhz" (deep sleep).
struct DpmLevels {
    std::vector<int64_t> MHz;           // numbered levels, in order
    std::optional<int64_t> CurrentMHz;  // the level marked '*'
    std::optional<int64_t> Top() const;
    std::optional<int64_t> Low() const;
};

DpmLevels ParseDpmLevels(std::string_view text);

}  // namespace nvgpio
