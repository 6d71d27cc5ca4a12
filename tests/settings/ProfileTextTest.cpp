/*
 * Checks the profile-text helpers on in-memory strings: FindProfileValue looks up a section and
 * key and returns a view into the given text, PlanProfileWrite works out an edit without changing
 * the text, and ApplyProfileEdit turns that edit into new text. Each table row runs under a
 * SCOPED_TRACE so that a failure names its input. Every write is followed by a lookup to prove
 * that the written key can be found again.
 */
#include "common/settings/ProfileText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace std::string_literals;

namespace {

struct FindCase {
    std::string Text;
    const char* Section;
    const char* Key;
    std::optional<std::string> Expected;
};

TEST(ProfileText, FindsValuesByTheProfileRules)
{
    // These rows pin the lookup rules. Names match regardless of letter case and surrounding
    // blanks. The value is everything after the first '='. Only the first section whose name
    // matches is searched, and the first matching key wins. Lines before any header and unclosed
    // headers open nothing. Bytes after a header's ']' or after a NUL are ignored, while a NUL
    // inside a value is kept.
    const FindCase cases[] = {
        {"[Default]\nShutdown=1\n", "Default", "Shutdown", "1"},
        {"[Default]\nShutdown=1\n", "default", "shutdown", "1"},
        {"[DEFAULT]\nSHUTDOWN=1\n", "Default", "Shutdown", "1"},
        {"  [ Active ]  \n  ActiveMode =  DTM  \n", "Active", "ActiveMode", "DTM"},
        {"[ENU]\r\nExit=Exit the program\r\n", "ENU", "Exit", "Exit the program"},
        {"[S]\nK=no final line break", "S", "K", "no final line break"},
        {"[S]\nK=\n", "S", "K", ""},
        {"[S]\nK=a=b\n", "S", "K", "a=b"},
        {"[S]\nK=1\n", "T", "K", std::nullopt},
        {"[S]\nK=1\n", "S", "L", std::nullopt},
        {"[S]\n[T]\nK=1\n", "S", "K", std::nullopt},
        {"K=1\n[S]\n", "S", "K", std::nullopt},
        {"[S]\n;K=1\nK=2\n", "S", "K", "2"},
        {"[S]\nK=1\nk=2\n", "S", "K", "1"},
        {"[S]\nA=1\n[s]\nK=2\n", "S", "K", std::nullopt},
        {"[S]\nK=1\n[s]\nK=2\n", "s", "K", "1"},
        {"[S] trailing words\nK=1\n", "S", "K", "1"},
        {"[S]\n[T\nK=1\n", "S", "K", "1"},
        {"\xEF\xBB\xBF[S]\nK=1\n", "S", "K", "1"},
        {"[S]\0junk\nK=1\n"s, "S", "K", "1"},
        {"[S]\nX=\0\0\nK=1\0\n"s, "S", "K", "1\0"s},
        {"[S]\n=orphan\nK=1\n", "S", "K", "1"},
        {"", "S", "K", std::nullopt},
        {"\n\n\n", "S", "K", std::nullopt},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Text) + " " + c.Section + "/" + c.Key);
        std::optional<std::string_view> found = common::FindProfileValue(c.Text, c.Section, c.Key);
        // The found view points into c.Text, so it is copied into a string before it is compared
        // with the expected optional.
        EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, c.Expected);
    }
}

struct WriteCase {
    std::string Before;
    const char* Section;
    const char* Key;
    std::string Value;
    std::string After;
};

TEST(ProfileText, WriteChangesOnlyItsOwnLine)
{
    // An existing value is replaced in place, keeping indentation and key spelling. A new key goes
    // after the section's last key line, ahead of any blank lines and comments that lead into the
    // next section. A missing section is appended after a blank line. CRLF is kept when the file
    // uses it, and a value is cut at its first line break.
    const WriteCase cases[] = {
        {"", "Default", "Shutdown", "1", "[Default]\nShutdown=1\n"},
        {"; settings\n[S]\n  K = old  \n\nX=1\n", "S", "K", "new",
         "; settings\n[S]\n  K = new\n\nX=1\n"},
        {"[S]\nA=1\n\n[T]\nB=2\n", "S", "K", "V", "[S]\nA=1\nK=V\n\n[T]\nB=2\n"},
        {"[S]\nA=1\n; about T\n[T]\n", "S", "K", "V", "[S]\nA=1\nK=V\n; about T\n[T]\n"},
        {"[S]\n; only a comment\n", "S", "K", "V", "[S]\nK=V\n; only a comment\n"},
        {"[T]\nB=2\n", "S", "K", "V", "[T]\nB=2\n\n[S]\nK=V\n"},
        {"[T]\nB=2\n\n", "S", "K", "V", "[T]\nB=2\n\n[S]\nK=V\n"},
        {"[S]\nA=1", "S", "K", "V", "[S]\nA=1\nK=V"},
        {"[T]\nB=2", "S", "K", "V", "[T]\nB=2\n\n[S]\nK=V\n"},
        {"[S]\r\nA=1\r\n", "S", "K", "V", "[S]\r\nA=1\r\nK=V\r\n"},
        {"[S]\r\nK=1\r\n", "S", "K", "2", "[S]\r\nK=2\r\n"},
        {"[T]\r\n", "S", "K", "V", "[T]\r\n\r\n[S]\r\nK=V\r\n"},
        {"[Default]\nShutdown=0\n", "default", "SHUTDOWN", "1", "[Default]\nShutdown=1\n"},
        {"[S]\nK=1\nK=2\n[s]\nK=3\n", "S", "k", "9", "[S]\nK=9\nK=2\n[s]\nK=3\n"},
        {"[S]\nA=1\n[s]\nB=2\n", "s", "B", "9", "[S]\nA=1\nB=9\n[s]\nB=2\n"},
        {"[S]\nK=1\n", "S", "K", "two\nlines", "[S]\nK=two\n"},
        {"[S]\nK=1\n", "S", "K", "", "[S]\nK=\n"},
        {"[S]\nK=\n", "S", "K", "x", "[S]\nK=x\n"},
        {"[S]\nbinary\0line\n"s, "S", "K", "V", "[S]\nbinary\0line\nK=V\n"s},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Before) + " " + c.Section + "/" + c.Key);
        std::optional<common::ProfileEdit> edit =
            common::PlanProfileWrite(c.Before, c.Section, c.Key, c.Value);
        ASSERT_TRUE(edit);
        std::string after = common::ApplyProfileEdit(c.Before, *edit);
        EXPECT_EQ(after, c.After);
        // Reading the key back proves that the place chosen for the write is one the lookup rules
        // reach.
        EXPECT_TRUE(common::FindProfileValue(after, c.Section, c.Key));
    }
}

TEST(ProfileText, NamesThatCouldNotBeFoundAgainAreNotWritten)
{
    // Each pair must be refused: blank names, a section holding ']' or a line break, and a key
    // holding '=' or a line break or starting with ';' or '['.
    const std::pair<const char*, const char*> cases[] = {
        {"", "K"}, {"  ", "K"}, {"S", ""}, {"S", " "}, {"S]", "K"}, {"S\n", "K"},
        {"S", "K=1"}, {"S", "K\nX"}, {"S", ";K"}, {"S", "[K]"},
    };
    for (auto [section, key] : cases) {
        SCOPED_TRACE(testing::PrintToString(section) + "/" + testing::PrintToString(key));
        EXPECT_FALSE(common::PlanProfileWrite("[S]\nK=1\n", section, key, "V"));
    }
}

}  // namespace
