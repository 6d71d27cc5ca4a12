// The text of a profile file: finding a key's value and planning a write that touches only the
// line it concerns. Pure functions over the file's bytes, so every rule is testable without I/O.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// Sections and keys are matched without regard to ASCII letter case; surrounding blanks of the
// names are not significant. The first matching section is the only one searched, and in it the
// first matching key wins. The value is the text after "=", without surrounding blanks.
std::optional<std::string_view> FindProfileValue(std::string_view text, std::string_view section,
                                                 std::string_view key);

// Replace `Length` bytes at `Offset` with `Text`. Never spans a line break of the old text.
struct ProfileEdit {
    std::size_t Offset = 0;
    std::size_t Length = 0;
    std::string Text;
};

// The edit that sets section/key to value: the key's value is replaced in place, a missing key is
// added at the end of its section, a missing section is appended to the file. Every other byte of
// the file stays as it was. A value is cut at its first line break so it cannot add lines.
// No edit for names that could not be found again (empty, line breaks, "=" in a key, "]" in a
// section, a key beginning with ";" or "[").
std::optional<ProfileEdit> PlanProfileWrite(std::string_view text, std::string_view section,
                                            std::string_view key, std::string_view value);

std::string ApplyProfileEdit(std::string_view text, const ProfileEdit& edit);

bool EqualIgnoringCase(std::string_view a, std::string_view b);
std::string_view TrimBlanks(std::string_view text);

}  // namespace common
