/*
 * Tests X11DesktopWindows::CloseWindowTitled against a live X server and checks the
 * RecordingDesktopWindows test double. The windows come either from a helper process started for
 * each test, which reports "shown" on a pipe and whose exit status is then read back, or from
 * windows a test creates on its own connection. Those own windows let the test read the close
 * request as a WM_PROTOCOLS / WM_DELETE_WINDOW client message. The fixture opens one connection
 * for the whole suite and skips each test when no display can be opened.
 */
#include "platform/os/X11DesktopWindows.h"

#include "doubles/RecordingDesktopWindows.h"

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool...) clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <optional>
#include <cstdlib>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the helper inherits this process's environment, DISPLAY included.
extern char** environ;

namespace {

// Holds a connection for the whole suite: an X server without -noreset starts over whenever its
// last client leaves, and a connection attempt during that reset fails.
class X11DesktopWindows : public ::testing::Test {
protected:
    // A null result means no server is reachable; SetUp then skips every test of the fixture.
    static void SetUpTestSuite() { Keeper = XOpenDisplay(nullptr); }
    static void TearDownTestSuite()
    {
        if (Keeper != nullptr)
            XCloseDisplay(Keeper);
        Keeper = nullptr;
    }
    void SetUp() override
    {
        if (Keeper == nullptr)
            GTEST_SKIP() << "no X display";
    }
    static Display* Keeper;
};
Display* X11DesktopWindows::Keeper = nullptr;

// The helper program with a window of the given title, its standard output on a pipe.
class WindowProgram {
public:
    // Starts the helper with its standard output on a pipe; the child closes the read end, so only
    // this process holds it.
    explicit WindowProgram(const std::string& title)
    {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // The strings give argv writable buffers, as posix_spawn requires, and they live until the
        // spawn returns.
        std::string program = WINDOW_HELPER_PATH;
        std::string argument = title;
        char* argv[] = {program.data(), argument.data(), nullptr};
        int result = posix_spawn(&Pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent's write end must be closed, or fgets would never see end-of-file if the
        // helper ended without writing.
        close(fds[1]);
        if (result != 0)
            throw std::runtime_error("cannot start the window helper");
        Output = fdopen(fds[0], "r");
    }
    // Kills and reaps a helper not yet waited for; WaitExit sets Pid to -1 so it is not waited for
    // twice.
    ~WindowProgram()
    {
        if (Pid > 0) {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
        if (Output != nullptr)
            fclose(Output);
    }

    // Blocks until the helper reports its window on screen.
    bool WaitShown()
    {
        // Any line other than exactly "shown\n", or end-of-file, counts as failure.
        char line[32] = {};
        return std::fgets(line, sizeof line, Output) != nullptr && std::string(line) == "shown\n";
    }

    // Blocks until the helper ends; its exit status.
    int WaitExit()
    {
        int status = 0;
        waitpid(Pid, &status, 0);
        Pid = -1;
        return status;
    }

private:
    pid_t Pid = -1;
    FILE* Output = nullptr;
};

// Only the exact title matches: a prefix, a trailing space and a change of case are all refused,
// and once the helper has ended the title is no longer found.
TEST_F(X11DesktopWindows, ClosesTheWindowWithExactlyThatTitle)
{
    const std::string title = "Fur: Fur rendering using shells and fins";
    WindowProgram program(title);
    ASSERT_TRUE(program.WaitShown());

    platform::X11DesktopWindows desktop;
    EXPECT_FALSE(desktop.CloseWindowTitled("Fur: Fur rendering using shells"));
    EXPECT_FALSE(desktop.CloseWindowTitled(title + " "));
    EXPECT_FALSE(desktop.CloseWindowTitled("fur: fur rendering using shells and fins"));
    EXPECT_TRUE(desktop.CloseWindowTitled(title));

    // Status 0 means the helper ended on its own after the close request, not through the
    // destructor's SIGKILL.
    int status = program.WaitExit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(desktop.CloseWindowTitled(title));
}

TEST_F(X11DesktopWindows, FindsUtf8Titles)
{
    // A title with non-ASCII characters, given as UTF-8 bytes.
    const std::string title = "Gr\xC3\xA4vik \xE2\x80\x94 Test";
    WindowProgram program(title);
    ASSERT_TRUE(program.WaitShown());
    platform::X11DesktopWindows desktop;
    EXPECT_TRUE(desktop.CloseWindowTitled(title));
    EXPECT_TRUE(WIFEXITED(program.WaitExit()));
}

// The next client message that reaches `display`, waiting at most 10 s.
std::optional<XClientMessageEvent> NextClientMessage(Display* display)
{
    // XPending is tried first because Xlib may already have events buffered that poll on the
    // socket would not report.
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    XEvent event{};
    // Other event types are skipped; the 10 s limit restarts after each event and ends the loop
    // when poll times out or fails.
    while (XPending(display) > 0 || poll(&connection, 1, 10000) > 0) {
        XNextEvent(display, &event);
        if (event.type == ClientMessage)
            return event.xclient;
    }
    return std::nullopt;
}

// Checks the standard delete request: 32-bit format, with the WM_DELETE_WINDOW atom in the first
// data word.
void ExpectDeleteWindow(Display* display, const std::optional<XClientMessageEvent>& message,
                        Window window)
{
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->window, window);
    EXPECT_EQ(message->message_type, XInternAtom(display, "WM_PROTOCOLS", False));
    EXPECT_EQ(message->format, 32);
    EXPECT_EQ(static_cast<Atom>(message->data.l[0]), XInternAtom(display, "WM_DELETE_WINDOW", False));
}

// A window with only the old WM_NAME property, unmapped: found all the same, and what arrives is
// the WM_PROTOCOLS / WM_DELETE_WINDOW client message.
TEST_F(X11DesktopWindows, SendsDeleteWindowToAWmNameOnlyWindow)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // The window is never mapped, so the search must not depend on a window being visible.
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XStoreName(display, window, "PointSprites: Using particle effects");
    // Flushes the window and its name to the server before another connection searches for it.
    XSync(display, False);

