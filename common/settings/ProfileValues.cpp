/*
 * Converts the text of settings values to and from int32 and double in a fixed notation. Floats
 * are written in a form ParseProfileFloat reads back. The decimal separator is supplied by the
 * caller, and UserDecimalSeparator reads it from the environment's locale.
 */
#include "ProfileValues.h"

#include "ProfileText.h"

#include <charconv>
#include <cmath>
#include <langinfo.h>
#include <locale.h>

namespace common {

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

int HexDigitValue(char c)
{
    if (IsDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::int32_t> ParseHex(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    // The value is checked after every digit, so it cannot pass 0xFFFFFFFF*16+15, well within 64
    // bits. Leading zeros are allowed, since only the value is limited, not the count of digits.
    std::uint64_t value = 0;
    for (char c : digits) {
        int digit = HexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    // Through uint32, 0x80000000 becomes -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::optional<std::int32_t> ParseDecimal(std::string_view text)
{
    bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (!IsDigit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
        // The limit is INT32_MAX+1 so that "-2147483648" parses. The same magnitude without a sign
        // is rejected after negation.
        if (value > std::int64_t{INT32_MAX} + 1)
            return std::nullopt;
    }
    value = negative ? -value : value;
    if (value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// "1.5e-07" → "1.5E-7": the exponent as the settings file has always shown it.
std::string TidyExponent(std::string text)
{
    std::size_t e = text.find('e');
    if (e == std::string::npos)
        return text;
    std::string mantissa = text.substr(0, e);
    std::string_view exponent = std::string_view(text).substr(e + 1);
    bool negative = exponent.front() == '-';
    exponent.remove_prefix(1);
    // At least one digit stays, so "1e+20" gives "1E20", "1.5e-07" gives "1.5E-7" and an exponent
    // "00" keeps "0".
    exponent.remove_prefix(std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return mantissa + "E" + (negative ? "-" : "") + std::string(exponent);
}

std::size_t CountDigits(std::string_view text, std::size_t from)
{
    std::size_t count = 0;
    while (from + count < text.size() && IsDigit(text[from + count]))
        ++count;
    return count;
}

}  // namespace

std::optional<std::int32_t> ParseProfileInteger(std::string_view text)
{
    text = TrimBlanks(text);
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return ParseHex(text.substr(2));
    return ParseDecimal(text);
}

std::string FormatProfileInteger(std::int32_t value)
{
    return std::to_string(value);
}

std::string FormatProfileFloat(double value, std::string_view decimalSeparator)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value > 0 ? "INF" : "-INF";
    // -0.0 compares equal to 0; assigning 0 gives +0.0.
    if (value == 0)
        value = 0;  // no "-0"
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::general, 15);
    // If to_chars fails, the text is empty.
    std::string text = TidyExponent(std::string(buffer, error == std::errc{} ? end : buffer));
    if (std::size_t point = text.find('.'); point != std::string::npos)
        text.replace(point, 1, decimalSeparator);
    return text;
}

std::optional<double> ParseProfileFloat(std::string_view text, std::string_view decimalSeparator)
{
    text = TrimBlanks(text);
    std::string normal;  // the same number with "." as separator and no "+"
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        if (text[at] == '-')
            normal += '-';
        ++at;
    }
    std::size_t whole = CountDigits(text, at);
    normal.append(text.substr(at, whole));
    at += whole;
    std::size_t fraction = 0;
    std::size_t separatorSize = 0;
    // The caller's separator is tried first, then ".", so "1.5" still reads when the separator is
    // ",".
    if (!decimalSeparator.empty() && text.substr(at).starts_with(decimalSeparator))
        separatorSize = decimalSeparator.size();
    else if (at < text.size() && text[at] == '.')
        separatorSize = 1;
    if (separatorSize > 0) {
        at += separatorSize;
        fraction = CountDigits(text, at);
        normal += '.';
        normal.append(text.substr(at, fraction));
        at += fraction;
    }
    // Rejects "", "+", "." and "-e5": at least one digit is needed before or after the separator.
    if (whole + fraction == 0)
        return std::nullopt;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        normal += 'e';
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            normal += text[at++];
        std::size_t exponent = CountDigits(text, at);
        if (exponent == 0)
            return std::nullopt;
        normal.append(text.substr(at, exponent));
        at += exponent;
    }
    if (at != text.size())
        return std::nullopt;
    double value = 0;
    // from_chars takes no "+" and only ".", hence the normal form. An out-of-range value such as
    // "1e400" is reported as an error and gives nothing.
    auto [end, error] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    if (error != std::errc{} || end != normal.data() + normal.size())
        return std::nullopt;
    return value;
}

std::string UserDecimalSeparator()
{
    locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (user == static_cast<locale_t>(nullptr))
        return ".";
    const char* radix = nl_langinfo_l(RADIXCHAR, user);
    // The separator is copied before freelocale, because the string from nl_langinfo_l belongs to
    // the locale object.
    std::string separator = (radix != nullptr && *radix != '\0') ? radix : ".";
    freelocale(user);
    return separator;
}

}  // namespace common
