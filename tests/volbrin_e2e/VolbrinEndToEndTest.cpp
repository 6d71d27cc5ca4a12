// The real Volbrin on the real simulated board, driven through the X display: DEM slides the
// panels out, Hide puts everything into the notification area, a click on the icon brings it
// back, Close starts the clock utility and ends cleanly.
#include "Desktop.h"

#include "doubles/BusHolder.h"
#include "platform_os/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using namespace e2e;

const std::filesystem::path Dist = GVK_DIST_DIR;
constexpr int ClientWidth = 398, ClientHeight = 376;

struct Point {
    int X, Y;
};
Point Centre(int x, int y, int w, int h) { return {x + w / 2, y + h / 2}; }
const Point DEMImg = Centre(24, 257, 68, 75);
const Point HideImg = Centre(30, 208, 33, 28);
const Point CloseImg = Centre(33, 164, 41, 36);

class VolbrinEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        // A program folder of our own: the settings file is written there.
        const auto& folder = Folder.path();
        std::filesystem::copy_file(Dist / "Volbrin", folder / "Volbrin");
        for (const char* shared : {"nvgpio.so", "DX3DAPI.so", "Image"})
            std::filesystem::create_symlink(Dist / shared, folder / shared);
        std::filesystem::copy_file(Dist / "Gravik.ini", folder / "Gravik.ini");
        // The clock utility stands in as a script that says it was started.
        Folder.Write("Gravik", "#!/bin/sh\ntouch gravik-started\n");
        ::chmod((folder / "Gravik").c_str(), 0755);
        std::filesystem::create_directories(folder / "home" / ".config");
        Folder.Write("board.ini", "");
        Environment = {
            {"NVGPIO_STATE", (folder / "state.ini").string()},
            {"NVGPIO_LOG", (folder / "calls.log").string()},
            {"NVGPIO_BOARD", (folder / "board.ini").string()},
            {"DX3DAPI_LOG", (folder / "hook.log").string()},
            {"HOME", (folder / "home").string()},
            {"XDG_CONFIG_HOME", (folder / "home" / ".config").string()},
            {"XDG_STATE_HOME", (folder / "home" / ".local" / "state").string()},
            {"XDG_RUNTIME_DIR", (folder / "runtime").string()},
            {"QT_QPA_PLATFORM", "xcb"},
        };
        std::filesystem::create_directories(folder / "runtime");
        ::chmod((folder / "runtime").c_str(), 0700);
    }
    std::filesystem::path Marker() const { return Folder.path() / "home/.local/state/gravik/running"; }
    std::vector<std::string> HookCalls() const
    {
        std::vector<std::string> calls;
        std::ifstream in(Folder.path() / "hook.log");
        for (std::string line; std::getline(in, line);)
            calls.push_back(line.substr(line.rfind(' ') + 1));
        return calls;
    }
    // Started and through its showing: the settings and the marker say it runs.
    void StartAndWaitForTheShowing()
    {
        Volbrin.emplace(Folder.path() / "Volbrin", Folder.path(), Environment,
                        Folder.path() / "output.txt");
        ASSERT_TRUE(WaitUntil(
            [&] {
                return MainWindow() != 0 && Settings().find("Shutdown=1") != std::string::npos &&
                       std::filesystem::exists(Marker());
            },
            30s))
            << Output();
    }

    std::string Output() const
    {
        std::ifstream in(Folder.path() / "output.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string Calls() const
    {
        std::ifstream in(Folder.path() / "calls.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string Settings() const
    {
        std::ifstream in(Folder.path() / "Gravik.ini");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::vector<WindowId> Windows() { return X.WindowsOf(Volbrin->Pid()); }
    WindowId MainWindow()
    {
        for (WindowId w : Windows()) {
            const Rect r = X.Geometry(w);
            if (r.Width == ClientWidth && r.Height == ClientHeight)
                return w;
        }
        return 0;
    }
    void Click(WindowId window, Point at)
    {
        const Rect r = X.Geometry(window);
        X.Click(r.X + at.X, r.Y + at.Y);
    }

    testing_support::TempFolder Folder;
    std::map<std::string, std::string> Environment;
    XSession X;
    std::optional<Program> Tray;
    std::optional<Program> Volbrin;
};

TEST_F(VolbrinEndToEnd, PanelsTrayAndHandOver)
{
    if (!std::filesystem::exists("/usr/bin/trayer"))
        GTEST_SKIP() << "trayer is not installed (scripts/setup.sh installs it)";
    // A notification area at the top left: its first icon is centred at (16, 16).
    Folder.Write("tray.sh", "#!/bin/sh\nexec /usr/bin/trayer --edge top --align left "
                            "--widthtype pixel --width 96 --height 32\n");
    ::chmod((Folder.path() / "tray.sh").c_str(), 0755);
    Tray.emplace(Folder.path() / "tray.sh", Folder.path(), std::map<std::string, std::string>{},
                 Folder.path() / "trayer.txt");

    Volbrin.emplace(Folder.path() / "Volbrin", Folder.path(), Environment,
                    Folder.path() / "output.txt");
    WindowId main = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            main = MainWindow();
            return main != 0 && Settings().find("Shutdown=1") != std::string::npos;
        },
        20s))
        << Output();

    // DEM: both panels come out.
    ASSERT_TRUE(WaitUntil([&] {
        Click(MainWindow(), DEMImg);
        return WaitUntil([&] { return Windows().size() == 3; }, 1s);
    }, 15s)) << Output();
    ASSERT_TRUE(WaitUntil([&] { return Settings().find("Active=DEM") != std::string::npos; }, 10s));

    // Hide: nothing of Volbrin is left on the screen; the icon brings it back.
    Click(MainWindow(), HideImg);
    ASSERT_TRUE(WaitUntil([&] { return Windows().empty(); }, 10s)) << Output();
    ASSERT_TRUE(WaitUntil([&] {
        X.Click(16, 16);
        return WaitUntil([&] { return Windows().size() == 3; }, 1s);
    }, 15s)) << Output();
    // The restore repeats the showing, whose unclean-exit check asks while the program runs.
    if (WaitUntil([&] { return Windows().size() == 4; }, 3s))
        for (WindowId w : Windows())
            if (X.Geometry(w).Width != ClientWidth && X.Geometry(w).Width != 428)
                X.PressEnter(w);
    ASSERT_TRUE(WaitUntil([&] { return Windows().size() == 3; }, 10s));

    // Close: the clock utility starts, the settings say the run ended cleanly.
    ASSERT_TRUE(WaitUntil([&] {
        if (WindowId w = MainWindow())
            Click(w, CloseImg);
        return Volbrin->WaitExit(1s).has_value();
    }, 20s)) << Output();
    EXPECT_EQ(Volbrin->WaitExit(1s), 0);
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(Folder.path() / "gravik-started"); }, 5s));
    EXPECT_NE(Settings().find("Shutdown=0"), std::string::npos) << Settings();
}

