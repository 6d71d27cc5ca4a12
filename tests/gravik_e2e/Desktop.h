// Driving real programs on the X display of the test: starting a program of the program folder
// with its own environment, finding its windows, clicking and typing through XTest.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace e2e {

using namespace std::chrono_literals;

// An X window id; Xlib itself stays out of the tests (its macros clash with theirs).
using WindowId = unsigned long;

// Polls `condition` until it holds or `timeout` has passed; the result of the last poll.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds period = 5ms);

// A started program; killed (by its pid) if still running when destroyed.
class Program {
public:
    // `environment` is added to (and overrides) the test's own environment. Standard output
    // and error go to `output`.
    Program(const std::filesystem::path& executable, const std::filesystem::path& workingFolder,
            const std::map<std::string, std::string>& environment,
            const std::filesystem::path& output);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t Pid() const { return Id; }
    // The exit code once the program ended within `timeout` (128 + signal when killed).
    std::optional<int> WaitExit(std::chrono::milliseconds timeout);

private:
    pid_t Id = -1;
    std::optional<int> ExitCode;
};

struct Rect {
    int X = 0, Y = 0, Width = 0, Height = 0;
};

class XSession {
public:
    XSession();  // the display of $DISPLAY; throws when there is none or XTest is missing
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

        // Mapped top-level windows of a process (by _NET_WM_PID), tool tips and menus left out.
    std::vector<WindowId> WindowsOf(pid_t pid);
    // The window's client area in screen coordinates.
    Rect Geometry(WindowId window);
    // The window's WM_NAME property, as older task bars and window lists read it; empty if unset.
    std::string Name(WindowId window);
    // The pixel at a screen position, as 0xRRGGBB.
    unsigned long PixelAt(int x, int y);

    void MoveTo(int x, int y);
    void Click(int x, int y);
    // Gives `window` the keyboard focus and types Enter.
    void PressEnter(WindowId window);

private:
    _XDisplay* Connection = nullptr;
    unsigned long PidAtom = 0;
};

}  // namespace e2e