    platform::X11DesktopWindows desktop;
    EXPECT_TRUE(desktop.CloseWindowTitled("PointSprites: Using particle effects"));
    ExpectDeleteWindow(display, NextClientMessage(display), window);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

// Under a window manager the root's child is its frame; the request goes to the client inside,
// the window carrying WM_STATE, even when the frame shows the same title.
TEST_F(X11DesktopWindows, LooksInsideWindowManagerFrames)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const char* title = "Framed window";
    // Frame, then decoration, then client: the client lies two levels below the root's child, and
    // both frame and client carry the title, but only the client gets WM_STATE.
    Window frame = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 50, 0, 0, 0);
    Window decoration = XCreateSimpleWindow(display, frame, 0, 0, 50, 10, 0, 0, 0);
    Window client = XCreateSimpleWindow(display, decoration, 0, 10, 50, 40, 0, 0, 0);
    XStoreName(display, frame, title);
    XStoreName(display, client, title);
    Atom wmState = XInternAtom(display, "WM_STATE", False);
    // WM_STATE holds the state and an icon window (0 here); Xlib takes 32-bit property data as an
    // array of long.
    long state[2] = {NormalState, 0};
    XChangeProperty(display, client, wmState, wmState, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(state), 2);
    XSync(display, False);

    platform::X11DesktopWindows desktop;
    EXPECT_TRUE(desktop.CloseWindowTitled(title));
    ExpectDeleteWindow(display, NextClientMessage(display), client);
    // Destroying the frame also destroys its subwindows.
    XDestroyWindow(display, frame);
    XCloseDisplay(display);
}

TEST(X11DesktopWindowsNoDisplay, NothingIsFound)
{
    // The old value is copied first, because setenv may invalidate the pointer getenv returned.
    const char* saved = std::getenv("DISPLAY");
    std::string previous = saved != nullptr ? saved : "";
    // A display with no server: the connection fails, and the search reports nothing found.
    setenv("DISPLAY", ":65000", 1);
    platform::X11DesktopWindows desktop;
    EXPECT_FALSE(desktop.CloseWindowTitled("anything"));
    if (saved != nullptr)
        setenv("DISPLAY", previous.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

// The double records every request, misses and repeats included (three here), but only the open
// window is moved to ClosedWindows and out of OpenWindows.
TEST(RecordingDesktopWindows, ClosesOnlyOpenWindowsAndKeepsEveryRequest)
{
    doubles::RecordingDesktopWindows desktop;
    desktop.OpenWindow("Fur: Fur rendering using shells and fins");
    EXPECT_FALSE(desktop.CloseWindowTitled("PointSprites: Using particle effects"));
    EXPECT_TRUE(desktop.CloseWindowTitled("Fur: Fur rendering using shells and fins"));
    EXPECT_FALSE(desktop.CloseWindowTitled("Fur: Fur rendering using shells and fins"));
    EXPECT_EQ(desktop.CloseRequests().size(), 3u);
    EXPECT_EQ(desktop.ClosedWindows(),
              std::vector<std::string>{"Fur: Fur rendering using shells and fins"});
    EXPECT_TRUE(desktop.OpenWindows().empty());
}

}  // namespace
