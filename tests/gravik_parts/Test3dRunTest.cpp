// The 3D test on the real desktop under Xvfb: the real process starter and window closer, the
// real Fur and pointsprites programs. Virtual time is held while each program runs so the test
// can look at its window, then the sequence closes it by its title.
#include "gravik/Test3dthread.h"

#include "ChildProcess.h"
#include "HoldingClock.h"
#include "QtApp.h"
#include "SanitizedChildren.h"
#include "XSession.h"
#include "platform/os/SpawnProcesses.h"
#include "platform/os/X11DesktopWindows.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class CurrentFolder {
public:
    explicit CurrentFolder(const fs::path& folder) : Previous(fs::current_path())
    {
        fs::current_path(folder);
    }
    ~CurrentFolder() { fs::current_path(Previous); }

private:
    fs::path Previous;
};

}  // namespace

// Whether a window shows a picture rather than a plain fill.
bool Drawn(testing_x::XSession& x, const char* title)
{
    const auto window = x.FindWindow(title);
    if (!window)
        return false;
    const auto pixels = x.SamplePixels(*window);
    return std::set(pixels.begin(), pixels.end()).size() > 8;
}

TEST(Test3DRun, RunsFurThenPointSpritesFromTheProgramFolderAndClosesEachByTitle)
{
    QtApp();
    testing_x::KeepGlDriverLoadedInChildren();
    testing_x::XSession x;
    std::string pattern = (fs::temp_directory_path() / "gravik-3d-XXXXXX").string();
    const fs::path folder = mkdtemp(pattern.data());
    for (const char* entry : {"Fur", "Media", "pointsprites"})
        fs::create_symlink(fs::path(GVK_DIST_DIR) / entry, folder / entry);
    CurrentFolder current(folder);

    HoldingClock clock{0s};
    platform::SpawnProcesses processes;
    platform::X11DesktopWindows windows;
    gravik::Test3DStarter starter({processes, windows, clock});
    QSignalSpy finished(&starter, &gravik::Test3DStarter::SequenceFinished);
    clock.HoldAt(100ms);  // Fur started, in its 5 s
    starter.StartTest3D();
    ASSERT_TRUE(clock.WaitUntilHeld());
    EXPECT_TRUE(testing_x::Eventually([&] { return Drawn(x, gravik::FurWindowTitle); }, 60s))
        << "Fur did not show its fur";

    clock.HoldAt(5500ms + 100ms);  // Fur closed, pointsprites started, in its 5 s
    ASSERT_TRUE(clock.WaitUntilHeld());
    EXPECT_TRUE(testing_x::Eventually(
        [&] { return x.FindWindows(gravik::FurWindowTitle).empty(); }, 60s))
        << "the sequence did not close Fur by its title";
    EXPECT_TRUE(
        testing_x::Eventually([&] { return Drawn(x, gravik::PointSpritesWindowTitle); }, 60s));

    clock.Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 60000));
    EXPECT_TRUE(testing_x::Eventually(
        [&] { return x.FindWindows(gravik::PointSpritesWindowTitle).empty(); }, 60s))
        << "the sequence did not close the window by its title";
    fs::remove_all(folder);
}
