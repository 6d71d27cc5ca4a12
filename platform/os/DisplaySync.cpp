#include "DisplaySync.h"

#include <QGuiApplication>

#include <X11/Xlib.h>

namespace platform {

void WaitForDisplay()
{
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (Display* display = x11 != nullptr ? x11->display() : nullptr)
        XSync(display, False);
}

}  // namespace platform
