// A picture that cannot be loaded: the exception for the program's message box, and one line on
// standard error with the real path and the reason.
#include "platform/forms/PictureFile.h"

#include "platform_os/TempFolder.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::CurrentDirectoryGuard;
using testing_support::TempFolder;

TEST(PictureFile, FailureThrowsAndSaysPathAndReasonOnceOnStandardError)
{
    TempFolder folder;
    CurrentDirectoryGuard cwd(folder.path());
    folder.Write("Image/garbage.bmp", "not a bitmap");
    fs::create_directories(folder.path() / "Image" / "folder.bmp");
    const struct {
        const char* Name;
        const char* File;
        const char* Reason;  // empty: the image reader's own, any non-empty text
    } cases[] = {
        {".\\Image\\absent.bmp", "absent.bmp", "No such file or directory"},
        {".\\Image\\folder.bmp", "folder.bmp", "Is a directory"},
        {".\\Image\\garbage.bmp", "garbage.bmp", ""},
    };
    // Qt's own warnings may come on standard error too; this line is ours.
    const auto ourLines = [](const std::string& said) {
        std::vector<std::string> lines;
        std::istringstream in(said);
        for (std::string line; std::getline(in, line);)
            if (line.find("cannot load picture ") != std::string::npos)
                lines.push_back(line);
        return lines;
    };
    for (const auto& c : cases) {
        const std::string start =
            "cannot load picture " + (folder.path() / "Image" / c.File).string() + ": ";
        testing::internal::CaptureStderr();
        EXPECT_THROW(platform::LoadPictureFile(c.Name), platform::PictureFileError) << c.Name;
        const std::vector<std::string> first = ourLines(testing::internal::GetCapturedStderr());
        testing::internal::CaptureStderr();
        EXPECT_THROW(platform::LoadPictureFile(c.Name), platform::PictureFileError) << c.Name;
        EXPECT_TRUE(ourLines(testing::internal::GetCapturedStderr()).empty()) << c.Name;

        ASSERT_EQ(first.size(), 1u) << c.Name;
        const auto at = first[0].find(start);
        ASSERT_NE(at, std::string::npos) << first[0];
        const std::string reason = first[0].substr(at + start.size());
        EXPECT_FALSE(reason.empty()) << first[0];
        if (*c.Reason != '\0') {
            EXPECT_EQ(reason, c.Reason);
        }
    }
}

}  // namespace
