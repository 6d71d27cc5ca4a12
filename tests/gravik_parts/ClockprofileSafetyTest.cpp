// Save may run as root: it must neither replace a read-only profile nor write through a link
// that someone else could have planted.
#include "gravik/Clockprofile.h"

#include "doubles/OtherUser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Reads in binary mode so that CR bytes are compared exactly as written.
std::string ReadBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Throws when mkdtemp fails, so a test never runs against an unset path.
struct Folder {
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "gvk-profile-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        Path = pattern;
    }
    ~Folder() { fs::remove_all(Path); }
    fs::path Path;
};

TEST(ClockProfileSafety, ReadOnlyProfileIsNotReplacedWhoeverSaves)
{
    Folder folder;
    const fs::path file = folder.Path / "kept.voc";
    std::ofstream(file, std::ios::binary) << "400\r\n350\r\n";
    // Mode 0444 removes write permission for everyone; the error is expected whatever the
    // effective user, so under root the refusal cannot rest on the kernel alone.
    fs::permissions(file, fs::perms(0444));
    const auto error = gravik::WriteProfileFile(file, {450, 375});
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "Cannot write the file \"" + file.string() + "\": Permission denied.");
    EXPECT_EQ(ReadBytes(file), "400\r\n350\r\n");
    // Exactly one entry remains, so no temporary or backup file is left beside the profile.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path), fs::directory_iterator()), 1);
}

TEST(ClockProfileSafety, LinkIsWrittenThroughOnlyForItsOwnOrdinaryUser)
{
    Folder folder;
    fs::create_directory(folder.Path / "mine");
    const fs::path target = folder.Path / "mine" / "real.voc";
    const fs::path link = folder.Path / "fast.voc";
    std::ofstream(target, std::ios::binary) << "400\r\n350\r\n";
    // A relative link target resolves against the link's own folder, so fast.voc leads to
    // mine/real.voc.
    fs::create_symlink("mine/real.voc", link);

    // This branch runs only as root, where a link must be refused and both the link and its target
    // left unchanged.
    if (::geteuid() == 0) {
        const auto error = gravik::WriteProfileFile(link, {450, 375});
        ASSERT_TRUE(error);
        EXPECT_NE(error->find("is a symbolic link and the program runs as root"), std::string::npos) << *error;
        EXPECT_EQ(ReadBytes(target), "400\r\n350\r\n");
        EXPECT_TRUE(fs::is_symlink(link));
    }
    GiveToUnprivileged(folder.Path);
    // The lambda gives 1 when WriteProfileFile returns an error and 0 when it succeeds, so the
    // expected 0 means the save went through.
    EXPECT_EQ(RunUnprivileged([&] { return gravik::WriteProfileFile(link, {450, 375}) ? 1 : 0; }), 0);
    EXPECT_EQ(ReadBytes(target), "450\r\n375\r\n") << "the user's own link leads to the user's own file";
    // The link is still a link, so the write went through it instead of replacing it with a
    // regular file.
    EXPECT_TRUE(fs::is_symlink(link));
}

}  // namespace