// Log-out, kill and Ctrl+C close in order: the settings say the run ended cleanly, the hook is
// removed, the marker is gone and the exit code is 0, so the next start gives no warning.
TEST_F(VolbrinEndToEnd, TerminationSignalsCloseInOrder)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        std::filesystem::remove(Folder.path() / "hook.log");
        StartAndWaitForTheShowing();
        ASSERT_EQ(::kill(Volbrin->Pid(), signal), 0);
        EXPECT_EQ(Volbrin->WaitExit(30s), 0) << Output();
        EXPECT_NE(Settings().find("Shutdown=0"), std::string::npos) << Settings();
        EXPECT_EQ(HookCalls().back(), "RemoveHook");
        EXPECT_FALSE(std::filesystem::exists(Marker()));
        EXPECT_FALSE(std::filesystem::exists(Folder.path() / "gravik-started")) << "no hand-over";
        Volbrin.reset();
    }

    // Also while another program holds the I2C bus lock (a logger stopped with Ctrl-Z): the
    // showing waits for the bus, and the close ends that wait.
    {
        doubles::BusHolder holder(Folder.path() / "runtime" / "gravik-i2c.lock");
        ASSERT_TRUE(holder.Holding);
        std::filesystem::remove(Folder.path() / "calls.log");
        Volbrin.emplace(Folder.path() / "Volbrin", Folder.path(), Environment, Folder.path() / "output.txt");
        ASSERT_TRUE(WaitUntil([&] { return Calls().find("nvuI2CInit") != std::string::npos; }, 30s)) << Output();
        ASSERT_EQ(::kill(Volbrin->Pid(), SIGTERM), 0);
        EXPECT_EQ(Volbrin->WaitExit(30s), 0) << Output();
        EXPECT_FALSE(std::filesystem::exists(Marker()));
        Volbrin.reset();
    }

    // Also while the unclean-exit warning waits for an answer (a log-out right after log-in).
    std::string settings = Settings();
    settings.replace(settings.find("Shutdown=0"), 10, "Shutdown=1");
    std::ofstream(Folder.path() / "Gravik.ini", std::ios::trunc) << settings;
    StartAndWaitForTheShowing();
    ASSERT_TRUE(WaitUntil([&] { return Windows().size() == 2; }, 30s)) << Output();
    ASSERT_EQ(::kill(Volbrin->Pid(), SIGTERM), 0);
    EXPECT_EQ(Volbrin->WaitExit(30s), 0) << Output();
    EXPECT_NE(Settings().find("Shutdown=0"), std::string::npos) << Settings();
    EXPECT_FALSE(std::filesystem::exists(Marker()));
}

