// The language section of the settings file that holds the hint texts for a system language id.
#pragma once

#include <string_view>

namespace common {

std::string_view LanguageSection(unsigned languageId);

}  // namespace common
