// The Prometheus text exposition format (version 0.0.4): metric families with their HELP and
// TYPE lines, samples with escaped label values. Families come out in the order they were first
// given; a family without a sample is left out.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace gravik::exporter {

using Labels = std::vector<std::pair<std::string, std::string>>;

enum class MetricType { Gauge, Counter };

class Exposition {
public:
    void Add(const std::string& family, MetricType type, const std::string& help, const Labels& labels, double value);
    std::string Text() const;

private:
    struct Family {
        std::string Name, Help;
        MetricType Type;
        std::vector<std::string> Samples;
    };
    std::vector<Family> families_;
};

// A label value as the format writes it: backslash, double quote and line feed escaped.
std::string EscapeLabelValue(const std::string& value);
// Whole values in full ("400000000"), others as the shortest text that reads back the same
// ("0.6"); NaN and the infinities as the format spells them.
std::string FormatValue(double value);

}  // namespace gravik::exporter
