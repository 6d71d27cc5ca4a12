// The core voltage offset of an amdgpu overdrive table ("OD_VDDGFX_OFFSET:" / "-10mV", and in
// OD_RANGE "VDDGFX_OFFSET: -200mv 0mv"). Header only: the library reads it and the root helper
// checks against it with the same rule.
#pragma once

#include <charconv>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace nvgpio::amdgpu {

struct VddgfxOffset {
    long CurrentMv = 0;
    // The card's range; a table without one allows no change.
    std::optional<long> LowestMv, HighestMv;
    long Lowest() const { return LowestMv.value_or(CurrentMv); }
    long Highest() const { return HighestMv.value_or(CurrentMv); }
    bool Allows(long mv) const { return mv >= Lowest() && mv <= Highest(); }
};

// "-10mV", "0mv": whole millivolts, the unit in either case.
inline std::optional<long> Millivolts(std::string_view word)
{
    if (word.size() < 3) return std::nullopt;
    std::string_view unit = word.substr(word.size() - 2);
    if ((unit[0] != 'm' && unit[0] != 'M') || (unit[1] != 'v' && unit[1] != 'V')) return std::nullopt;
    std::string_view digits = word.substr(0, word.size() - 2);
    long value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || value < -10000 || value > 10000)
        return std::nullopt;
    return value;
}

// Nothing when the card prints no offset (it has no such control).
inline std::optional<VddgfxOffset> ParseVddgfxOffset(std::string_view table)
{
    std::istringstream lines{std::string(table)};
    std::optional<VddgfxOffset> found;
    bool inOffset = false, inRange = false;
    std::optional<long> lowest, highest;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first, second, third;
        words >> first >> second >> third;
        if (first.empty()) continue;
        if (first.back() == ':' && first.starts_with("OD_")) {
            inOffset = first == "OD_VDDGFX_OFFSET:";
            inRange = first == "OD_RANGE:";
            continue;
        }
        if (inOffset && !found) {
            if (auto mv = Millivolts(first)) found = VddgfxOffset{*mv, {}, {}};
            inOffset = false;
        } else if (inRange && first == "VDDGFX_OFFSET:") {
            lowest = Millivolts(second);
            highest = Millivolts(third);
        }
    }
    if (found && lowest && highest && *lowest <= *highest && found->CurrentMv >= *lowest &&
        found->CurrentMv <= *highest) {
        found->LowestMv = lowest;
        found->HighestMv = highest;
    }
    return found;
}

}  // namespace nvgpio::amdgpu
