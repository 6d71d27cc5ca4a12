// The amdgpu overdrive table (pp_od_clk_voltage) in the four layouts the kernel prints:
// per-level clock and voltage (Polaris, Vega 10), minimum/maximum pairs (Vega 20, RDNA1-3) and a
// clock offset (RDNA4). A table without OD_RANGE means overdrive is off.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace nvgpio::hw {

// Values beyond this are no clock, voltage or offset of any card: such a line is ignored.
inline constexpr int64_t kOdLargest = 1000000;

enum class OdLayout { None, PerLevel, MinMax, Offset };

struct OdLevel {
    int Index = 0;
    int64_t MHz = 0;
    std::optional<int64_t> MilliVolts;
};

struct OdRange {
    int64_t Low = 0, High = 0;  // Low <= High
};

struct OdTable {
    OdLayout Layout = OdLayout::None;
    std::vector<OdLevel> Sclk, Mclk;  // in the order printed
    std::optional<int64_t> SclkOffsetMHz;
    std::optional<OdRange> SclkRange, MclkRange, SclkOffsetRange;
    bool HasRange = false;  // OD_RANGE printed: overdrive is on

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

}  // namespace nvgpio::hw
