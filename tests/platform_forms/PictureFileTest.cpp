// A picture that cannot be loaded: the exception for the program's message box, and one line on
// standard error with the real path and the reason.
#include "platform/forms/PictureFile.h"

#include "platform_os/TempFolder.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <string>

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
    for (const auto& c : cases) {
        const std::string start =
            "cannot load picture " + (folder.path() / "Image" / c.File).string() + ": ";
        for (int attempt = 0; attempt < 2; ++attempt) {
            testing::internal::CaptureStderr();
            EXPECT_THROW(platform::LoadPictureFile(c.Name), platform::PictureFileError) << c.Name;
            const std::string said = testing::internal::GetCapturedStderr();
            if (attempt == 1) {
                EXPECT_EQ(said, "") << c.Name << ": said twice";
                continue;
            }
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            const auto at = said.find(start);
            ASSERT_NE(at, std::string::npos) << said;
            const std::string reason = said.substr(at + start.size());
            EXPECT_GT(reason.size(), 1u) << said;
            if (*c.Reason != '\0')
                EXPECT_EQ(reason, std::string(c.Reason) + "\n");
        }
    }
}

}  // namespace
