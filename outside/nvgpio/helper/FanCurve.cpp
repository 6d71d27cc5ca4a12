#include "FanCurve.h"

#include <charconv>
#include <sstream>

namespace nvgpio::helper {

namespace {

// "25C" with unit 'C', "15%" with unit '%'.
std::optional<long> Value(const std::string& word, char unit)
{
    if (word.size() < 2 || word.back() != unit) return std::nullopt;
    long value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size() - 1, value);
    if (error != std::errc() || end != word.data() + word.size() - 1) return std::nullopt;
    return value;
}

std::vector<std::string> Words(const std::string& line)
{
    std::istringstream stream(line);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

// "FAN_CURVE(hotspot temp): 25C 100C": the two last words in the unit.
bool ParseRange(const std::vector<std::string>& words, char unit, std::optional<OdRange>& range)
{
    auto low = Value(words[words.size() - 2], unit);
    auto high = Value(words.back(), unit);
    if (!low || !high || *low > *high) return false;
    range = OdRange{*low, *high};
    return true;
}

}  // namespace

std::optional<FanCurve> ParseFanCurve(std::string_view text)
{
    FanCurve curve;
    enum class Section { None, Points, Range } section = Section::None;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> words = Words(line);
        if (words.empty()) continue;
        if (words.size() == 1 && words[0] == "OD_FAN_CURVE:") section = Section::Points;
        else if (words.size() == 1 && words[0] == "OD_RANGE:") section = Section::Range;
        else if (section == Section::Points && words.size() == 3) {
            auto celsius = Value(words[1], 'C');
            auto percent = Value(words[2], '%');
            if (words[0] != std::to_string(curve.Points.size()) + ":" || !celsius || !percent) return std::nullopt;
            curve.Points.push_back({*celsius, *percent});
        } else if (section == Section::Range && words.size() >= 3 && words[0].starts_with("FAN_CURVE(")) {
            const bool celsius = line.find("temp") != std::string::npos;
            const bool percent = line.find("speed") != std::string::npos;
            if (celsius == percent) return std::nullopt;
            if (!ParseRange(words, celsius ? 'C' : '%', celsius ? curve.CelsiusRange : curve.PercentRange))
                return std::nullopt;
        } else if (section != Section::Range) {
            return std::nullopt;  // other OD_RANGE lines belong to newer kernels and are not ours
        }
    }
    return curve;  // without points: overdrive is off
}

bool TemperaturesRise(const std::vector<FanPoint>& points)
{
    for (std::size_t i = 1; i < points.size(); ++i)
        if (points[i].Celsius <= points[i - 1].Celsius) return false;
    return true;
}

std::vector<std::string> FanCurveCommands(const std::vector<FanPoint>& from, const std::vector<FanPoint>& to)
{
    auto command = [&](std::size_t i) {
        return std::to_string(i) + " " + std::to_string(to[i].Celsius) + " " + std::to_string(to[i].Percent);
    };
    const auto lower = [&](std::size_t i) { return i < from.size() && to[i].Celsius < from[i].Celsius; };
    std::vector<std::string> commands;
    for (std::size_t i = 0; i < to.size(); ++i)
        if (lower(i)) commands.push_back(command(i));
    for (std::size_t i = to.size(); i-- > 0;)
        if (!lower(i)) commands.push_back(command(i));
    return commands;
}

}  // namespace nvgpio::helper
