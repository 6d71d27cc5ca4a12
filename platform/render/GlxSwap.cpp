#include "GlxSwap.h"

#include <QGuiApplication>
#include <QWindow>

#include <GL/glx.h>
#include <X11/Xlib.h>

#include <cstring>

namespace platform::render {

namespace {

Display* XDisplay()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

bool HasGlxExtension(Display* display, const char* name)
{
    const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
    if (!extensions)
        return false;
    const std::size_t length = std::strlen(name);
    for (const char* at = std::strstr(extensions, name); at; at = std::strstr(at + 1, name))
        if ((at == extensions || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0'))
            return true;
    return false;
}

}  // namespace

bool SwapControlAvailable()
{
    Display* display = XDisplay();
    return display && HasGlxExtension(display, "GLX_EXT_swap_control");
}

void SetSwapInterval(QWindow* window, int interval)
{
    Display* display = XDisplay();
    if (!window || !display || !HasGlxExtension(display, "GLX_EXT_swap_control"))
        return;
    using SwapIntervalFn = void (*)(Display*, GLXDrawable, int);
    auto swapInterval = reinterpret_cast<SwapIntervalFn>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT")));
    if (swapInterval)
        swapInterval(display, static_cast<GLXDrawable>(window->winId()), interval);
}

}  // namespace platform::render
