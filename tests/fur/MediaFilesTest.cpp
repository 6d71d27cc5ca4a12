/*
 * Checks FindMediaFile and SdkMediaFolder against a real folder tree under the temp directory.
 * Each test gets its own root, which becomes the current directory through its program subfolder.
 * XDG_CONFIG_HOME is pointed at a config folder inside that root, so the only SDK samples path is
 * the one a test writes into render.ini with ConfigureSdk. TearDown restores the working directory
 * and the variable before it removes the tree. Every search writes its answer into the fixed
 * Buffer, or into a smaller buffer when a test checks a length limit.
 */
#include "fur/MediaFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace fur;

namespace {

// A program folder with its own current directory and render settings, all in a temp folder.
class MediaFilesTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id and test name keep separate tests and parallel runs apart. remove_all
        // clears anything left in the folder by an earlier run that did not finish.
        Root = fs::temp_directory_path() /
               ("fur-media-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Root);
        fs::create_directories(Root / "program");
        // The current directory is saved before it changes, so TearDown can return there. Relative
        // names such as .\Media\Fur.fx are resolved against the program folder.
        Saved = fs::current_path();
        fs::current_path(Root / "program");
        // Kept as an optional so that TearDown can tell an unset variable from a set one and
        // restore the earlier state exactly.
        const char* old = std::getenv("XDG_CONFIG_HOME");
        SavedConfig = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", (Root / "config").c_str(), 1);
    }
    void TearDown() override
    {
        // The test leaves the folder before remove_all runs, because the tree being removed
        // contains the current directory.
        fs::current_path(Saved);
        if (SavedConfig)
            ::setenv("XDG_CONFIG_HOME", SavedConfig->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(Root);
    }
    static void Touch(const fs::path& path)
    {
        fs::create_directories(path.parent_path());
        // One byte is enough to make the path a regular file. A directory at the same path does
        // not count as a match.
        std::ofstream(path) << "x";
    }
    void ConfigureSdk(const std::string& samplesPath)
    {
        // Writes the section and key that the SDK lookup reads. The samples path is written
        // exactly as given, with no quoting.
        fs::create_directories(Root / "config" / "gravik");
        std::ofstream(Root / "config" / "gravik" / "render.ini")
            << "[DirectX SDK]\nDX9SDK Samples Path=" << samplesPath << "\n";
    }

    fs::path Root;
    fs::path Saved;
    std::optional<std::string> SavedConfig;
    // The whole array is passed as a span, so its 260 characters bound every result a search may
    // write.
    char Buffer[260] = {};
};

TEST_F(MediaFilesTest, FullPathIsFoundWithoutRegardToLetterCase)
{
    Touch(Root / "program" / "Media" / "Fur.fx");
    // Backslash or slash separators and any letter case all find the one file, even on a
    // case-sensitive file system. The buffer then holds the file's real spelling.
    for (const char* name : {".\\Media\\Fur.fx", ".\\MEDIA\\fur.FX", "Media/Fur.fx"}) {
        ASSERT_EQ(FindMediaFile(Buffer, name), S_OK) << name;
        EXPECT_EQ(fs::path(Buffer), Root / "program" / "Media" / "Fur.fx") << name;
    }
}

TEST_F(MediaFilesTest, BareNameInTheCurrentFolderIsFoundSecond)
{
    Touch(Root / "program" / "Fur.fx");
    // No Media folder exists here, so the next candidate is the bare file name in the current
    // folder. The answer is that name alone, not a full path.
    ASSERT_EQ(FindMediaFile(Buffer, ".\\Media\\Fur.fx"), S_OK);
    EXPECT_STREQ(Buffer, "Fur.fx");
}

TEST_F(MediaFilesTest, AFolderOfThatNameIsNotAFile)
{
    fs::create_directories(Root / "program" / "Media" / "Fur.fx");
    // A directory at the expected path is skipped. With no SDK configured, nothing is left to try,
    // so the result is E_FAIL.
    EXPECT_EQ(FindMediaFile(Buffer, ".\\Media\\Fur.fx"), E_FAIL);
}

TEST_F(MediaFilesTest, SdkMediaFolderIsTheLastPlaceLooked)
{
    ConfigureSdk((Root / "sdk").string());
    Touch(Root / "sdk" / "Media" / "fur_00.dds");
    ASSERT_EQ(FindMediaFile(Buffer, ".\\Media\\fur_00.dds"), S_OK);
    EXPECT_EQ(fs::path(Buffer), Root / "sdk" / "Media" / "fur_00.dds");
}

TEST_F(MediaFilesTest, MissingFileGivesFileNotFoundWithTheSdkFolderAndEFailWithout)
{
    EXPECT_EQ(FindMediaFile(Buffer, ".\\Media\\Fur.fx"), E_FAIL);
    ConfigureSdk((Root / "sdk").string());
    // Once an SDK folder is set, a miss returns this code instead of E_FAIL. The buffer keeps the
    // name exactly as the caller passed it.
    EXPECT_EQ(FindMediaFile(Buffer, ".\\Media\\Fur.fx"), HRESULT(0x80070002u));
    EXPECT_STREQ(Buffer, ".\\Media\\Fur.fx");
}

TEST_F(MediaFilesTest, BadArgumentsAndShortBuffers)
{
    Touch(Root / "program" / "Media" / "Fur.fx");
    EXPECT_EQ(FindMediaFile(Buffer, nullptr), E_INVALIDARG);
    EXPECT_EQ(FindMediaFile(std::span<char>(), "Fur.fx"), E_INVALIDARG);
    char tiny[8];
    EXPECT_EQ(FindMediaFile(tiny, ".\\Media\\Fur.fx"), E_FAIL);  // the full path does not fit

    // The full path fits, the SDK folder joined with the name does not.
    std::string sdk = (Root / std::string(120, 's')).string();
    ConfigureSdk(sdk);
    // std::size counts the literal's terminator, so this is the SDK path length plus 11. The
    // program's own full path fits in that. The SDK path joined with \Media\Missing.fx needs 17
    // more characters plus a terminator, so it does not fit, and the result is E_INVALIDARG.
    std::vector<char> folderFits(sdk.size() + std::size("\\Media\\") + 3);
    EXPECT_EQ(FindMediaFile(folderFits, "Missing.fx"), E_INVALIDARG);
}

TEST_F(MediaFilesTest, SdkMediaFolderAppendsMediaOrFails)
{
    // With no config file there is no path: the result is E_FAIL and the buffer holds an empty
    // string.
    EXPECT_EQ(SdkMediaFolder(Buffer), E_FAIL);
    EXPECT_STREQ(Buffer, "");
    ConfigureSdk("/opt/sdk/Samples");
    ASSERT_EQ(SdkMediaFolder(Buffer), S_OK);
    // The configured value is kept as written, and the backslash-separated Media suffix is
    // appended even to a POSIX path.
    EXPECT_STREQ(Buffer, "/opt/sdk/Samples\\Media\\");
    // /opt/sdk/Samples is 16 characters. With the suffix it is 23, plus a terminator. A
    // 20-character buffer holds the value but not the suffix, which gives E_INVALIDARG. A
    // 10-character buffer cannot hold even the value, which gives E_FAIL.
    char fitsValueOnly[20];
    EXPECT_EQ(SdkMediaFolder(fitsValueOnly), E_INVALIDARG);
    char tooShort[10];
    EXPECT_EQ(SdkMediaFolder(tooShort), E_FAIL);
}

}  // namespace
