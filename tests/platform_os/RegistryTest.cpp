#include "platform/os/XdgAutostartRegistry.h"

#include "TempFolder.h"
#include "doubles/InMemoryRegistry.h"
#include "doubles/OtherUser.h"
#include "doubles/MapEnvironment.h"

#include <gtest/gtest.h>

#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using doubles::MapEnvironment;
using testing_support::TempFolder;

namespace {

const std::string ValueName = "DovIrevEdu";

std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class XdgRegistryTest : public ::testing::Test {
protected:
    TempFolder Config;
    fs::path Autostart = Config.path() / "autostart";
    platform::XdgAutostartRegistry Registry{Autostart};
    fs::path Entry = Autostart / (ValueName + ".desktop");
};

TEST(XdgAutostartFolder, FollowsTheBaseDirectoryRules)
{
    using platform::XdgAutostartRegistry;
    EXPECT_EQ(XdgAutostartRegistry::AutostartFolder(
                  MapEnvironment({{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}})),
              "/cfg/autostart");
    EXPECT_EQ(XdgAutostartRegistry::AutostartFolder(MapEnvironment({{"HOME", "/home/u"}})),
              "/home/u/.config/autostart");
    // Empty or relative XDG_CONFIG_HOME is ignored.
    EXPECT_EQ(XdgAutostartRegistry::AutostartFolder(
                  MapEnvironment({{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}})),
              "/home/u/.config/autostart");
    EXPECT_EQ(XdgAutostartRegistry::AutostartFolder(
                  MapEnvironment({{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/u"}})),
              "/home/u/.config/autostart");
}

TEST_F(XdgRegistryTest, OpenFailsUntilTheKeyIsCreated)
{
    EXPECT_EQ(Registry.OpenRunKey(), nullptr);
    auto created = Registry.CreateRunKey();
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(fs::is_directory(Autostart));
    auto opened = Registry.OpenRunKey();
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->QueryValue(ValueName), std::nullopt);
}

TEST_F(XdgRegistryTest, CreateFailsWhenTheFolderCannotBeMade)
{
    TempFolder config;
    config.Write("blocked", "a file where the folder should be");
    platform::XdgAutostartRegistry blocked(config.path() / "blocked" / "autostart");
    EXPECT_EQ(blocked.CreateRunKey(), nullptr);
    EXPECT_EQ(blocked.OpenRunKey(), nullptr);
}

TEST_F(XdgRegistryTest, WritesANamedDesktopEntryThatStartsInTheProgramFolder)
{
    auto key = Registry.CreateRunKey();
    ASSERT_NE(key, nullptr);
    ASSERT_TRUE(key->SetValue(ValueName, "/opt/My Tools/Volbrin"));
    EXPECT_EQ(ReadFile(Entry),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Volbrin\n"
              "TryExec=/opt/My Tools/Volbrin\n"
              "Exec=\"/opt/My Tools/Volbrin\"\n"
              "Icon=volbrin\n"
              "Path=/opt/My Tools\n");
    EXPECT_EQ(fs::status(Entry).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    // Nothing but the entry is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(Autostart), fs::directory_iterator()), 1);
}

TEST_F(XdgRegistryTest, ReadsBackExactlyWhatWasWritten)
{
    const std::vector<std::string> paths = {
        "/home/u/dist/Volbrin",
        "/home/u/my programs/Volbrin",
        "/home/u/\"quoted\" dir/Volbrin",
        "/home/u/back\\slash/Volbrin",
        "/home/u/$HOME/`cmd`/Volbrin",
        "/home/u/100%/%f %%/Volbrin",
        "/home/u/it's/Volbrin",
        "/home/u/tab\there/new\nline/cr\r/Volbrin",
        "/home/u/Gr\xC3\xA4" "fik/Volbrin",
        "/home/u/ leading and trailing /Volbrin ",
        "/home/u/=[Desktop Entry]#;/Volbrin",
    };
    auto key = Registry.CreateRunKey();
    ASSERT_NE(key, nullptr);
    for (const std::string& path : paths) {
        ASSERT_TRUE(key->SetValue(ValueName, path)) << path;
        EXPECT_EQ(Registry.OpenRunKey()->QueryValue(ValueName), path) << ReadFile(Entry);
    }
}

TEST_F(XdgRegistryTest, ExecLineFollowsTheDesktopEntryQuoting)
{
    using platform::desktop_entry::QuoteExecArgument;
    EXPECT_EQ(QuoteExecArgument("/a b/V"), "\"/a b/V\"");
    EXPECT_EQ(QuoteExecArgument("/a\"b"), "\"/a\\\\\"b\"");
    EXPECT_EQ(QuoteExecArgument("/a\\b"), "\"/a\\\\\\\\b\"");
    EXPECT_EQ(QuoteExecArgument("/a$b`c"), "\"/a\\\\$b\\\\`c\"");
    EXPECT_EQ(QuoteExecArgument("/50%"), "\"/50%%\"");
}

TEST_F(XdgRegistryTest, ReadsEntriesWrittenByHand)
{
    auto key = Registry.CreateRunKey();
    struct Case {
        std::string Text;
        std::optional<std::string> Value;
    };
    const Case cases[] = {
        {"[Desktop Entry]\nExec=/opt/gvk/Volbrin\n", "/opt/gvk/Volbrin"},
        {"# comment\n[Desktop Entry]\nType=Application\nExec = /opt/gvk/Volbrin %u\n",
         "/opt/gvk/Volbrin"},
        {"[Desktop Entry]\nExec=\"/opt/a b/Volbrin\" --flag\n", "/opt/a b/Volbrin"},
        {"[Desktop Entry]\r\nExec=/opt/gvk/Volbrin\r\n", "/opt/gvk/Volbrin"},
        // Only the main group counts, and its first Exec.
        {"[Desktop Action x]\nExec=/other\n[Desktop Entry]\nExec=/first\nExec=/second\n", "/first"},
        {"[Desktop Entry]\nType=Application\n", std::nullopt},
        {"[Desktop Entry]\nExec=\"/unterminated\n", std::nullopt},
        {"[Desktop Entry]\nExec=\n", std::nullopt},
        // A hidden entry is one the user deleted.
        {"[Desktop Entry]\nExec=/opt/gvk/Volbrin\nHidden=true\n", std::nullopt},
        {std::string("\0\x01\xFF binary\n", 11), std::nullopt},
    };
    for (const Case& c : cases) {
        Config.Write(Entry.lexically_relative(Config.path()), c.Text);
        EXPECT_EQ(key->QueryValue(ValueName), c.Value) << c.Text;
    }
}

TEST_F(XdgRegistryTest, DeleteRemovesTheEntryAndReportsAMissingOne)
{
    auto key = Registry.CreateRunKey();
    ASSERT_TRUE(key->SetValue(ValueName, "/opt/gvk/Volbrin"));
    EXPECT_TRUE(key->DeleteValue(ValueName));
    EXPECT_FALSE(fs::exists(Entry));
    EXPECT_EQ(key->QueryValue(ValueName), std::nullopt);
    EXPECT_FALSE(key->DeleteValue(ValueName));
}

TEST_F(XdgRegistryTest, RefusesNamesAndDataThatCannotBeStored)
{
    auto key = Registry.CreateRunKey();
    for (const char* name : {"", ".", "..", "../escape", "a/b"}) {
        EXPECT_FALSE(key->SetValue(name, "/opt/gvk/Volbrin")) << name;
        EXPECT_EQ(key->QueryValue(name), std::nullopt) << name;
        EXPECT_FALSE(key->DeleteValue(name)) << name;
    }
    EXPECT_FALSE(key->SetValue(ValueName, ""));
    EXPECT_FALSE(key->SetValue(ValueName, "/opt/bell\a/Volbrin"));
    EXPECT_FALSE(fs::exists(Entry));
    EXPECT_FALSE(fs::exists(Config.path() / "escape.desktop"));
}

TEST_F(XdgRegistryTest, FailedWriteKeepsTheOldEntry)
{
    auto key = Registry.CreateRunKey();
    ASSERT_TRUE(key->SetValue(ValueName, "/opt/old/Volbrin"));
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    fs::permissions(Autostart, fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_FALSE(key->SetValue(ValueName, "/opt/new/Volbrin"));
    fs::permissions(Autostart, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(key->QueryValue(ValueName), "/opt/old/Volbrin");
}

TEST_F(XdgRegistryTest, FailedRenameLeavesNoTemporaryFile)
{
    auto key = Registry.CreateRunKey();
    fs::create_directory(Entry);
    EXPECT_FALSE(key->SetValue(ValueName, "/opt/gvk/Volbrin"));
    EXPECT_EQ(std::distance(fs::directory_iterator(Autostart), fs::directory_iterator()), 1);
}

TEST(InMemoryRegistry, BehavesLikeTheRunKey)
{
    doubles::InMemoryRegistry registry;
    EXPECT_EQ(registry.OpenRunKey(), nullptr);
    {
        auto key = registry.CreateRunKey();
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(registry.OpenKeys(), 1);
        EXPECT_TRUE(key->SetValue(ValueName, "/opt/gvk/Volbrin"));
        EXPECT_EQ(registry.OpenRunKey()->QueryValue(ValueName), "/opt/gvk/Volbrin");
        EXPECT_TRUE(key->DeleteValue(ValueName));
        EXPECT_FALSE(key->DeleteValue(ValueName));
    }
    EXPECT_EQ(registry.OpenKeys(), 0);

    doubles::InMemoryRegistry locked;
    locked.SetCanCreateKey(false);
    EXPECT_EQ(locked.CreateRunKey(), nullptr);
    locked.PutValue(ValueName, "/x/Volbrin");
    locked.SetCanWrite(false);
    auto key = locked.CreateRunKey();
    EXPECT_FALSE(key->SetValue(ValueName, "/y/Volbrin"));
    EXPECT_FALSE(key->DeleteValue(ValueName));
    EXPECT_EQ(locked.Values().at(ValueName), "/x/Volbrin");
}

}  // namespace

namespace {

// The entry starts a program at every log-in: a planted link must not make Boot, perhaps run as
// root, replace someone else's file; a user's own link (a dotfile folder) is written through.
TEST_F(XdgRegistryTest, EntryLinkIsWrittenThroughOnlyForItsOwnOrdinaryUser)
{
    fs::create_directories(Autostart);
    const fs::path target = Config.path() / "dotfiles" / "entry.desktop";
    Config.Write("dotfiles/entry.desktop", "[Desktop Entry]\nType=Application\nExec=/bin/true\n");
    fs::create_symlink(target, Entry);
    const std::string before = ReadFile(target);
    if (::geteuid() == 0) {
        EXPECT_FALSE(Registry.CreateRunKey()->SetValue(ValueName, "/opt/gravik/Volbrin"));
        EXPECT_TRUE(fs::is_symlink(Entry));
        EXPECT_EQ(ReadFile(target), before);
        EXPECT_EQ(Registry.OpenRunKey()->QueryValue(ValueName), "/bin/true") << "still read through the link";
    }
    GiveToUnprivileged(Config.path());
    EXPECT_EQ(RunUnprivileged([&] {
        return platform::XdgAutostartRegistry(Autostart).CreateRunKey()->SetValue(ValueName, "/opt/gravik/Volbrin") ? 0 : 1;
    }), 0);
    EXPECT_TRUE(fs::is_symlink(Entry));
    EXPECT_NE(ReadFile(target).find("Exec=\"/opt/gravik/Volbrin\""), std::string::npos) << ReadFile(target);
}

}  // namespace
