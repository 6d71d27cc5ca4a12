// The system's default language id (a Windows LANGID) from the process locale.
#pragma once

#include "Environment.h"

#include <cstdint>
#include <string_view>

namespace platform {

constexpr std::uint16_t EnglishUnitedStates = 0x0409;

// A POSIX locale name ("de_AT.UTF-8", "sr_RS@latin", "fr", "C") as a LANGID. A known language
// in an unlisted territory gives that language's main id; an unknown language, "C" and "POSIX"
// give English (United States).
std::uint16_t LanguageIdFromLocale(std::string_view localeName);

// The locale that decides message languages: LC_ALL, else LC_MESSAGES, else LANG (the first one
// set and not empty), else "C".
std::string MessagesLocale(const Environment& environment);

std::uint16_t SystemDefaultLangId(const Environment& environment);
std::uint16_t SystemDefaultLangId();  // from this process's environment

}  // namespace platform
