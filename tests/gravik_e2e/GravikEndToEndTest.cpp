// The real Gravik from the program folder on the real simulated board, driven through the X
// display: clicks on the skin's buttons, Enter on the message boxes, then the board's state and
// call log.
#include "Desktop.h"

#include "platform_os/TempFolder.h"

#include <gtest/gtest.h>

#include <QImage>

#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

using namespace e2e;
using Lines = std::vector<std::string>;

const std::filesystem::path Dist = GVK_DIST_DIR;

// Centres of the controls, in client coordinates of the main window.
struct Point {
    int X, Y;
};
Point Centre(int x, int y, int w, int h) { return {x + w / 2, y + h / 2}; }
const Point AutoImg = Centre(274, 334, 67, 46);
const Point TestImg = Centre(316, 361, 57, 45);
const Point DefaultImg = Centre(371, 373, 40, 47);
const Point NvClkAddImg = Centre(517, 283, 64, 49);
const Point CloseImg = Centre(451, 209, 37, 36);

constexpr int ClientWidth = 699;
constexpr int ClientHeight = 468;

class GravikEndToEnd : public testing::Test {
protected:
    // Starts Gravik from `programFolder` on a board described by `board` (board-file text).
    void Start(const std::string& board, const std::filesystem::path& programFolder = Dist,
               std::optional<std::filesystem::path> startFolder = std::nullopt)
    {
        std::filesystem::create_directories(Folder.path() / "home" / ".config");
        Folder.Write("board.ini", board);
        Environment = {
            {"NVGPIO_STATE", (Folder.path() / "state.ini").string()},
            {"NVGPIO_LOG", (Folder.path() / "calls.log").string()},
            {"NVGPIO_BOARD", (Folder.path() / "board.ini").string()},
            {"HOME", (Folder.path() / "home").string()},
            {"XDG_CONFIG_HOME", (Folder.path() / "home" / ".config").string()},
            {"QT_QPA_PLATFORM", "xcb"},
        };
        Gravik.emplace(programFolder / "Gravik", startFolder.value_or(programFolder), Environment,
                       Folder.path() / "output.txt");
    }

    // The main window once it shows the clocks it read at showing.
    WindowId MainWindow()
    {
        WindowId found = 0;
        EXPECT_TRUE(WaitUntil(
            [&] {
                for (WindowId w : X.WindowsOf(Gravik->Pid())) {
                    Rect r = X.Geometry(w);
                    if (r.Width == ClientWidth && r.Height == ClientHeight)
                        found = w;
                }
                return found != 0 && Contains(Calls(), "nvuClockGet3DLimits = 0");
            },
            20s))
            << Output();
        return found;
    }

    void Click(WindowId window, Point at)
    {
        const Rect r = X.Geometry(window);
        X.Click(r.X + at.X, r.Y + at.Y);
    }

    // A message box of Gravik (any of its windows but the main one); 0 when none came.
    WindowId WaitForMessageBox(WindowId main, std::chrono::milliseconds timeout = 20s)
    {
        WindowId box = 0;
        WaitUntil(
            [&] {
                for (WindowId w : X.WindowsOf(Gravik->Pid()))
                    if (w != main)
                        box = w;
                return box != 0;
            },
            timeout);
        return box;
    }

    void Answer(WindowId box)
    {
        X.PressEnter(box);
        EXPECT_TRUE(WaitUntil(
            [&] {
                auto windows = X.WindowsOf(Gravik->Pid());
                return std::ranges::find(windows, box) == windows.end();
            },
            10s));
    }

