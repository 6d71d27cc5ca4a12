// Feeds arbitrary text to the fan curve parser (the settings' one-line form and curve files) and
// checks what the fan relies on: a curve that parses is sorted, within its bounds, reads back the
// same from its own text, and never asks for a speed outside 0 … 100 %.
#include "common/monitor/FanCurve.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const std::optional<monitor::FanCurve> curve = monitor::FanCurve::Parse(text, &error);
    if (!curve) {
        Check(!error.empty());
        return 0;
    }
    const auto& points = curve->Points();
    Check(!points.empty());
    for (std::size_t i = 0; i < points.size(); ++i) {
        Check(points[i].Percent >= 0 && points[i].Percent <= 100);
        Check(i == 0 || points[i - 1].Celsius < points[i].Celsius);
    }
    const std::optional<monitor::FanCurve> again = monitor::FanCurve::Parse(curve->Text());
    Check(again && *again == *curve);
    monitor::FanCurveController controller(*curve, 20);
    for (int celsius : {-300, points.front().Celsius - 1, points.front().Celsius, points.back().Celsius,
                        points.back().Celsius + 1, 61, 300}) {
        const int percent = curve->PercentAt(celsius);
        Check(percent >= 0 && percent <= 100);
        const int decided = controller.Decide(celsius);
        Check(decided >= 20 && decided <= 100);
    }
    Check(controller.Decide(std::nullopt) == monitor::kSensorFailurePercent);
    return 0;
}
