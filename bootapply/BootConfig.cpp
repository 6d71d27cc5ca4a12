#include "BootConfig.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>

namespace bootapply {

namespace {

std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool SameWord(const std::string& a, const char* b)
{
    return std::equal(a.begin(), a.end(), b, b + std::char_traits<char>::length(b),
                      [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

std::optional<long long> Whole(const std::string& text, long long lowest, long long highest)
{
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < lowest || value > highest) return std::nullopt;
    return value;
}

// The value ranges are wide bounds against typing errors; the helper checks each value against
// the card's own range before anything is written.
struct Field {
    const char* Name;
    long long Lowest, Highest;
};
constexpr Field kClock{"MHz", 1, 100000}, kPower{"PowerLimitMilliwatts", 1, 2000000},
    kOffset{"VoltageOffsetMillivolts", -1000, 1000}, kTrial{"TrialSeconds", 0, 50};

}  // namespace

bool IsPciSlot(const std::string& text)
{
    if (text.size() != 12 || text[4] != ':' || text[7] != ':' || text[10] != '.') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) || std::isupper(static_cast<unsigned char>(text[i])))
            return false;
    return text[11] >= '0' && text[11] <= '7';
}

ConfigParse ParseBootConfig(const std::string& text)
{
    BootConfig config;
    enum class Section { None, Boot, Card } section = Section::None;
    std::istringstream lines(text);
    int number = 0;
    auto fail = [&](const std::string& why) { return ConfigParse{std::nullopt, "line " + std::to_string(number) + ": " + why}; };
    for (std::string raw; std::getline(lines, raw);) {
        ++number;
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[') {
            if (line.back() != ']') return fail("a section is written [Boot] or [Card <PCI slot>]");
            const std::string name = Trim(line.substr(1, line.size() - 2));
            if (SameWord(name, "Boot")) {
                section = Section::Boot;
                continue;
            }
            const std::string slot = name.size() > 5 && SameWord(name.substr(0, 5), "Card ") ? Trim(name.substr(5)) : "";
            if (!IsPciSlot(slot)) return fail("a card is named by its PCI slot in lower case: [Card 0000:0b:00.0]");
            for (const CardSettings& card : config.Cards)
                if (card.Slot == slot) return fail("card " + slot + " has a second section");
            config.Cards.emplace_back().Slot = slot;
            section = Section::Card;
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos) return fail("expected Field=value");
        const std::string key = Trim(line.substr(0, equals)), value = Trim(line.substr(equals + 1));
        auto number_in = [&](const Field& field) { return Whole(value, field.Lowest, field.Highest); };
        auto range = [&](const Field& field) {
            return fail(key + ": '" + value + "' is not a whole number from " + std::to_string(field.Lowest) + " to " +
                        std::to_string(field.Highest));
        };
        if (section == Section::Boot && SameWord(key, kTrial.Name)) {
            auto seconds = number_in(kTrial);
            if (!seconds) return range(kTrial);
            config.TrialSeconds = static_cast<int>(*seconds);
            continue;
        }
        if (section != Section::Card) return fail(key + ": not a field of [Boot]; card fields go under [Card <PCI slot>]");
        CardSettings& card = config.Cards.back();
        if (SameWord(key, "CoreMHz") || SameWord(key, "MemoryMHz")) {
            auto mhz = number_in(kClock);
            if (!mhz) return range(kClock);
            (SameWord(key, "CoreMHz") ? card.CoreMHz : card.MemoryMHz) = static_cast<uint32_t>(*mhz);
        } else if (SameWord(key, kPower.Name)) {
            auto mw = number_in(kPower);
            if (!mw) return range(kPower);
            card.PowerLimitMilliwatts = static_cast<uint32_t>(*mw);
        } else if (SameWord(key, kOffset.Name)) {
            auto mv = number_in(kOffset);
            if (!mv) return range(kOffset);
            card.VoltageOffsetMillivolts = static_cast<int32_t>(*mv);
        } else if (SameWord(key, "Fan")) {
            card.HasFan = true;
        } else {
            return fail(key + ": unknown field (CoreMHz, MemoryMHz, PowerLimitMilliwatts, VoltageOffsetMillivolts, Fan)");
        }
    }
    for (const CardSettings& card : config.Cards)
        if (card.CoreMHz.has_value() != card.MemoryMHz.has_value())
            return {std::nullopt, "card " + card.Slot + ": CoreMHz and MemoryMHz go together"};
    return {config, {}};
}

std::string DescribeCard(const CardSettings& card)
{
    std::vector<std::string> parts;
    if (card.CoreMHz)
        parts.push_back("clocks " + std::to_string(*card.CoreMHz) + "/" + std::to_string(*card.MemoryMHz) + " MHz");
    if (card.PowerLimitMilliwatts) parts.push_back("power limit " + std::to_string(*card.PowerLimitMilliwatts) + " mW");
    if (card.VoltageOffsetMillivolts)
        parts.push_back("voltage offset " + std::to_string(*card.VoltageOffsetMillivolts) + " mV");
    if (parts.empty()) return "nothing";
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

}  // namespace bootapply
