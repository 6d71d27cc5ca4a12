/*
 * Splits profile text into Line records with LineReader, each classified by Classify.
 * FindProfileValue and PlanProfileWrite walk those records. All offsets are byte positions in the
 * caller's text, so a ProfileEdit applies directly through ApplyProfileEdit. Returned names and
 * values are views into that text and must not outlive it.
 */
#include "ProfileText.h"

#include <algorithm>

namespace common {

namespace {

constexpr std::string_view kBlanks = " \t\v\f\r";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

enum class LineKind { Blank, Comment, Section, Key, Other };

// All offsets count from the start of the whole text, not of the line.
struct Line {
    std::size_t Begin = 0;       // first byte of the line's content
    std::size_t ContentEnd = 0;  // end of the content, before the line break
    std::size_t Next = 0;        // first byte of the following line
    bool HasBreak = false;
    LineKind Kind = LineKind::Other;
    std::string_view Name;         // section or key name, blanks trimmed
    std::size_t ValueBegin = 0;    // key lines: first byte of the value (after "=" and blanks)
};

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Comments and sections are tested before "=", so ";a=b" is a comment and "[x]=y" is section x.
// Text after "]" is ignored, a "[" without "]" is Other, and "=v" with an empty name is Other. For
// "  k = v" starting at byte 10, "=" is at 4 and v at 6, so ValueBegin is 16. A blank value puts
// ValueBegin at ContentEnd.
void Classify(std::string_view text, Line& line)
{
    std::string_view content = text.substr(line.Begin, line.ContentEnd - line.Begin);
    std::string_view trimmed = TrimBlanks(content);
    if (trimmed.empty()) {
        line.Kind = LineKind::Blank;
    } else if (trimmed.front() == ';') {
        line.Kind = LineKind::Comment;
    } else if (trimmed.front() == '[') {
        std::size_t close = trimmed.find(']');
        line.Kind = close == std::string_view::npos ? LineKind::Other : LineKind::Section;
        if (line.Kind == LineKind::Section)
            line.Name = TrimBlanks(trimmed.substr(1, close - 1));
    } else if (std::size_t equals = content.find('='); equals != std::string_view::npos) {
        line.Name = TrimBlanks(content.substr(0, equals));
        line.Kind = line.Name.empty() ? LineKind::Other : LineKind::Key;
        std::size_t valueStart = content.find_first_not_of(kBlanks, equals + 1);
        line.ValueBegin = line.Begin + (valueStart == std::string_view::npos ? content.size() : valueStart);
    } else {
        line.Kind = LineKind::Other;
    }
}

// Walks the lines of a file; a line break is "\r\n", "\n" or a lone "\r" (old Mac files).
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text)
    {
        // Skipping the marker keeps it out of the first line's name.
        if (text_.starts_with(kUtf8Bom))
            position_ = kUtf8Bom.size();
    }

