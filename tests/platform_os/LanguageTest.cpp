#include "platform/os/Language.h"

#include "doubles/MapEnvironment.h"

#include <gtest/gtest.h>

namespace {

struct LocaleCase {
    const char* Locale;
    std::uint16_t Id;
};

class LanguageIdTest : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LanguageIdTest, MapsLocaleToWindowsId)
{
    EXPECT_EQ(platform::LanguageIdFromLocale(GetParam().Locale), GetParam().Id)
        << GetParam().Locale;
}

INSTANTIATE_TEST_SUITE_P(
    Locales, LanguageIdTest,
    ::testing::Values(
        // Every section of the language table, through its usual locales.
        LocaleCase{"zh_TW.UTF-8", 0x0404}, LocaleCase{"zh_HK.UTF-8", 0x0C04},
        LocaleCase{"zh_MO", 0x1404}, LocaleCase{"zh_CN.UTF-8", 0x0804},
        LocaleCase{"zh_SG.GBK", 0x1004}, LocaleCase{"de_DE.UTF-8", 0x0407},
        LocaleCase{"de_CH.UTF-8", 0x0807}, LocaleCase{"de_AT.UTF-8", 0x0C07},
        LocaleCase{"de_LU", 0x1007}, LocaleCase{"de_LI", 0x1407},
        LocaleCase{"de_DE@euro", 0x0407}, LocaleCase{"es_ES.UTF-8", 0x0C0A},
        LocaleCase{"es_MX.UTF-8", 0x080A}, LocaleCase{"es_AR.UTF-8", 0x2C0A},
        LocaleCase{"es_PR", 0x500A}, LocaleCase{"es_CL", 0x340A},
        LocaleCase{"fr_FR.UTF-8", 0x040C}, LocaleCase{"fr_BE", 0x080C},
        LocaleCase{"fr_CA.UTF-8", 0x0C0C}, LocaleCase{"fr_CH", 0x100C},
        LocaleCase{"fr_LU", 0x140C}, LocaleCase{"fr_MC", 0x180C},
        LocaleCase{"it_IT.UTF-8", 0x0410}, LocaleCase{"it_CH", 0x0810},
        LocaleCase{"ja_JP.UTF-8", 0x0411}, LocaleCase{"ja_JP.eucJP", 0x0411},
        LocaleCase{"ko_KR.UTF-8", 0x0412}, LocaleCase{"nl_NL.UTF-8", 0x0413},
        LocaleCase{"nl_BE", 0x0813}, LocaleCase{"pt_BR.UTF-8", 0x0416},
        LocaleCase{"pt_PT.UTF-8", 0x0816}, LocaleCase{"en_US.UTF-8", 0x0409},
        LocaleCase{"en_GB.UTF-8", 0x0809}, LocaleCase{"en_AU", 0x0C09},
        LocaleCase{"ru_RU.UTF-8", 0x0419}, LocaleCase{"pl_PL.UTF-8", 0x0415},
        LocaleCase{"sv_SE.UTF-8", 0x041D}, LocaleCase{"tr_TR.UTF-8", 0x041F},
        // Letter case of the parts does not matter.
        LocaleCase{"DE_at.utf8", 0x0C07},
        // A known language in an unlisted territory: the language's main id.
        LocaleCase{"de_BE.UTF-8", 0x0407}, LocaleCase{"fr_SN", 0x040C},
        LocaleCase{"es", 0x0C0A}, LocaleCase{"zh", 0x0804}, LocaleCase{"pt", 0x0416},
        LocaleCase{"ja", 0x0411},
        // Neutral and unknown locales are English (United States).
        LocaleCase{"C", 0x0409}, LocaleCase{"POSIX", 0x0409}, LocaleCase{"C.UTF-8", 0x0409},
        LocaleCase{"", 0x0409}, LocaleCase{"xx_YY", 0x0409}));

TEST(SystemDefaultLangId, FollowsLcAllThenLcMessagesThenLang)
{
    using doubles::MapEnvironment;
    EXPECT_EQ(platform::SystemDefaultLangId(MapEnvironment(
                  {{"LC_ALL", "ja_JP.UTF-8"}, {"LC_MESSAGES", "de_AT.UTF-8"}, {"LANG", "fr_FR.UTF-8"}})),
              0x0411);
    EXPECT_EQ(platform::SystemDefaultLangId(
                  MapEnvironment({{"LC_MESSAGES", "de_AT.UTF-8"}, {"LANG", "fr_FR.UTF-8"}})),
              0x0C07);
    // An empty variable counts as unset.
    EXPECT_EQ(platform::SystemDefaultLangId(MapEnvironment(
                  {{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "zh_TW.UTF-8"}})),
              0x0404);
    // Other categories do not choose the message language.
    EXPECT_EQ(platform::SystemDefaultLangId(
                  MapEnvironment({{"LC_CTYPE", "ko_KR.UTF-8"}, {"LC_NUMERIC", "de_DE.UTF-8"}})),
              0x0409);
    EXPECT_EQ(platform::SystemDefaultLangId(MapEnvironment({})), 0x0409);
}

}  // namespace
