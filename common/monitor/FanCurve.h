// The fan curve: points (°C → %) and the controller that turns temperature readings into fan
// speeds with hysteresis and floors, so the card is never left without cooling.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace monitor {

struct FanPoint {
    int Celsius = 0;
    int Percent = 0;
    bool operator==(const FanPoint&) const = default;
};

// Points sorted by temperature, each temperature once, percents 0 … 100.
class FanCurve {
public:
    FanCurve() = default;
    // Sorts the points; nothing when a percent lies outside 0 … 100, a temperature outside
    // −50 … 150 or appears twice, or there is no point.
    static std::optional<FanCurve> From(std::vector<FanPoint> points);
    // "40:30, 60:50, 80:100", the form kept in the settings file; also one point per line with
    // the two numbers separated by blanks, ":" or ",", "#" starting a comment (a curve file).
    // Error text on failure.
    static std::optional<FanCurve> Parse(std::string_view text, std::string* error = nullptr);
    std::string Text() const;

    // Linear between points, flat beyond the first and the last.
    int PercentAt(double celsius) const;
    const std::vector<FanPoint>& Points() const { return Points_; }
    bool operator==(const FanCurve&) const = default;

private:
    std::vector<FanPoint> Points_;
};

// A point as the user wrote it, with where: "row 3" of a table, "line 5" of a file.
struct WrittenPoint {
    FanPoint Point;
    std::string Where;
};

// Checks points in the order written: temperatures rising from one point to the next, speeds
// never falling and within minimumPercent … 100. The first fault, naming its point ("row 3: 50 %
// is below the 60 % of row 2: a curve must not fall"), or "" for a sound curve.
std::string CheckFanPoints(const std::vector<WrittenPoint>& points, int minimumPercent);

// A curve file (one point per line, "#" comments), checked as above with its line numbers.
std::optional<FanCurve> ParseCheckedCurve(std::string_view text, int minimumPercent, std::string& error);

// The built-in curve offered before the user made one.
FanCurve DefaultFanCurve();

inline constexpr int kHysteresisC = 2;
inline constexpr int kHotFloorAboveC = 60;
inline constexpr int kHotFloorPercent = 30;
inline constexpr int kSensorFailurePercent = 100;

// Decides the fan speed for each reading. A rising temperature takes effect at once; a falling one
// only once it lies kHysteresisC below the temperature the speed was chosen for, so a reading
// that wobbles by a degree does not make the fan hunt.
class FanCurveController {
public:
    FanCurveController(FanCurve curve, int boardMinimumPercent);
    // nullopt: the sensor could not be read, so the fan runs flat out.
    int Decide(std::optional<int> celsius);

private:
    FanCurve Curve;
    int BoardMinimum;
    std::optional<int> DrivingC;
};

}  // namespace monitor
