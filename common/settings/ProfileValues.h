// Typed values of the settings file, stored as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// Signed decimal digits, or "0x"/"0X" and up to 32 bits of hexadecimal digits (0xFFFFFFFF is -1).
// Anything else, or a decimal value outside 32 bits, gives nothing.
std::optional<std::int32_t> ParseProfileInteger(std::string_view text);
std::string FormatProfileInteger(std::int32_t value);

// General notation, at most 15 significant digits, no trailing zeros, `decimalSeparator` between
// the whole and the fractional part (25.0 is "25", 1.5 with "," is "1,5", 1e20 is "1E20").
std::string FormatProfileFloat(double value, std::string_view decimalSeparator);
// The same notation back; the point is accepted besides the separator so that a file written
// under another locale still reads. Empty or unconvertible text gives nothing.
std::optional<double> ParseProfileFloat(std::string_view text, std::string_view decimalSeparator);

// The decimal separator of the user's locale (LC_ALL, LC_NUMERIC, LANG), read directly from the
// environment: the C library's global locale is not trusted because toolkits change it at start.
std::string UserDecimalSeparator();

}  // namespace common