    bool Next(Line& line)
    {
        if (position_ >= text_.size())
            return false;
        std::size_t breakAt = text_.find_first_of("\r\n", position_);
        line = Line{};
        line.Begin = position_;
        line.HasBreak = breakAt != std::string_view::npos;
        line.ContentEnd = line.HasBreak ? breakAt : text_.size();
        line.Next = line.HasBreak ? breakAt + BreakLength(breakAt) : text_.size();
        Classify(text_, line);
        position_ = line.Next;
        return true;
    }

private:
    std::size_t BreakLength(std::size_t at) const
    {
        // "\r\n" is one break of two bytes, so it does not produce an empty extra line; a "\r" at
        // the very end counts as 1.
        return text_[at] == '\r' && at + 1 < text_.size() && text_[at + 1] == '\n' ? 2 : 1;
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

// New lines take the file's own line break.
std::string_view LineBreakOf(std::string_view text)
{
    std::size_t breakAt = text.find_first_of("\r\n");
    // Only the first break in the file decides; a file without any break gets "\n".
    if (breakAt == std::string_view::npos || text[breakAt] == '\n')
        return "\n";
    return breakAt + 1 < text.size() && text[breakAt + 1] == '\n' ? "\r\n" : "\r";
}

bool IsWritableSection(std::string_view section)
{
    return !section.empty() && section.find_first_of("]\r\n") == std::string_view::npos;
}

bool IsWritableKey(std::string_view key)
{
    // Each refused name would be read back differently by Classify: "=" splits the key early, a
    // leading ";" makes a comment and a leading "[" makes a section.
    return !key.empty() && key.find_first_of("=\r\n") == std::string_view::npos &&
           key.front() != ';' && key.front() != '[';
}

}  // namespace

bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::string_view TrimBlanks(std::string_view text)
{
    std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

std::optional<std::string_view> FindProfileValue(std::string_view text, std::string_view section,
                                                 std::string_view key)
{
    section = TrimBlanks(section);
    key = TrimBlanks(key);
    LineReader reader(text);
    Line line;
    bool inSection = false;
    while (reader.Next(line)) {
        if (line.Kind == LineKind::Section) {
            if (inSection)
                return std::nullopt;
            inSection = EqualIgnoringCase(line.Name, section);
        } else if (inSection && line.Kind == LineKind::Key && EqualIgnoringCase(line.Name, key)) {
            // ValueBegin already lies past the leading blanks, so trimming drops only trailing
            // ones. An empty value is returned as an empty view, not as nothing.
            return TrimBlanks(text.substr(line.ValueBegin, line.ContentEnd - line.ValueBegin));
        }
    }
    return std::nullopt;
}

std::optional<ProfileEdit> PlanProfileWrite(std::string_view text, std::string_view section,
                                            std::string_view key, std::string_view value)
{
    section = TrimBlanks(section);
    key = TrimBlanks(key);
    if (!IsWritableSection(section) || !IsWritableKey(key))
        return std::nullopt;
    // "a\nb" is stored as "a".
    value = value.substr(0, value.find_first_of("\r\n"));
    const std::string_view lineBreak = LineBreakOf(text);
    const std::string newLine = std::string(key) + "=" + std::string(value);

    LineReader reader(text);
    Line line;
    // Only Key and Other lines move this past the header. Blanks and comments after the last entry
    // are therefore left below the added key.
    std::optional<Line> insertAfter;  // header or last entry of the section
    bool lastLineBlank = false;
    while (reader.Next(line)) {
        lastLineBlank = line.Kind == LineKind::Blank;
        if (line.Kind == LineKind::Section) {
            if (insertAfter)
                break;
            if (EqualIgnoringCase(line.Name, section))
                insertAfter = line;
        } else if (insertAfter && line.Kind == LineKind::Key && EqualIgnoringCase(line.Name, key)) {
            // Only the value bytes up to ContentEnd are replaced, so "Key = old  " becomes "Key =
            // new" while the key's spelling and the blanks before the value stay.
            return ProfileEdit{line.ValueBegin, line.ContentEnd - line.ValueBegin, std::string(value)};
        } else if (insertAfter && (line.Kind == LineKind::Key || line.Kind == LineKind::Other)) {
            insertAfter = line;
        }
    }

    if (insertAfter) {
        // If the section's last entry ends the file without a break, the break goes before the new
        // line instead of after it.
        if (insertAfter->HasBreak)
            return ProfileEdit{insertAfter->Next, 0, newLine + std::string(lineBreak)};
        return ProfileEdit{insertAfter->Next, 0, std::string(lineBreak) + newLine};
    }

    std::string appended;
    if (!text.empty() && text.back() != '\n' && text.back() != '\r')
        appended += lineBreak;
    if (!text.empty() && !lastLineBlank)
        appended += lineBreak;  // a blank line before the new section, as a person would write it
    appended.append("[").append(section).append("]").append(lineBreak);
    appended.append(newLine).append(lineBreak);
    return ProfileEdit{text.size(), 0, appended};
}

std::string ApplyProfileEdit(std::string_view text, const ProfileEdit& edit)
{
    std::string result;
    result.reserve(text.size() + edit.Text.size());
    // Offset plus Length never passes the end of text for edits that PlanProfileWrite produces.
    result.append(text.substr(0, edit.Offset));
    result.append(edit.Text);
    result.append(text.substr(edit.Offset + edit.Length));
    return result;
}

}  // namespace common
