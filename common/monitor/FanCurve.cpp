#include "FanCurve.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

namespace monitor {

std::optional<FanCurve> FanCurve::From(std::vector<FanPoint> points)
{
    if (points.empty())
        return std::nullopt;
    std::sort(points.begin(), points.end(),
              [](const FanPoint& a, const FanPoint& b) { return a.Celsius < b.Celsius; });
    for (std::size_t i = 0; i < points.size(); ++i) {
        const FanPoint& p = points[i];
        if (p.Percent < 0 || p.Percent > 100 || p.Celsius < -50 || p.Celsius > 150)
            return std::nullopt;
        if (i > 0 && points[i - 1].Celsius == p.Celsius)
            return std::nullopt;
    }
    FanCurve curve;
    curve.Points_ = std::move(points);
    return curve;
}

namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ':' || c == '\r'; }

std::optional<int> WholeNumber(std::string_view text)
{
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// "40 30", "40:30", "40,30" → the two numbers.
std::optional<FanPoint> ParsePoint(std::string_view item)
{
    std::vector<std::string_view> numbers;
    std::size_t i = 0;
    while (i < item.size()) {
        while (i < item.size() && (IsSeparator(item[i]) || item[i] == ','))
            ++i;
        std::size_t start = i;
        while (i < item.size() && !IsSeparator(item[i]) && item[i] != ',')
            ++i;
        if (i > start)
            numbers.push_back(item.substr(start, i - start));
    }
    if (numbers.size() != 2)
        return std::nullopt;
    auto celsius = WholeNumber(numbers[0]);
    auto percent = WholeNumber(numbers[1]);
    if (!celsius || !percent)
        return std::nullopt;
    return FanPoint{*celsius, *percent};
}

std::vector<std::string_view> SplitItems(std::string_view text)
{
    // One point per line in a file; the settings' one-line form separates points by ",".
    const bool lines = text.find('\n') != std::string_view::npos;
    const char separator = lines ? '\n' : ',';
    std::vector<std::string_view> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view item = text.substr(start, end - start);
        if (auto hash = item.find('#'); hash != std::string_view::npos)
            item = item.substr(0, hash);
        if (item.find_first_not_of(" \t\r") != std::string_view::npos)
            items.push_back(item);
        start = end + 1;
    }
    return items;
}

}  // namespace

std::optional<FanCurve> FanCurve::Parse(std::string_view text, std::string* error)
{
    auto fail = [&](std::string why) -> std::optional<FanCurve> {
        if (error)
            *error = std::move(why);
        return std::nullopt;
    };
    std::vector<FanPoint> points;
    for (std::string_view item : SplitItems(text)) {
        auto point = ParsePoint(item);
        if (!point)
            return fail("not a point (temperature and percent): \"" + std::string(item) + "\"");
        points.push_back(*point);
    }
    if (points.empty())
        return fail("no points");
    auto curve = From(points);
    if (!curve)
        return fail("points must have percents 0 to 100, temperatures -50 to 150 C, each temperature once");
    return curve;
}

std::string FanCurve::Text() const
{
    std::ostringstream out;
    for (std::size_t i = 0; i < Points_.size(); ++i)
        out << (i ? ", " : "") << Points_[i].Celsius << ':' << Points_[i].Percent;
    return out.str();
}

int FanCurve::PercentAt(double celsius) const
{
    if (Points_.empty())
        return kSensorFailurePercent;
    if (celsius <= Points_.front().Celsius)
        return Points_.front().Percent;
    if (celsius >= Points_.back().Celsius)
        return Points_.back().Percent;
    auto upper = std::find_if(Points_.begin(), Points_.end(),
                              [&](const FanPoint& p) { return p.Celsius >= celsius; });
    const FanPoint& high = *upper;
    const FanPoint& low = *(upper - 1);
    const double share = (celsius - low.Celsius) / double(high.Celsius - low.Celsius);
    return static_cast<int>(std::lround(low.Percent + share * (high.Percent - low.Percent)));
}

std::string CheckFanPoints(const std::vector<WrittenPoint>& points, int minimumPercent)
{
    if (points.empty())
        return "no points";
    const int minimum = std::clamp(minimumPercent, 0, 100);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto& [point, where] = points[i];
        if (point.Celsius < -50 || point.Celsius > 150)
            return where + ": " + std::to_string(point.Celsius) + " °C lies outside -50 … 150 °C";
        if (point.Percent < minimum || point.Percent > 100)
            return where + ": " + std::to_string(point.Percent) + " % lies outside " + std::to_string(minimum) +
                   " … 100 % (the fan's minimum is " + std::to_string(minimum) + " %)";
        if (i == 0)
            continue;
        const auto& [before, whereBefore] = points[i - 1];
        if (point.Celsius <= before.Celsius)
            return where + ": " + std::to_string(point.Celsius) + " °C is not above the " +
                   std::to_string(before.Celsius) + " °C of " + whereBefore + ": temperatures must rise";
        if (point.Percent < before.Percent)
            return where + ": " + std::to_string(point.Percent) + " % is below the " +
                   std::to_string(before.Percent) + " % of " + whereBefore + ": a curve must not fall";
    }
    return {};
}

std::optional<FanCurve> ParseCheckedCurve(std::string_view text, int minimumPercent, std::string& error)
{
    std::vector<WrittenPoint> points;
    int lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (auto hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        if (line.find_first_not_of(" \t\r") == std::string_view::npos)
            continue;
        const std::string where = "line " + std::to_string(lineNumber);
        auto point = ParsePoint(line);
        if (!point) {
            error = where + ": not a point (temperature and percent)";
            return std::nullopt;
        }
        points.push_back({*point, where});
    }
    error = CheckFanPoints(points, minimumPercent);
    if (!error.empty())
        return std::nullopt;
    std::vector<FanPoint> plain;
    for (const WrittenPoint& p : points)
        plain.push_back(p.Point);
    return FanCurve::From(std::move(plain));
}

FanCurve DefaultFanCurve() { return *FanCurve::From({{40, 30}, {60, 45}, {75, 70}, {85, 100}}); }

FanCurveController::FanCurveController(FanCurve curve, int boardMinimumPercent)
    : Curve(std::move(curve)), BoardMinimum(std::clamp(boardMinimumPercent, 0, 100))
{
}

int FanCurveController::Decide(std::optional<int> celsius)
{
    if (!celsius) {
        // Without a reading the next one starts afresh rather than from a stale temperature.
        DrivingC.reset();
        return kSensorFailurePercent;
    }
    if (!DrivingC || *celsius > *DrivingC || *celsius <= *DrivingC - kHysteresisC)
        DrivingC = *celsius;
    int percent = Curve.PercentAt(*DrivingC);
    if (*DrivingC > kHotFloorAboveC || *celsius > kHotFloorAboveC)
        percent = std::max(percent, kHotFloorPercent);
    return std::clamp(std::max(percent, BoardMinimum), 0, 100);
}

}  // namespace monitor
