// The settings file of a portable program folder stays in it; a read-only (installed) program
// folder gets a per-user copy seeded from its own, and the lock file follows the file in use.
#include "common/settings/IniFile.h"
#include "common/settings/SettingsFile.h"
#include "common/settings/SettingsLocation.h"

#include "doubles/MapEnvironment.h"
#include "platform_os/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

std::string Content(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SettingsLocation : public testing::Test {
protected:
    SettingsLocation()
    {
        fs::create_directories(Program);
        Folder.Write("program/Gravik.ini", Installed);
    }
    ~SettingsLocation() override
    {
        // Let the temporary folder go again.
        fs::permissions(Program, fs::perms::owner_all, fs::perm_options::add);
    }
    void MakeProgramFolderReadOnly()
    {
        fs::permissions(Program, fs::perms::owner_write | fs::perms::group_write |
                                     fs::perms::others_write,
                        fs::perm_options::remove);
    }
    fs::path Locate() const { return common::SettingsFilePath(Program, Environment); }

    const std::string Installed = "[ENU]\r\nExit=Leave\r\n[Save]\r\nGPUVoltage=40\r\n";
    testing_support::TempFolder Folder;
    const fs::path Program = Folder.path() / "program";
    const fs::path Config = Folder.path() / "config";
    platform::Environment Environment = doubles::MapEnvironment(
        {{"XDG_CONFIG_HOME", Config.string()}, {"HOME", (Folder.path() / "home").string()}});
};

TEST_F(SettingsLocation, WritableProgramFolderKeepsItsOwnFile)
{
    EXPECT_EQ(Locate(), Program / "Gravik.ini");
    EXPECT_FALSE(fs::exists(Config));

    // Letter case of the file on disk is matched.
    fs::rename(Program / "Gravik.ini", Program / "GRAVIK.INI");
    EXPECT_EQ(Locate(), Program / "GRAVIK.INI");
}

TEST_F(SettingsLocation, ReadOnlyProgramFolderSeedsThePerUserFileOnce)
{
    MakeProgramFolderReadOnly();

    const fs::path user = Config / "gravik" / "Gravik.ini";
    EXPECT_EQ(Locate(), user);
    EXPECT_EQ(Content(user), Installed);
    EXPECT_EQ(fs::directory_iterator(Config / "gravik")->path(), user);  // no leftovers

    // What the user's programs wrote since is kept at the next start.
    common::IniFile(user.string()).WriteString("Active", "ActiveMode", "Saving");
    EXPECT_EQ(Locate(), user);
    EXPECT_EQ(common::IniFile(user.string()).ReadString("Active", "ActiveMode", ""), "Saving");
    EXPECT_EQ(common::IniFile(user.string()).ReadString("ENU", "Exit", ""), "Leave");
    EXPECT_EQ(Content(Program / "Gravik.ini"), Installed);
}

TEST_F(SettingsLocation, TheLockFileLiesBesideTheFileInUse)
{
    MakeProgramFolderReadOnly();
    const fs::path used = Locate();

    common::IniFile(used.string()).WriteInteger("Fuzzy", "GPUClock", 440);

    EXPECT_EQ(common::SettingsLockPath(used).parent_path(), used.parent_path());
    EXPECT_TRUE(fs::exists(common::SettingsLockPath(used)));
    EXPECT_EQ(fs::directory_iterator(Program)->path().filename(), "Gravik.ini");  // nothing new
}

TEST_F(SettingsLocation, WithoutXdgConfigHomeTheHomeConfigFolderIsUsed)
{
    MakeProgramFolderReadOnly();
    for (const char* configHome : {"", "relative/config"}) {
        const auto environment = doubles::MapEnvironment(
            {{"XDG_CONFIG_HOME", configHome}, {"HOME", (Folder.path() / "home").string()}});
        EXPECT_EQ(common::SettingsFilePath(Program, environment),
                  Folder.path() / "home" / ".config" / "gravik" / "Gravik.ini")
            << configHome;
    }
}

TEST_F(SettingsLocation, ProgramFolderWithoutSettingsGetsAnEmptyPerUserPlace)
{
    fs::remove(Program / "Gravik.ini");
    MakeProgramFolderReadOnly();

    EXPECT_EQ(Locate(), Config / "gravik" / "Gravik.ini");
    EXPECT_TRUE(fs::is_directory(Config / "gravik"));
    EXPECT_FALSE(fs::exists(Config / "gravik" / "Gravik.ini"));
}

TEST_F(SettingsLocation, PerUserFolderThatCannotBeMadeFallsBackToTheProgramCopy)
{
    Folder.Write("config", "a file where the folder should be");
    MakeProgramFolderReadOnly();

    EXPECT_EQ(Locate(), Program / "Gravik.ini");
    EXPECT_EQ(common::IniFile(Locate().string()).ReadString("ENU", "Exit", ""), "Leave");
}

}  // namespace
