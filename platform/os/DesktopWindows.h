// Other programs' top-level windows on the desktop.
#pragma once

#include <string>

namespace platform {

class DesktopWindows {
public:
    virtual ~DesktopWindows() = default;
    // Finds a top-level window whose title is exactly `title` and asks it to close, as its own
    // close button would. Returns whether such a window was found.
    virtual bool CloseWindowTitled(const std::string& title) = 0;
};

}  // namespace platform
