#include "OdTable.h"

#include <cctype>
#include <charconv>

namespace nvgpio::helper {

namespace {

std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

std::vector<std::string> Words(std::string_view line)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        std::size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i > start) words.emplace_back(line.substr(start, i - start));
    }
    return words;
}

// "1366MHz", "-500Mhz", "1150mV" with the unit required (case ignored).
std::optional<long> Number(std::string_view word, std::string_view unit)
{
    std::string lower = Lower(word);
    if (lower.size() <= unit.size() || lower.compare(lower.size() - unit.size(), unit.size(), unit) != 0)
        return std::nullopt;
    std::string_view digits(lower.data(), lower.size() - unit.size());
    long value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// "0:" → 0
std::optional<std::size_t> LevelIndex(std::string_view word)
{
    if (word.size() < 2 || word.back() != ':') return std::nullopt;
    std::size_t value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size() - 1, value);
    if (error != std::errc() || end != word.data() + word.size() - 1) return std::nullopt;
    return value;
}

bool ParseLevel(const std::vector<std::string>& words, std::vector<OdLevel>& levels)
{
    auto index = LevelIndex(words[0]);
    if (!index || *index != levels.size() || words.size() < 2 || words.size() > 3) return false;
    auto mhz = Number(words[1], "mhz");
    if (!mhz) return false;
    OdLevel level{*mhz, std::nullopt};
    if (words.size() == 3) {
        level.Mv = Number(words[2], "mv");
        if (!level.Mv) return false;
    }
    levels.push_back(level);
    return true;
}

bool ParseRange(const std::vector<std::string>& words, OdTable& table)
{
    if (words.size() != 3) return true;  // ranges this helper does not use (fan curve, curve points)
    const std::string name = Lower(words[0]);
    const bool volts = name == "vddc:";
    auto low = Number(words[1], volts ? "mv" : "mhz");
    auto high = Number(words[2], volts ? "mv" : "mhz");
    std::optional<OdRange>* target = name == "sclk:"          ? &table.SclkRange
                                     : name == "mclk:"        ? &table.MclkRange
                                     : name == "sclk_offset:" ? &table.SclkOffsetRange
                                     : volts                  ? &table.VddcRange
                                                              : nullptr;
    if (target == nullptr) return true;
    if (!low || !high || *low > *high) return false;
    *target = OdRange{*low, *high};
    return true;
}

enum class Section { Other, Sclk, Mclk, SclkOffset, Range };

Section SectionNamed(const std::string& header)
{
    if (header == "od_sclk:") return Section::Sclk;
    if (header == "od_mclk:") return Section::Mclk;
    if (header == "od_sclk_offset:") return Section::SclkOffset;
    if (header == "od_range:") return Section::Range;
    return Section::Other;
}

void AddMinMaxEdits(char domain, const std::vector<OdLevel>& from, const std::vector<OdLevel>& to,
                    std::vector<std::string>& commands)
{
    auto edit = [&](std::size_t i) {
        if (from[i].Mhz != to[i].Mhz)
            commands.push_back(std::string(1, domain) + " " + std::to_string(i) + " " + std::to_string(to[i].Mhz));
    };
    if (to[0].Mhz > from[1].Mhz) {
        edit(1);
        edit(0);
    } else {
        edit(0);
        edit(1);
    }
}

void AddLevelEdits(char domain, const std::vector<OdLevel>& from, const std::vector<OdLevel>& to,
                   std::vector<std::string>& commands)
{
    for (std::size_t i = 0; i < to.size() && i < from.size(); ++i) {
        if (from[i] == to[i]) continue;
        std::string command = std::string(1, domain) + " " + std::to_string(i) + " " + std::to_string(to[i].Mhz);
        if (to[i].Mv) command += " " + std::to_string(*to[i].Mv);
        commands.push_back(command);
    }
}

void AddEdits(char domain, const std::vector<OdLevel>& from, const std::vector<OdLevel>& to,
              std::vector<std::string>& commands)
{
    if (from.size() != to.size()) return;
    const bool minMax = to.size() == 2 && !to[0].Mv;
    if (minMax) AddMinMaxEdits(domain, from, to, commands);
    else AddLevelEdits(domain, from, to, commands);
}

}  // namespace

std::optional<OdTable> ParseOdTable(std::string_view text)
{
    OdTable table;
    Section section = Section::Other;
    bool sawClocks = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::vector<std::string> words = Words(text.substr(start, end - start));
        start = end + 1;
        if (words.empty()) continue;
        const std::string first = Lower(words[0]);
        if (words.size() == 1 && first.starts_with("od_") && first.ends_with(":")) {
            section = SectionNamed(first);
            sawClocks = sawClocks || section == Section::Sclk || section == Section::SclkOffset;
            continue;
        }
        bool ok = true;
        switch (section) {
        case Section::Sclk: ok = ParseLevel(words, table.Sclk); break;
        case Section::Mclk: ok = ParseLevel(words, table.Mclk); break;
        case Section::SclkOffset:
            ok = words.size() == 1 && !table.SclkOffset && (table.SclkOffset = Number(words[0], "mhz"));
            break;
        case Section::Range: ok = ParseRange(words, table); break;
        case Section::Other: break;
        }
        if (!ok) return std::nullopt;
    }
    if (!sawClocks) return std::nullopt;
    return table;
}

std::vector<std::string> EditCommands(const OdTable& from, const OdTable& to)
{
    std::vector<std::string> commands;
    AddEdits('s', from.Sclk, to.Sclk, commands);
    if (from.SclkOffset && to.SclkOffset && *from.SclkOffset != *to.SclkOffset)
        commands.push_back("s " + std::to_string(*to.SclkOffset));
    AddEdits('m', from.Mclk, to.Mclk, commands);
    return commands;
}

}  // namespace nvgpio::helper