// kill -9 while User mode holds a trial pair, with a settings file that cannot be written: the
// next start still warns and goes back to Default. GVK_KILLS sets the number of rounds.
TEST_F(VolbrinEndToEnd, KilledWithAReadOnlySettingsFileIsCaughtAtTheNextStart)
{
    Folder.Write("board.ini", "[Stability]\nCoreStableMHz=600\nMemoryStableMHz=550\n");
    Folder.Write("Gravik.ini", "[Default]\nShutdown=0\nGPUVoltage=30\nMEMVoltage=33\n[UserMode]\n"
                               "GPUClock=460\nMEMClock=400\nGPUVoltage=20\nMEMVoltage=22\n[Active]\n"
                               "Active=DEM\nActiveMode=User\n");
    ::chmod((Folder.path() / "Gravik.ini").c_str(), 0444);
    const char* text = std::getenv("GVK_KILLS");
    const int rounds = text != nullptr && std::atoi(text) > 0 ? std::min(std::atoi(text) / 20 + 1, 50) : 2;
    int missed = 0;
    for (int round = 0; round < rounds; ++round) {
        std::filesystem::remove(Folder.path() / "state.ini");
        std::filesystem::remove(Folder.path() / "calls.log");
        // A clean run in User mode: the trial pair is on the board when the run is killed.
        std::filesystem::remove(Marker());
        Volbrin.emplace(Folder.path() / "Volbrin", Folder.path(), Environment, Folder.path() / "output.txt");
        ASSERT_TRUE(WaitUntil([&] { return Calls().find("nvuClockSet3D 460000000 400000000 3 = 0") != std::string::npos; }, 30s))
            << Output();
        ASSERT_EQ(::kill(Volbrin->Pid(), SIGKILL), 0);
        ASSERT_EQ(Volbrin->WaitExit(10s), 128 + SIGKILL);
        EXPECT_EQ(Settings().find("Shutdown=1"), std::string::npos) << "the file could not record it";

        std::filesystem::remove(Folder.path() / "calls.log");
        Volbrin.emplace(Folder.path() / "Volbrin", Folder.path(), Environment, Folder.path() / "output.txt");
        // The warning is a window of its own beside the main window.
        const bool warned = WaitUntil([&] { return MainWindow() != 0 && Windows().size() == 2; }, 30s);
        missed += !warned;
        for (WindowId w : Windows())
            if (X.Geometry(w).Width != ClientWidth)
                X.PressEnter(w);
        ASSERT_TRUE(WaitUntil([&] { return Calls().find("nvuClockSet3D 400000000 350000000 3 = 0") != std::string::npos; }, 30s))
            << Output();
        EXPECT_EQ(Calls().find("nvuClockSet3D 460000000"), std::string::npos) << Calls();
        ASSERT_EQ(::kill(Volbrin->Pid(), SIGTERM), 0);
        EXPECT_EQ(Volbrin->WaitExit(30s), 0);
    }
    std::printf("read-only settings kill torture: %d kills, %d missed at the next start\n", rounds, missed);
    EXPECT_EQ(missed, 0);
}

}  // namespace
