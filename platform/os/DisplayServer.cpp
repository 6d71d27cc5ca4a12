#include "DisplayServer.h"

#include <QGuiApplication>

#include <X11/Xlib.h>

#include <string>

namespace platform {

namespace {

// The program's own display connection; nullptr without one.
Display* ProgramDisplay()
{
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 != nullptr ? x11->display() : nullptr;
}

}  // namespace

bool CompositorRunning()
{
    // Without a connection of the program's own, one of its own (a second one costs a start-up).
    Display* shared = ProgramDisplay();
    Display* display = shared != nullptr ? shared : XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const Atom atom = XInternAtom(display, selection.c_str(), False);
    const bool running = XGetSelectionOwner(display, atom) != None;
    if (display != shared)
        XCloseDisplay(display);
    return running;
}

void WaitForDisplay()
{
    if (Display* display = ProgramDisplay())
        XSync(display, False);
}

}  // namespace platform
