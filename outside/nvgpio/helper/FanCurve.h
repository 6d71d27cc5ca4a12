// The fan curve of RDNA3 and later cards as the kernel prints it in gpu_od/fan_ctrl/fan_curve,
// and the commands that turn one curve into another.
#pragma once

#include "OdTable.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nvgpio::helper {

struct FanPoint {
    long Celsius = 0;
    long Percent = 0;
    bool operator==(const FanPoint&) const = default;
};

struct FanCurve {
    std::vector<FanPoint> Points;
    std::optional<OdRange> CelsiusRange, PercentRange;  // none: overdrive is off
    bool operator==(const FanCurve&) const = default;
};

// Nothing when the text is not a curve this parser knows; no points when overdrive is off.
std::optional<FanCurve> ParseFanCurve(std::string_view text);

// Temperatures rise from point to point, as the kernel demands.
bool TemperaturesRise(const std::vector<FanPoint>& points);

// One point per command ("<point> <celsius> <percent>"), without the final "c", every point of
// `to` written. The order keeps the temperatures rising after each single write: points that
// go down are written first from the lowest, then the others from the highest.
std::vector<std::string> FanCurveCommands(const std::vector<FanPoint>& from, const std::vector<FanPoint>& to);

}  // namespace nvgpio::helper
