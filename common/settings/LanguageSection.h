// The language section of the settings file that holds the hint texts for a system language id.
#pragma once

#include <string_view>

namespace common {

std::string_view LanguageSection(unsigned languageId);

// Whether `section` (any letter case) is one of the language sections that hold hint texts.
bool IsLanguageSection(std::string_view section);

}  // namespace common
