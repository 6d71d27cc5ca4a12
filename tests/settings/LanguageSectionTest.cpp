/*
 * Checks common::LanguageSection, which maps a numeric language id to a three-letter section name.
 * The first test covers every listed id, neighbours off by one step in the high or low part, and
 * ids above 0xFFFF, all of which fall back to "ENU". The second scans all 65536 ids for Spanish.
 */
#include "common/settings/LanguageSection.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LanguageSection, EveryListedIdAndItsNeighbours)
{
    const std::pair<unsigned, const char*> cases[] = {
        {0x0404, "CHT"}, {0x0C04, "CHT"}, {0x1404, "CHT"},
        {0x0804, "CHS"}, {0x1004, "CHS"},
        {0x0407, "DEU"}, {0x0807, "DEU"}, {0x0C07, "DEU"}, {0x1007, "DEU"}, {0x1407, "DEU"},
        {0x040C, "FRA"}, {0x080C, "FRA"}, {0x0C0C, "FRA"}, {0x100C, "FRA"}, {0x140C, "FRA"},
        {0x180C, "FRA"},
        {0x0410, "ITA"}, {0x0810, "ITA"}, {0x0411, "JPN"}, {0x0412, "KOR"}, {0x0812, "KOR"},
        {0x0413, "NLD"}, {0x0813, "NLD"}, {0x0416, "PTB"}, {0x0816, "PTB"},
        {0x2C0A, "ESP"},
        // Not listed, so English.
        {0x0409, "ENU"}, {0x0809, "ENU"}, {0x0000, "ENU"}, {0xFFFF, "ENU"}, {0x1804, "ENU"},
        {0x1804, "ENU"}, {0x1807, "ENU"}, {0x1C0C, "ENU"}, {0x0C10, "ENU"}, {0x0811, "ENU"},
        {0x0C12, "ENU"}, {0x0C13, "ENU"}, {0x0C16, "ENU"}, {0x0405, "ENU"}, {0x040B, "ENU"},
        {0x0006, "ENU"}, {0x540A, "ENU"}, {0x000A, "ENU"}, {0x040A + 0x0200, "ENU"},
        {0x10404, "ENU"}, {0x1040A, "ENU"},
    };
    // The id is printed in hexadecimal when a check fails, matching how the table is written.
    for (auto [id, section] : cases)
        EXPECT_EQ(common::LanguageSection(id), section) << std::hex << id;
}

// Counting across the whole 16-bit range and then finding each of the twenty expected ids shows
// that these are the only ones giving "ESP".
TEST(LanguageSection, SpanishHasTwentyIds)
{
    int spanish = 0;
    for (unsigned id = 0; id <= 0xFFFF; ++id)
        spanish += common::LanguageSection(id) == "ESP";
    EXPECT_EQ(spanish, 20);
    // The ids run from 0x040A in steps of 0x0400 up to 0x500A (k=19). 0x2C0A is k=10, and the next
    // step, 0x540A, is listed above as "ENU".
    for (unsigned k = 0; k < 20; ++k)
        EXPECT_EQ(common::LanguageSection(0x040A + k * 0x0400), "ESP") << k;
}

}  // namespace