    // The call log without time and process id: "nvuClockSet3D 440000000 390000000 2 = 1".
    Lines Calls() const
    {
        Lines calls;
        std::ifstream log(Folder.path() / "calls.log");
        for (std::string line; std::getline(log, line);) {
            std::istringstream words(line);
            std::string time, pid, rest;
            words >> time >> pid;
            std::getline(words >> std::ws, rest);
            calls.push_back(rest);
        }
        return calls;
    }
    static bool Contains(const Lines& lines, const std::string& prefix)
    {
        return std::ranges::any_of(lines, [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
    // True when `first` is followed later by a line starting with `then`.
    static bool Followed(const Lines& lines, const std::string& first, const std::string& then)
    {
        auto at = std::ranges::find(lines, first);
        return at != lines.end() &&
               std::any_of(at + 1, lines.end(), [&](const std::string& l) { return l.rfind(then, 0) == 0; });
    }

    // The "3D clocks:" line of `nvgpio-sim show`.
    std::string BoardClocks() const
    {
        std::string command;
        for (const char* name : {"NVGPIO_STATE", "NVGPIO_BOARD"})
            command += std::string(name) + "='" + Environment.at(name) + "' ";
        command += "'" + (Dist / "nvgpio-sim").string() + "' show";
        std::string shown;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char line[512];
            while (std::fgets(line, sizeof line, pipe))
                if (std::string(line).rfind("3D clocks:", 0) == 0)
                    shown = line;
            ::pclose(pipe);
        }
        if (!shown.empty() && shown.back() == '\n')
            shown.pop_back();
        return shown;
    }

    std::string Output() const
    {
        std::ifstream in(Folder.path() / "output.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    void CloseAndExpectCleanEnd(WindowId main)
    {
        Click(main, CloseImg);
        EXPECT_EQ(Gravik->WaitExit(20s), 0) << Output();
        EXPECT_EQ(Calls().back(), "nvuClockUnInit = 0");
    }

    testing_support::TempFolder Folder;
    XSession X;
    std::map<std::string, std::string> Environment;
    std::optional<Program> Gravik;
};

TEST_F(GravikEndToEnd, RaisedCoreClockIsTestedAndApplied)
{
    Start("");  // the built-in board: no internal test, stable up to 437/387 MHz
    const WindowId main = MainWindow();
    ASSERT_NE(main, 0u);
    for (int i = 0; i < 5; ++i)
        Click(main, NvClkAddImg);
    Click(main, TestImg);

    const WindowId box = WaitForMessageBox(main);
    ASSERT_NE(box, 0u) << Output();
    const Lines calls = Calls();
    EXPECT_TRUE(Followed(calls, "nvuClockSet3D 405000000 350000000 0 = 0",
                         "nvuClockSet3D 400000000 350000000 1 = 0"));
    EXPECT_TRUE(Followed(calls, "nvuClockSet3D 400000000 350000000 1 = 0",
                         "nvuClockSet3D 405000000 350000000 3 = 0"));
    Answer(box);

    EXPECT_EQ(BoardClocks(), "3D clocks: core 405 MHz, memory 350 MHz");
    CloseAndExpectCleanEnd(main);
}

TEST_F(GravikEndToEnd, AutoReachesTheEnvelopeAndDefaultRestores)
{
    Start("[Board]\nInternalTest=1\n");
    const WindowId main = MainWindow();
    ASSERT_NE(main, 0u);

    Click(main, AutoImg);
    // The search ends on the first pair above the envelope, then reads the clocks back.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Followed(Calls(), "nvuClockSet3D 438000000 388000000 2 = 1",
                            "nvuClockGet3DLimits = 0");
        },
        30s))
        << Output();
    EXPECT_EQ(BoardClocks(), "3D clocks: core 437 MHz, memory 387 MHz");
    EXPECT_TRUE(Followed(Calls(), "nvuClockSet3D 436000000 386000000 3 = 0",
                         "nvuClockSet3D 437000000 387000000 3 = 0"));

    // Auto's first step applied the defaults too: only calls after the click count.
    const std::size_t beforeDefault = Calls().size();
    Click(main, DefaultImg);
    ASSERT_TRUE(WaitUntil(
        [&] {
            const Lines calls = Calls();
            return Followed(Lines(calls.begin() + std::min(beforeDefault, calls.size()), calls.end()),
                            "nvuClockSet3D 400000000 350000000 3 = 0", "nvuClockGet3DLimits = 0");
        },
        20s))
        << Output();
    EXPECT_EQ(BoardClocks(), "3D clocks: core 400 MHz, memory 350 MHz");
    EXPECT_TRUE(X.WindowsOf(Gravik->Pid()) == std::vector<WindowId>{main});  // no message
    CloseAndExpectCleanEnd(main);
}

// Started from another folder without an autostart entry, as a shell would: the program makes its
// own folder current, so the skin shows, no message comes and Exit closes it.
TEST_F(GravikEndToEnd, StartedFromAnotherFolderShowsItsSkinAndCloses)
{
    Start("", Dist, "/");
    const WindowId main = MainWindow();
    ASSERT_NE(main, 0u);

    const QImage skin(QString::fromStdString((Dist / "Image" / "back.bmp").string()));
    ASSERT_FALSE(skin.isNull());
    const QPoint sample(300, 230);  // a bare part of the dial
    const unsigned long expected = skin.pixel(sample) & 0xFFFFFF;
    ASSERT_NE(expected, 0xFF00FFu);
    const Rect r = X.Geometry(main);
    EXPECT_TRUE(WaitUntil([&] { return X.PixelAt(r.X + sample.x(), r.Y + sample.y()) == expected; },
                          10s));
    X.MoveTo(r.X + 200, r.Y + 300);  // mouse moves load the button pictures
    X.MoveTo(r.X + 300, r.Y + 240);
    EXPECT_EQ(WaitForMessageBox(main, 1s), 0u) << "a message box came up";

    CloseAndExpectCleanEnd(main);
}

// Log-out, kill and Ctrl+C end the program as its Exit button does.
TEST_F(GravikEndToEnd, TerminationSignalsCloseInOrder)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        std::filesystem::remove(Folder.path() / "calls.log");
        Start("");
        ASSERT_NE(MainWindow(), 0u);
        ASSERT_EQ(::kill(Gravik->Pid(), signal), 0);
        EXPECT_EQ(Gravik->WaitExit(20s), 0) << Output();
        EXPECT_EQ(Calls().back(), "nvuClockUnInit = 0");
        Gravik.reset();
    }
}

