// The settings file of a portable program folder stays in it; a read-only (installed) program
// folder gets a per-user file holding only what the programs wrote, read with the installation's
// file behind it; the lock file follows the file in use.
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
    EXPECT_EQ(common::ShippedSettingsFile(Program, Environment), fs::path());

    // Letter case of the file on disk is matched.
    fs::rename(Program / "Gravik.ini", Program / "GRAVIK.INI");
    EXPECT_EQ(Locate(), Program / "GRAVIK.INI");
}

TEST_F(SettingsLocation, ReadOnlyProgramFolderKeepsOnlyTheUsersOwnValuesPerUser)
{
    MakeProgramFolderReadOnly();

    const fs::path user = Config / "gravik" / "Gravik.ini";
    EXPECT_EQ(Locate(), user);
    EXPECT_FALSE(fs::exists(user));  // nothing written yet, nothing frozen

    common::OpenSettings(Program, {}, Environment).WriteString("Active", "ActiveMode", "Saving");
    EXPECT_EQ(Content(user), "[Active]\nActiveMode=Saving\n");
    EXPECT_EQ(Content(Program / "Gravik.ini"), Installed);

    // One view for the programs: their own values, the installation's hints and defaults.
    const common::IniFile settings = common::OpenSettings(Program, {}, Environment);
    EXPECT_EQ(settings.ReadString("Active", "ActiveMode", ""), "Saving");
    EXPECT_EQ(settings.ReadString("ENU", "Exit", ""), "Leave");
    EXPECT_EQ(settings.ReadFloat("Save", "GPUVoltage", 0), 40);
    EXPECT_EQ(settings.ReadString("Default", "Shutdown", "absent"), "absent");
    // Nothing is made in the program folder, not even a lock file (a superuser could).
    EXPECT_EQ(fs::directory_iterator(Program)->path().filename(), "Gravik.ini");
    EXPECT_EQ(std::distance(fs::directory_iterator(Program), fs::directory_iterator()), 1);
}

// A per-user file made by an earlier version holds a copy of the hints: an update's new texts are
// shown all the same, while the user's own values (a [Save] of their own too) are kept.
TEST_F(SettingsLocation, HintsComeFromTheInstallationEvenWhenAnOldPerUserFileHoldsThem)
{
    MakeProgramFolderReadOnly();
    Folder.Write("config/gravik/Gravik.ini",
                 "[ENU]\r\nExit=Old text\r\n[Save]\r\nGPUVoltage=44\r\n"
                 "[Active]\r\nActiveMode=DTM\r\n");

    const common::IniFile settings = common::OpenSettings(Program, {}, Environment);
    EXPECT_EQ(settings.ReadString("enu", "Exit", ""), "Leave");
    EXPECT_EQ(settings.ReadFloat("Save", "GPUVoltage", 0), 44);
    EXPECT_EQ(settings.ReadString("Active", "ActiveMode", ""), "DTM");
    EXPECT_EQ(common::ShippedSettingsFile(Program, Environment), Program / "Gravik.ini");
    // Several keys in one read give what one read each would.
    for (const char* section : {"ENU", "Save", "Active"}) {
        const std::vector<std::string_view> keys{"Exit", "GPUVoltage", "ActiveMode", "Missing"};
        std::vector<std::string> oneByOne;
        for (std::string_view key : keys)
            oneByOne.push_back(settings.ReadString(section, key, "-"));
        EXPECT_EQ(settings.ReadStrings(section, keys, "-"), oneByOne) << section;
    }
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
