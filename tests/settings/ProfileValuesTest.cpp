/*
 * Tests the text forms of profile numbers: integers in decimal or 0x hex, and floats written with
 * 15 significant digits in general notation, using a decimal separator the caller passes in. The
 * GermanLocale fixture builds a real de_DE locale in a temporary folder and points LOCPATH at it.
 * This lets UserDecimalSeparator be checked against the environment, and lets a further test show
 * that changing the process-wide locale does not alter formatting or parsing.
 */
#include "common/settings/ProfileValues.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

// glibc keeps the search path of a locale loaded by setlocale for the life of the process.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:__argz_add_sep\n";
}

namespace {

TEST(ProfileValues, IntegerText)
{
    // Decimal text may carry one sign, blanks around it and leading zeros, and must fit in int.
    // Hex may hold up to 32 significant bits and is read as unsigned, then stored in int, so
    // "0xFFFFFFFF" gives -1. A signed hex number is refused.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"0", 0}, {"42", 42}, {"-17", -17}, {"+5", 5}, {" 7 ", 7}, {"007", 7},
        {"0x1A", 26}, {"0X1a", 26}, {"0x0", 0}, {"0x7fffffff", 2147483647},
        {"0xFFFFFFFF", -1}, {"0x000000010", 16},
        {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt}, {"-2147483649", std::nullopt},
        {"0x100000000", std::nullopt}, {"0x", std::nullopt}, {"0xG", std::nullopt},
        {"", std::nullopt}, {"abc", std::nullopt}, {"yes", std::nullopt}, {"12abc", std::nullopt},
        {"25.5", std::nullopt}, {"1 2", std::nullopt}, {"--1", std::nullopt}, {"-", std::nullopt},
        {"-0x10", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (auto [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(common::ParseProfileInteger(text), expected);
    }
    EXPECT_EQ(common::FormatProfileInteger(-3), "-3");
    EXPECT_EQ(common::FormatProfileInteger(-2147483647 - 1), "-2147483648");
}

TEST(ProfileValues, FloatIsWrittenInGeneralNotation)
{
    struct Case {
        double Value;
        const char* Separator;
        const char* Expected;
    };
    // Fifteen significant digits turn 0.1 + 0.2 into "0.3". Exponent form starts at 1E15 and below
    // 0.0001, with an uppercase E and no plus sign or leading zeros. The separator takes the place
    // of the point and may be longer than one byte.
    const Case cases[] = {
        {25.0, ".", "25"}, {1.5, ",", "1,5"}, {1.5, ".", "1.5"}, {-2.5, ",", "-2,5"},
        {0.1 + 0.2, ".", "0.3"}, {1.0 / 3, ".", "0.333333333333333"}, {2.0 / 3, ",", "0,666666666666667"},
        {-0.0, ".", "0"}, {0.0001, ".", "0.0001"}, {1e-7, ".", "1E-7"}, {-1.5e-7, ",", "-1,5E-7"},
        {999999999999999.0, ".", "999999999999999"}, {1e15, ".", "1E15"},
        {123456789012345678.0, ".", "1.23456789012346E17"}, {1e300, ".", "1E300"},
        {400.0e6, ".", "400000000"}, {25.5, "\xD9\xAB", "25\xD9\xAB" "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Expected);
        EXPECT_EQ(common::FormatProfileFloat(c.Value, c.Separator), c.Expected);
    }
}

TEST(ProfileValues, FloatTextIsReadInTheSameNotation)
{
    struct Case {
        const char* Text;
        const char* Separator;
        std::optional<double> Expected;
    };
    // Parsing accepts the given separator and also a point. It rejects digit grouping, hex, inf,
    // NaN and any value that overflows double, such as 1E400.
    const Case cases[] = {
        {"25.5", ".", 25.5}, {"25", ".", 25}, {"1,5", ",", 1.5}, {"-3.25E2", ".", -325},
        {"1E-7", ".", 1e-7}, {"1e+3", ".", 1000}, {".5", ".", 0.5}, {"5.", ".", 5}, {"+2", ".", 2},
        {" 3.5 ", ".", 3.5}, {"25\xD9\xAB" "5", "\xD9\xAB", 25.5},
        // Written under a point locale, read under a comma locale.
        {"1.5", ",", 1.5},
        {"1,5", ".", std::nullopt}, {"1,000.5", ",", std::nullopt}, {"1.000,5", ",", std::nullopt},
        {"", ".", std::nullopt}, {"abc", ".", std::nullopt}, {".", ".", std::nullopt},
        {"-", ".", std::nullopt}, {"1e", ".", std::nullopt}, {"E5", ".", std::nullopt},
        {"1E400", ".", std::nullopt}, {"inf", ".", std::nullopt}, {"NAN", ".", std::nullopt},
        {"0x10", ".", std::nullopt}, {"12abc", ".", std::nullopt}, {"1 2", ".", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(common::ParseProfileFloat(c.Text, c.Separator), c.Expected);
    }
}

TEST(ProfileValues, FloatRoundTripsToFifteenDigits)
{
    for (double value : {1.5, -0.001, 1234.5678, 1.0 / 7, 6.02214076e23, 25.0, 1e-300}) {
        for (const char* separator : {".", ","}) {
            std::optional<double> back =
                common::ParseProfileFloat(common::FormatProfileFloat(value, separator), separator);
            ASSERT_TRUE(back) << value;
            // Fifteen digits leave a relative error of at most about 5e-15, which is within the
            // 1e-14 allowed here.
            EXPECT_NEAR(*back, value, std::abs(value) * 1e-14) << value;
        }
    }
}

// Builds a German locale into a private folder, so the test does not depend on what the machine
// has generated.
class GermanLocale : public testing::Test {
protected:
    void SetUp() override
    {
        std::string command = "localedef -i de_DE -f UTF-8 '" + (folder_ / "de_DE.UTF-8").string() +
                              "' >/dev/null 2>&1";
        // Without localedef or the de_DE source, the fixture skips the test instead of failing it.
        if (std::system(command.c_str()) != 0)
            GTEST_SKIP() << "localedef cannot build de_DE here";
        // Both variables are saved before any change. TearDown can then restore their values, or
        // unset them if they were absent.
        SaveEnvironment("LOCPATH");
        SaveEnvironment("LC_ALL");
        ::setenv("LOCPATH", folder_.Path().c_str(), 1);
    }
    void TearDown() override
    {
        // Undoes the setlocale call made by the global-locale test, so that later tests run in the
        // C locale.
        std::setlocale(LC_ALL, "C");
        for (auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    void SaveEnvironment(const char* name)
    {
        const char* value = std::getenv(name);
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    TempFolder folder_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(GermanLocale, SeparatorComesFromTheUsersLocale)
{
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    // The result changes between the two calls once LC_ALL changes, so the separator is derived
    // from the environment on each call.
    EXPECT_EQ(common::UserDecimalSeparator(), ",");
    ::setenv("LC_ALL", "C", 1);
    EXPECT_EQ(common::UserDecimalSeparator(), ".");
}

TEST_F(GermanLocale, TheProgramsGlobalLocaleChangesNothing)
{
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr);  // what a toolkit does at start
    ::setenv("LC_ALL", "C", 1);
    // The process locale is still German at this point, yet every result follows the C
    // environment, so these calls do not go by the global C locale.
    EXPECT_EQ(common::UserDecimalSeparator(), ".");
    EXPECT_EQ(common::FormatProfileFloat(1.5, "."), "1.5");
    EXPECT_EQ(common::ParseProfileFloat("1.5", "."), 1.5);
}

}  // namespace
