#include "OdTable.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

namespace nvgpio {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::vector<std::string_view> Words(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && Blank(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !Blank(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// The words of each line of a sysfs file, blank lines included (as no words).
std::vector<std::vector<std::string_view>> LinesOfWords(std::string_view text)
{
    std::vector<std::vector<std::string_view>> lines;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        lines.push_back(Words(text.substr(0, end)));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return lines;
}

bool EqualNoCase(std::string_view a, std::string_view upper)
{
    return a.size() == upper.size() && std::equal(a.begin(), a.end(), upper.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == y;
           });
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix)
{
    if (text.size() < suffix.size()) return false;
    std::string_view tail = text.substr(text.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// "1366MHz", "-500Mhz", "750mV" with the unit required; nothing for anything else.
std::optional<int64_t> Quantity(std::string_view word, std::string_view unit)
{
    if (!EndsWithNoCase(word, unit)) return std::nullopt;
    word.remove_suffix(unit.size());
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    if (word.empty()) return std::nullopt;
    int64_t value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
    if (value < -kOdLargest || value > kOdLargest) return std::nullopt;
    return value;
}

// "7:" -> 7
std::optional<int> LevelIndex(std::string_view word)
{
    if (word.size() < 2 || word.back() != ':') return std::nullopt;
    word.remove_suffix(1);
    int value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size() || value < 0 || value > 255) return std::nullopt;
    return value;
}

std::optional<OdLevel> Level(const std::vector<std::string_view>& words)
{
    if (words.size() < 2 || words.size() > 3) return std::nullopt;
    auto index = LevelIndex(words[0]);
    auto mhz = Quantity(words[1], "mhz");
    if (!index || !mhz) return std::nullopt;
    OdLevel level{*index, *mhz, std::nullopt};
    if (words.size() == 3) {
        level.MilliVolts = Quantity(words[2], "mv");
        if (!level.MilliVolts) return std::nullopt;
    }
    return level;
}

std::optional<OdRange> Range(const std::vector<std::string_view>& words, std::string_view unit)
{
    if (words.size() != 3) return std::nullopt;
    auto low = Quantity(words[1], unit), high = Quantity(words[2], unit);
    if (!low || !high || *low > *high) return std::nullopt;
    return OdRange{*low, *high};
}

enum class Section { Other, Sclk, Mclk, SclkOffset, Range };

Section SectionOf(std::string_view header)
{
    if (EqualNoCase(header, "OD_SCLK:")) return Section::Sclk;
    if (EqualNoCase(header, "OD_MCLK:")) return Section::Mclk;
    if (EqualNoCase(header, "OD_SCLK_OFFSET:")) return Section::SclkOffset;
    if (EqualNoCase(header, "OD_RANGE:")) return Section::Range;
    return Section::Other;
}

// False for a line of a range this reader uses that does not read; other ranges (the voltage
// curve's points, newer kernels' lines) are left alone.
bool ReadRangeLine(OdTable& table, const std::vector<std::string_view>& words)
{
    std::optional<OdRange>* target = nullptr;
    const char* unit = "mhz";
    if (EqualNoCase(words[0], "SCLK:")) target = &table.SclkRange;
    else if (EqualNoCase(words[0], "MCLK:")) target = &table.MclkRange;
    else if (EqualNoCase(words[0], "SCLK_OFFSET:")) target = &table.SclkOffsetRange;
    else if (EqualNoCase(words[0], "VDDC:")) target = &table.VddcRange, unit = "mv";
    if (target == nullptr) return true;
    *target = Range(words, unit);
    return target->has_value();
}

OdLayout LayoutOf(const OdTable& table)
{
    if (table.SclkOffsetMHz) return OdLayout::Offset;
    if (table.Sclk.empty()) return OdLayout::None;
    bool voltages = std::all_of(table.Sclk.begin(), table.Sclk.end(), [](const OdLevel& l) { return l.MilliVolts; });
    return voltages ? OdLayout::PerLevel : OdLayout::MinMax;
}

std::optional<int64_t> Last(const std::vector<OdLevel>& levels)
{
    if (levels.empty()) return std::nullopt;
    return levels.back().MHz;
}

std::optional<int64_t> First(const std::vector<OdLevel>& levels)
{
    if (levels.empty()) return std::nullopt;
    return levels.front().MHz;
}

}  // namespace

std::optional<int64_t> OdTable::TopSclkMHz() const { return Last(Sclk); }
std::optional<int64_t> OdTable::LowSclkMHz() const { return First(Sclk); }
std::optional<int64_t> OdTable::TopMclkMHz() const { return Last(Mclk); }
std::optional<int64_t> OdTable::LowMclkMHz() const { return First(Mclk); }

OdTable ParseOdTable(std::string_view text)
{
    OdTable table;
    Section section = Section::Other;
    for (const auto& words : LinesOfWords(text)) {
        if (words.empty()) continue;
        if (words.size() == 1 && words[0].size() > 3 && words[0].back() == ':' &&
            EqualNoCase(words[0].substr(0, 3), "OD_")) {
            section = SectionOf(words[0]);
            if (section == Section::Range) table.HasRange = true;
            continue;
        }
        bool read = true;
        switch (section) {
        case Section::Sclk:
        case Section::Mclk: {
            auto level = Level(words);
            if (level) (section == Section::Sclk ? table.Sclk : table.Mclk).push_back(*level);
            read = level.has_value();
            break;
        }
        case Section::SclkOffset:
            read = words.size() == 1 && !table.SclkOffsetMHz;
            if (read) table.SclkOffsetMHz = Quantity(words[0], "mhz");
            read = read && table.SclkOffsetMHz;
            break;
        case Section::Range: read = ReadRangeLine(table, words); break;
        case Section::Other: break;
        }
        table.Clean = table.Clean && read;
    }
    // Levels are printed with rising numbers (Vega 20 and RDNA1 print only the top memory level,
    // "1:"); a list whose numbers do not rise is not trusted.
    for (auto* levels : {&table.Sclk, &table.Mclk}) {
        for (std::size_t i = 1; i < levels->size(); ++i)
            if ((*levels)[i].Index <= (*levels)[i - 1].Index) {
                levels->clear();
                table.Clean = false;
                break;
            }
    }
    table.Layout = LayoutOf(table);
    return table;
}

std::optional<OdRange> FanCurveSpeedRange(std::string_view text)
{
    for (const auto& words : LinesOfWords(text))
        if (words.size() >= 3 && words.front().starts_with("FAN_CURVE(") && words[words.size() - 3].ends_with("speed):"))
            return Range({words.end() - 3, words.end()}, "%");
    return std::nullopt;
}

std::optional<int64_t> DpmLevels::Top() const
{
    if (MHz.empty()) return std::nullopt;
    return *std::max_element(MHz.begin(), MHz.end());
}

std::optional<int64_t> DpmLevels::Low() const
{
    if (MHz.empty()) return std::nullopt;
    return *std::min_element(MHz.begin(), MHz.end());
}

DpmLevels ParseDpmLevels(std::string_view text)
{
    DpmLevels levels;
    for (const auto& words : LinesOfWords(text)) {
        if (words.size() < 2 || words.size() > 3) continue;
        bool current = words.size() == 3 && words[2] == "*";
        if (words.size() == 3 && !current) continue;
        auto mhz = Quantity(words[1], "mhz");
        if (!mhz || *mhz < 0) continue;
        bool sleep = words[0] == "S:";
        if (!sleep && !LevelIndex(words[0])) continue;
        if (!sleep) levels.MHz.push_back(*mhz);
        if (current) levels.CurrentMHz = *mhz;
    }
    return levels;
}

}  // namespace nvgpio
