#include "Language.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace platform {

namespace {

struct LocaleId {
    std::string_view Language;
    std::string_view Territory;  // empty: the language's main id when no territory matches
    std::uint16_t Id;
};

// Windows language ids of the languages and regions a desktop is commonly set to.
constexpr std::array LocaleIds = std::to_array<LocaleId>({
    {"af", "", 0x0436}, {"af", "ZA", 0x0436},
    {"ar", "", 0x0401}, {"ar", "SA", 0x0401}, {"ar", "IQ", 0x0801}, {"ar", "EG", 0x0C01},
    {"ar", "LY", 0x1001}, {"ar", "DZ", 0x1401}, {"ar", "MA", 0x1801}, {"ar", "TN", 0x1C01},
    {"ar", "OM", 0x2001}, {"ar", "YE", 0x2401}, {"ar", "SY", 0x2801}, {"ar", "JO", 0x2C01},
    {"ar", "LB", 0x3001}, {"ar", "KW", 0x3401}, {"ar", "AE", 0x3801}, {"ar", "BH", 0x3C01},
    {"ar", "QA", 0x4001},
    {"be", "", 0x0423}, {"bg", "", 0x0402}, {"ca", "", 0x0403}, {"cs", "", 0x0405},
    {"da", "", 0x0406},
    {"de", "", 0x0407}, {"de", "DE", 0x0407}, {"de", "CH", 0x0807}, {"de", "AT", 0x0C07},
    {"de", "LU", 0x1007}, {"de", "LI", 0x1407},
    {"el", "", 0x0408},
    {"en", "", 0x0409}, {"en", "US", 0x0409}, {"en", "GB", 0x0809}, {"en", "AU", 0x0C09},
    {"en", "CA", 0x1009}, {"en", "NZ", 0x1409}, {"en", "IE", 0x1809}, {"en", "ZA", 0x1C09},
    {"en", "JM", 0x2009}, {"en", "BZ", 0x2809}, {"en", "TT", 0x2C09}, {"en", "ZW", 0x3009},
    {"en", "PH", 0x3409}, {"en", "IN", 0x4009}, {"en", "MY", 0x4409}, {"en", "SG", 0x4809},
    // Spain's id is the modern-sort one, as Windows sets it up.
    {"es", "", 0x0C0A}, {"es", "ES", 0x0C0A}, {"es", "MX", 0x080A}, {"es", "GT", 0x100A},
    {"es", "CR", 0x140A}, {"es", "PA", 0x180A}, {"es", "DO", 0x1C0A}, {"es", "VE", 0x200A},
    {"es", "CO", 0x240A}, {"es", "PE", 0x280A}, {"es", "AR", 0x2C0A}, {"es", "EC", 0x300A},
    {"es", "CL", 0x340A}, {"es", "UY", 0x380A}, {"es", "PY", 0x3C0A}, {"es", "BO", 0x400A},
    {"es", "SV", 0x440A}, {"es", "HN", 0x480A}, {"es", "NI", 0x4C0A}, {"es", "PR", 0x500A},
    {"es", "US", 0x540A},
    {"et", "", 0x0425}, {"eu", "", 0x042D}, {"fa", "", 0x0429}, {"fi", "", 0x040B},
    {"fr", "", 0x040C}, {"fr", "FR", 0x040C}, {"fr", "BE", 0x080C}, {"fr", "CA", 0x0C0C},
    {"fr", "CH", 0x100C}, {"fr", "LU", 0x140C}, {"fr", "MC", 0x180C},
    {"gl", "", 0x0456}, {"he", "", 0x040D}, {"hi", "", 0x0439}, {"hr", "", 0x041A},
    {"hu", "", 0x040E}, {"hy", "", 0x042B}, {"id", "", 0x0421}, {"is", "", 0x040F},
    {"it", "", 0x0410}, {"it", "IT", 0x0410}, {"it", "CH", 0x0810},
    {"ja", "", 0x0411},
    {"ka", "", 0x0437}, {"kk", "", 0x043F},
    {"ko", "", 0x0412},
    {"lt", "", 0x0427}, {"lv", "", 0x0426}, {"mk", "", 0x042F}, {"ms", "", 0x043E},
    {"nb", "", 0x0414}, {"no", "", 0x0414}, {"nn", "", 0x0814},
    {"nl", "", 0x0413}, {"nl", "NL", 0x0413}, {"nl", "BE", 0x0813},
    {"pl", "", 0x0415},
    {"pt", "", 0x0416}, {"pt", "PT", 0x0816}, {"pt", "BR", 0x0416},
    {"ro", "", 0x0418}, {"ru", "", 0x0419}, {"sk", "", 0x041B}, {"sl", "", 0x0424},
    {"sq", "", 0x041C}, {"sv", "", 0x041D}, {"sv", "FI", 0x081D}, {"sw", "", 0x0441},
    {"th", "", 0x041E}, {"tr", "", 0x041F}, {"uk", "", 0x0422}, {"ur", "", 0x0420},
    {"vi", "", 0x042A},
    // A bare "zh" is most often mainland China.
    {"zh", "", 0x0804}, {"zh", "CN", 0x0804}, {"zh", "TW", 0x0404}, {"zh", "HK", 0x0C04},
    {"zh", "SG", 0x1004}, {"zh", "MO", 0x1404},
});

std::string Lower(std::string_view text)
{
    std::string result(text);
    std::ranges::transform(result, result.begin(), [](unsigned char c) { return std::tolower(c); });
    return result;
}

std::string Upper(std::string_view text)
{
    std::string result(text);
    std::ranges::transform(result, result.begin(), [](unsigned char c) { return std::toupper(c); });
    return result;
}

}  // namespace

std::uint16_t LanguageIdFromLocale(std::string_view localeName)
{
    // language[_territory][.codeset][@modifier]
    std::string_view name = localeName.substr(0, localeName.find_first_of(".@"));
    std::size_t underscore = name.find('_');
    std::string language = Lower(name.substr(0, underscore));
    std::string territory = underscore == std::string_view::npos ? "" : Upper(name.substr(underscore + 1));

    const LocaleId* languageOnly = nullptr;
    for (const LocaleId& entry : LocaleIds) {
        if (entry.Language != language)
            continue;
        if (!territory.empty() && entry.Territory == territory)
            return entry.Id;
        if (entry.Territory.empty() && languageOnly == nullptr)
            languageOnly = &entry;
    }
    return languageOnly != nullptr ? languageOnly->Id : EnglishUnitedStates;
}

std::string MessagesLocale(const Environment& environment)
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::optional<std::string> value = environment(variable);
        if (value && !value->empty())
            return *value;
    }
    return "C";
}

std::uint16_t SystemDefaultLangId(const Environment& environment)
{
    return LanguageIdFromLocale(MessagesLocale(environment));
}

std::uint16_t SystemDefaultLangId()
{
    return SystemDefaultLangId(ProcessEnvironment());
}

}  // namespace platform
