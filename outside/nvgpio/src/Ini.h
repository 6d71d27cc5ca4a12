// A tiny INI document: sections and keys matched without regard to case, order kept for writing.
// The board stands outside the system, so it carries its own reader instead of the system's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nvgpio::board {

class Ini {
public:
    static Ini Parse(std::string_view text);
    std::string Format() const;

    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    void Set(std::string_view section, std::string_view key, std::string value);
    void Remove(std::string_view section, std::string_view key);
    void ClearSection(std::string_view section);
    // Keys of a section in file order (empty when the section is absent).
    std::vector<std::pair<std::string, std::string>> Entries(std::string_view section) const;

    // Typed reads: the fallback when the key is absent or does not parse whole.
    double GetDouble(std::string_view section, std::string_view key, double fallback) const;
    long long GetInt(std::string_view section, std::string_view key, long long fallback) const;

private:
    struct Section {
        std::string Name;
        std::vector<std::pair<std::string, std::string>> Keys;
    };
    const Section* Find(std::string_view section) const;
    Section* Find(std::string_view section);
    Section& FindOrAdd(std::string_view section);

    std::vector<Section> Sections;
};

bool EqualNoCase(std::string_view a, std::string_view b);
std::optional<double> ParseDouble(std::string_view text);
std::optional<long long> ParseInt(std::string_view text);

}  // namespace nvgpio::board
