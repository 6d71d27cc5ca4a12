/*
 * Maps a numeric system language id to the three-letter section that holds hint texts, and tells
 * whether a section name is one of those sections. The Spanish ids are matched by arithmetic
 * before the table is searched, and any id matched by neither gives ENU.
 */
#include "LanguageSection.h"

#include <algorithm>
#include <cctype>

namespace common {

namespace {

struct LanguageId {
    unsigned Id;
    std::string_view Section;
};

constexpr LanguageId kLanguageIds[] = {
    {0x0404, "CHT"}, {0x0C04, "CHT"}, {0x1404, "CHT"},
    {0x0804, "CHS"}, {0x1004, "CHS"},
    {0x0407, "DEU"}, {0x0807, "DEU"}, {0x0C07, "DEU"}, {0x1007, "DEU"}, {0x1407, "DEU"},
    {0x040C, "FRA"}, {0x080C, "FRA"}, {0x0C0C, "FRA"}, {0x100C, "FRA"}, {0x140C, "FRA"},
    {0x180C, "FRA"},
    {0x0410, "ITA"}, {0x0810, "ITA"},
    {0x0411, "JPN"},
    {0x0412, "KOR"}, {0x0812, "KOR"},
    {0x0413, "NLD"}, {0x0813, "NLD"},
    {0x0416, "PTB"}, {0x0816, "PTB"},
};

// Spanish has one id per country: 0x040A, 0x080A, ... 0x500A.
bool IsSpanish(unsigned languageId)
{
    // For 0x080A the difference from 0x040A is 0x0400, remainder 0, so it counts as Spanish;
    // 0x040B leaves remainder 1 and does not.
    return languageId >= 0x040A && languageId <= 0x500A && (languageId - 0x040A) % 0x0400 == 0;
}

}  // namespace

std::string_view LanguageSection(unsigned languageId)
{
    if (IsSpanish(languageId))
        return "ESP";
    for (const LanguageId& language : kLanguageIds) {
        if (language.Id == languageId)
            return language.Section;
    }
    return "ENU";
}

bool IsLanguageSection(std::string_view section)
{
    static constexpr std::string_view kSections[] = {"CHT", "CHS", "DEU", "ESP", "FRA", "ITA",
                                                     "JPN", "KOR", "NLD", "PTB", "ENU"};
    // The unsigned char cast keeps toupper's argument in its defined range for bytes above 0x7F;
    // with it, "deu" matches DEU.
    const auto sameLetters = [](std::string_view a, std::string_view b) {
        return std::ranges::equal(a, b, [](char x, char y) {
            return std::toupper(static_cast<unsigned char>(x)) ==
                   std::toupper(static_cast<unsigned char>(y));
        });
    };
    return std::ranges::any_of(kSections,
                               [&](std::string_view name) { return sameLetters(name, section); });
}

}  // namespace common
