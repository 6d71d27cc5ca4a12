#include "Ini.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace nvgpio::board {

namespace {

std::string_view Trim(std::string_view text)
{
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

bool EqualNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::optional<double> ParseDouble(std::string_view text)
{
    std::string copy(Trim(text));
    if (copy.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(copy.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<long long> ParseInt(std::string_view text)
{
    std::string copy(Trim(text));
    if (copy.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    // Decimal only: a hand-written "0x10" is no clock of 16 Hz.
    long long value = std::strtoll(copy.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return std::nullopt;
    return value;
}

Ini Ini::Parse(std::string_view text)
{
    Ini ini;
    Section* current = nullptr;
    while (!text.empty()) {
        auto newline = text.find('\n');
        std::string_view line = Trim(text.substr(0, newline));
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            auto close = line.find(']');
            if (close == std::string_view::npos) continue;
            current = &ini.FindOrAdd(Trim(line.substr(1, close - 1)));
            continue;
        }
        auto equals = line.find('=');
        if (current == nullptr || equals == std::string_view::npos) continue;
        ini.Set(current->Name, Trim(line.substr(0, equals)), std::string(Trim(line.substr(equals + 1))));
    }
    return ini;
}

std::string Ini::Format() const
{
    std::string text;
    for (const auto& section : Sections) {
        if (!text.empty()) text += '\n';
        text += '[' + section.Name + "]\n";
        for (const auto& [key, value] : section.Keys) text += key + '=' + value + '\n';
    }
    return text;
}

const Ini::Section* Ini::Find(std::string_view section) const
{
    auto it = std::find_if(Sections.begin(), Sections.end(),
                           [&](const Section& s) { return EqualNoCase(s.Name, section); });
    return it == Sections.end() ? nullptr : &*it;
}

Ini::Section* Ini::Find(std::string_view section)
{
    auto it = std::find_if(Sections.begin(), Sections.end(),
                           [&](const Section& s) { return EqualNoCase(s.Name, section); });
    return it == Sections.end() ? nullptr : &*it;
}

Ini::Section& Ini::FindOrAdd(std::string_view section)
{
    if (Section* found = Find(section)) return *found;
    Sections.push_back({std::string(section), {}});
    return Sections.back();
}

std::optional<std::string> Ini::Get(std::string_view section, std::string_view key) const
{
    const Section* found = Find(section);
    if (found == nullptr) return std::nullopt;
    for (const auto& [name, value] : found->Keys)
        if (EqualNoCase(name, key)) return value;
    return std::nullopt;
}

void Ini::Set(std::string_view section, std::string_view key, std::string value)
{
    Section& target = FindOrAdd(section);
    for (auto& [name, old] : target.Keys) {
        if (EqualNoCase(name, key)) {
            old = std::move(value);
            return;
        }
    }
    target.Keys.emplace_back(std::string(key), std::move(value));
}

void Ini::Remove(std::string_view section, std::string_view key)
{
    if (Section* found = Find(section)) {
        std::erase_if(found->Keys, [&](const auto& entry) { return EqualNoCase(entry.first, key); });
    }
}

void Ini::ClearSection(std::string_view section)
{
    if (Section* found = Find(section)) found->Keys.clear();
}

std::vector<std::pair<std::string, std::string>> Ini::Entries(std::string_view section) const
{
    const Section* found = Find(section);
    return found == nullptr ? std::vector<std::pair<std::string, std::string>>{} : found->Keys;
}

double Ini::GetDouble(std::string_view section, std::string_view key, double fallback) const
{
    auto text = Get(section, key);
    auto value = text ? ParseDouble(*text) : std::nullopt;
    return value.value_or(fallback);
}

long long Ini::GetInt(std::string_view section, std::string_view key, long long fallback) const
{
    auto text = Get(section, key);
    auto value = text ? ParseInt(*text) : std::nullopt;
    return value.value_or(fallback);
}

}  // namespace nvgpio::board
