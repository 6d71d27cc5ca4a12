// A test's own connection to the X server: find top-level windows by exact title, look at their
// pixels and ask them to close the way a window manager does.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace testing_x {

// An X window id; Xlib itself stays out of the tests' headers (its macros clash with GoogleTest).
using Window = unsigned long;

class XSession {
public:
    XSession();  // throws when there is no display
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // Top-level windows (children of the root, and their children when a window manager
    // reparents) whose title is exactly `title`, mapped ones only.
    std::vector<Window> FindWindows(const std::string& title);
    std::optional<Window> FindWindow(const std::string& title);
    std::string Title(Window window);
    // The window's current picture at every 4th pixel of every 4th row (empty when unreadable).
    std::vector<unsigned long> SamplePixels(Window window);
    // The WM_DELETE_WINDOW client message a window manager sends when the user closes a window.
    void SendDeleteWindow(Window window);
    // Destroys the window on the server behind its program's back, as a crashed or busy
    // window manager or a lost connection can leave a program with a window that is gone.
    void DestroyWindow(Window window);

private:
    void Collect(Window parent, const std::string& title, int depth, std::vector<Window>& found);
    _XDisplay* Connection;
};

}  // namespace testing_x
