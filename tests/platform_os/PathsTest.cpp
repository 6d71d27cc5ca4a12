#include "platform/os/Paths.h"

#include "TempFolder.h"
#include "doubles/OtherUser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using testing_support::CurrentDirectoryGuard;
using testing_support::TempFolder;

namespace {

struct PathCase {
    const char* SystemPath;
    const char* Expected;  // relative to the tree's root
};

class ResolvePathTest : public ::testing::TestWithParam<PathCase> {
protected:
    static void SetUpTestSuite()
    {
        Tree = new TempFolder;
        Tree->Write("Image/Dem-Default-03.BMP");
        Tree->Write("Image/back.bmp");
        Tree->Write("Image/GLeftB_1.bmp");
        Tree->Write("Media/fur_00.dds");
        Tree->Write("Gravik.ini");
        // Two spellings of one name: the exact one wins.
        Tree->Write("Case/a.txt");
        Tree->Write("Case/A.txt");
    }
    static void TearDownTestSuite()
    {
        delete Tree;
        Tree = nullptr;
    }
    static TempFolder* Tree;
};
TempFolder* ResolvePathTest::Tree = nullptr;

TEST_P(ResolvePathTest, MatchesEachNameWithoutRegardToCase)
{
    const PathCase& c = GetParam();
    EXPECT_EQ(platform::ResolvePath(c.SystemPath, Tree->path()), Tree->path() / c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ResolvePathTest,
    ::testing::Values(PathCase{".\\IMage\\dem-default-03.bmp", "Image/Dem-Default-03.BMP"},
                      PathCase{".\\Image\\back.bmp", "Image/back.bmp"},
                      PathCase{".\\image\\GlEfTb_1.BMP", "Image/GLeftB_1.bmp"},
                      PathCase{"Image/BACK.bmp", "Image/back.bmp"},
                      PathCase{"gravik.INI", "Gravik.ini"},
                      PathCase{".\\MEDIA\\.\\FUR_00.dds", "Media/fur_00.dds"},
                      // No match: the name stays as written, so a new file goes there.
                      PathCase{".\\image\\missing.bmp", "Image/missing.bmp"},
                      PathCase{".\\Nothing\\Here.bmp", "Nothing/Here.bmp"},
                      PathCase{".\\case\\a.txt", "Case/a.txt"},
                      PathCase{".\\case\\A.txt", "Case/A.txt"}));

TEST(ResolvePath, RelativeNamesResolveAgainstTheCurrentDirectory)
{
    TempFolder tree;
    tree.Write("Image/Back.BMP");
    CurrentDirectoryGuard cwd(tree.path());
    fs::path resolved = platform::ResolvePath(".\\IMAGE\\back.bmp");
    EXPECT_TRUE(resolved.is_absolute());
    EXPECT_EQ(resolved, tree.path() / "Image/Back.BMP");
}

TEST(ResolvePath, AbsoluteLinuxPathKeepsItsRoot)
{
    TempFolder tree;
    tree.Write("Profiles/Fast.VOC");
    TempFolder elsewhere;
    std::string absolute = (tree.path() / "profiles/fast.voc").string();
    EXPECT_EQ(platform::ResolvePath(absolute, elsewhere.path()), tree.path() / "Profiles/Fast.VOC");
}

TEST(ResolveProgram, DropsExeAndMatchesCaseInTheCurrentDirectory)
{
    TempFolder folder;
    folder.Write("Volbrin");
    folder.Write("Gravik");
    folder.Write("pointsprites");
    CurrentDirectoryGuard cwd(folder.path());
    EXPECT_EQ(platform::ResolveProgram(".\\Volbrin.EXE"), folder.path() / "Volbrin");
    EXPECT_EQ(platform::ResolveProgram(".\\Gravik.exe"), folder.path() / "Gravik");
    EXPECT_EQ(platform::ResolveProgram(".\\POINTSPRITES.exe"), folder.path() / "pointsprites");
    // A program that is not there keeps its name, without ".exe".
    EXPECT_EQ(platform::ResolveProgram(".\\Fur.exe"), folder.path() / "Fur");
}

TEST(ResolveLibrary, BareNameIsTheProgramFolderAndDotIsTheCurrentDirectory)
{
    TempFolder folder;
    folder.Write("NVGPIO.so");
    CurrentDirectoryGuard cwd(folder.path());

    fs::path programFolder = fs::canonical(TEST_BINARY_DIR);
    EXPECT_EQ(fs::canonical(platform::ProgramFolder()), programFolder);

    fs::path bare = platform::ResolveLibrary("nvgpio.dll");
    EXPECT_TRUE(bare.is_absolute());
    EXPECT_EQ(fs::canonical(bare.parent_path()), programFolder);
    EXPECT_EQ(bare.filename(), "nvgpio.so");

    fs::path dotted = platform::ResolveLibrary(".\\nvgpio.dll");
    EXPECT_TRUE(dotted.is_absolute());
    EXPECT_EQ(dotted, folder.path() / "NVGPIO.so");

    EXPECT_EQ(platform::ResolveLibrary(".\\DX3DAPI.DLL"), folder.path() / "DX3DAPI.so");
}

TEST(EnterProgramFolder, MakesTheExecutablesFolderCurrent)
{
    TempFolder folder;
    CurrentDirectoryGuard cwd(folder.path());

    EXPECT_TRUE(platform::EnterProgramFolder());

    EXPECT_EQ(fs::canonical(fs::current_path()), fs::canonical(TEST_BINARY_DIR));
}

TEST(FolderWritable, PermissionBitsDecideEvenForRoot)
{
    TempFolder folder;
    EXPECT_TRUE(platform::FolderWritable(folder.path()));
    fs::permissions(folder.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_FALSE(platform::FolderWritable(folder.path()));
    fs::permissions(folder.path(), fs::perms::owner_write, fs::perm_options::add);
    EXPECT_FALSE(platform::FolderWritable(folder.path() / "missing"));
    EXPECT_FALSE(platform::FolderWritable(folder.Write("file")));
}

// An installed copy stays as installed whoever runs the program, root included: what would be
// written there would become every user's default.
TEST(FolderWritable, AnInstalledCopyIsNeverWritten)
{
    TempFolder own;
    TempFolder others;
    ASSERT_EQ(::chmod(others.path().c_str(), 0777), 0);
    // Root hands it to an ordinary user; an ordinary user has root's shared /tmp as another's.
    const fs::path othersFolder = ::geteuid() == 0 ? others.path() : fs::path("/tmp");
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(others.path().c_str(), UnprivilegedUid(), UnprivilegedGid()), 0);
    }
    struct Case {
        fs::path Folder;
        bool Installed;
    } cases[] = {
        {own.path(), false},
        {othersFolder, true},  // another user's folder, writable by everyone
        {platform::SystemPrefix / "share", true},
        {platform::SystemPrefix, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::InstalledCopy(c.Folder), c.Installed) << c.Folder;
        if (c.Installed) {
            EXPECT_FALSE(platform::FolderWritable(c.Folder)) << c.Folder;
        }
    }
}

}  // namespace
