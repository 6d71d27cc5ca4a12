// The real DesktopWindows: the X11 window tree and WM_DELETE_WINDOW.
#pragma once

#include "DesktopWindows.h"

namespace platform {

class X11DesktopWindows final : public DesktopWindows {
public:
    // Each call opens its own connection to $DISPLAY, so any thread may call; false without one.
    bool CloseWindowTitled(const std::string& title) override;
};

}  // namespace platform
