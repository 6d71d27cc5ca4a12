#include "Exposition.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace gravik::exporter {

std::string EscapeLabelValue(const std::string& value)
{
    std::string escaped;
    escaped.reserve(value.size());
    for (char c : value) {
        if (c == '\\') escaped += "\\\\";
        else if (c == '"') escaped += "\\\"";
        else if (c == '\n') escaped += "\\n";
        else escaped += c;
    }
    return escaped;
}

std::string FormatValue(double value)
{
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    // Whole values (clocks in Hz, counters) read best in full: 400000000, not 4e+08.
    if (std::trunc(value) == value && std::fabs(value) < 9007199254740992.0)
        return std::to_string(static_cast<long long>(value));
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : "NaN";
}

void Exposition::Add(const std::string& family, MetricType type, const std::string& help, const Labels& labels,
                     double value)
{
    auto found = std::find_if(families_.begin(), families_.end(), [&](const Family& f) { return f.Name == family; });
    if (found == families_.end()) found = families_.insert(families_.end(), Family{family, help, type, {}});
    std::string sample = family;
    if (!labels.empty()) {
        sample += '{';
        for (const auto& [name, text] : labels)
            sample += (&name == &labels.front().first ? "" : ",") + name + "=\"" + EscapeLabelValue(text) + '"';
        sample += '}';
    }
    found->Samples.push_back(sample + ' ' + FormatValue(value));
}

std::string Exposition::Text() const
{
    std::string text;
    for (const Family& family : families_) {
        // HELP text escapes backslash and line feed only.
        std::string help;
        for (char c : family.Help) help += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : std::string(1, c);
        text += "# HELP " + family.Name + ' ' + help + '\n';
        text += "# TYPE " + family.Name + (family.Type == MetricType::Counter ? " counter\n" : " gauge\n");
        for (const std::string& sample : family.Samples) text += sample + '\n';
    }
    return text;
}

}  // namespace gravik::exporter