// The board cannot be initialised, or the program folder has no library: message boxes, no
// main window, exit code 1.
TEST_F(GravikEndToEnd, FailedInitialisationEndsWithExitCode1)
{
    Start("[Faults]\nInitFails=5\n");
    const WindowId box = WaitForMessageBox(0);
    ASSERT_NE(box, 0u) << Output();
    const Rect r = X.Geometry(box);
    EXPECT_FALSE(r.Width == ClientWidth && r.Height == ClientHeight);
    Answer(box);

    EXPECT_EQ(Gravik->WaitExit(20s), 1) << Output();
    EXPECT_EQ(Calls(), Lines{"nvuClockInit 0 = 5"});
}

TEST_F(GravikEndToEnd, MissingLibraryEndsWithExitCode1)
{
    // A program folder without nvgpio.so.
    const auto folder = Folder.path() / "program";
    std::filesystem::create_directories(folder);
    std::filesystem::copy(Dist / "Gravik", folder / "Gravik");
    std::filesystem::copy(Dist / "Image", folder / "Image", std::filesystem::copy_options::recursive);
    Start("", folder);

    for (int box = 0; box < 2; ++box) {  // "Cannot load nvgpio.dll\n", then the common end
        const WindowId shown = WaitForMessageBox(0);
        ASSERT_NE(shown, 0u) << "message " << box << Output();
        Answer(shown);
    }
    EXPECT_EQ(Gravik->WaitExit(20s), 1) << Output();
    EXPECT_TRUE(Calls().empty());
    // Beside the message, the path tried and the loader's reason.
    const std::string said = Output();
    EXPECT_NE(said.find("cannot load library " + (folder / "nvgpio.so").string() + ": "),
              std::string::npos) << said;
    EXPECT_NE(said.find("No such file or directory"), std::string::npos) << said;
}

// Task bars, window lists and tools such as `xdotool search --name` find a window by WM_NAME,
// which only an explicit title sets. On the simulated board the utilities' titles say so.
struct TitledProgram {
    const char* Program;
    const char* Title;
};

class MainWindowTitle : public testing::TestWithParam<TitledProgram> {};

TEST_P(MainWindowTitle, IsSetAsTheWindowName)
{
    testing_support::TempFolder folder;
    const auto& at = folder.path();
    // A program folder of our own, since the advanced utility writes its settings there.
    for (const char* program : {"Gravik", "Volbrin", "Fur", "Gravik.ini"})
        std::filesystem::copy_file(Dist / program, at / program);
    for (const char* shared : {"nvgpio.so", "DX3DAPI.so", "Image", "Media"})
        std::filesystem::create_symlink(Dist / shared, at / shared);
    std::filesystem::create_directories(at / "home" / ".config");
    const std::map<std::string, std::string> environment{
        {"NVGPIO_STATE", (at / "state.ini").string()},
        {"HOME", (at / "home").string()},
        {"XDG_CONFIG_HOME", (at / "home" / ".config").string()},
        {"QT_QPA_PLATFORM", "xcb"},
    };
    XSession x;
    Program program(at / GetParam().Program, at, environment, at / "output.txt");

    std::vector<std::string> names;
    const bool named = WaitUntil(
        [&] {
            names.clear();
            for (WindowId w : x.WindowsOf(program.Pid()))
                names.push_back(x.Name(w));
            return std::ranges::find(names, GetParam().Title) != names.end();
        },
        30s, 20ms);
    std::string seen;
    for (const auto& name : names)
        seen += "\"" + name + "\" ";
    EXPECT_TRUE(named) << "windows named: " << seen;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, MainWindowTitle,
    testing::Values(TitledProgram{"Gravik", "Gravik - Simulated board"},
                    TitledProgram{"Volbrin", "Volbrin - Simulated board"},
                    TitledProgram{"Fur", "Fur: Fur rendering using shells and fins"}),
    [](const auto& info) { return std::string(info.param.Program); });

// A benchmark runs unattended: when the renderer cannot start (here its media are missing) the
// reason goes to standard error and the run ends with exit code 1, with no box to wait on.
TEST(FurBenchmark, FailedStartSaysWhyOnStandardErrorAndExitsWith1)
{
    testing_support::TempFolder folder;
    std::filesystem::copy_file(Dist / "Fur", folder.path() / "Fur");
    const std::string command = "cd '" + folder.path().string() + "' && HOME='" +
                                folder.path().string() + "' XDG_CONFIG_HOME='" +
                                folder.path().string() + "' QT_QPA_PLATFORM=xcb timeout 60 ./Fur "
                                "--benchmark 1 >out.txt 2>err.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);  // 124 would be the timeout: a box waiting
    std::ifstream in(folder.path() / "err.txt");
    const std::string said(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(said.find("This sample will now exit."), std::string::npos) << said;
    EXPECT_NE(said.find("cannot load " + (folder.path() / "Media" / "Fur.fx").string() +
                        ": No such file or directory"),
              std::string::npos)
        << said;
}

}  // namespace
