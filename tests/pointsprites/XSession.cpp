#include "XSession.h"

#include <X11/Xlib.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <stdexcept>

namespace testing_x {

namespace {

std::optional<std::string> TextProperty(Display* display, Window window, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 4096, False, AnyPropertyType, &type,
                           &format, &count, &remaining, &data) != Success || !data)
        return std::nullopt;
    std::string text(reinterpret_cast<const char*>(data), count);
    XFree(data);
    if (type == None || format != 8)
        return std::nullopt;
    return text;
}

// Windows may go away between the tree query and the property read; such errors are expected.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

XSession::XSession() : Connection(XOpenDisplay(nullptr))
{
    if (!Connection)
        throw std::runtime_error("no X display");
    XSetErrorHandler(IgnoreErrors);
}

XSession::~XSession() { XCloseDisplay(Connection); }

std::string XSession::Title(Window window)
{
    Atom netName = XInternAtom(Connection, "_NET_WM_NAME", False);
    if (auto name = TextProperty(Connection, window, netName))
        return *name;
    return TextProperty(Connection, window, XA_WM_NAME).value_or("");
}

void XSession::Collect(Window parent, const std::string& title, int depth,
                       std::vector<Window>& found)
{
    Window root = 0, parentOut = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(Connection, parent, &root, &parentOut, &children, &count))
        return;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(Connection, children[i], &attributes) &&
            attributes.map_state == IsViewable && Title(children[i]) == title)
            found.push_back(children[i]);
        if (depth > 0)
            Collect(children[i], title, depth - 1, found);
    }
    if (children)
        XFree(children);
}

std::vector<Window> XSession::FindWindows(const std::string& title)
{
    std::vector<Window> found;
    Collect(DefaultRootWindow(Connection), title, 1, found);
    return found;
}

std::optional<Window> XSession::FindWindow(const std::string& title)
{
    auto found = FindWindows(title);
    if (found.empty())
        return std::nullopt;
    return found.front();
}

std::vector<unsigned long> XSession::SamplePixels(Window window)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(Connection, window, &attributes))
        return {};
    XImage* image = XGetImage(Connection, window, 0, 0, attributes.width, attributes.height,
                              AllPlanes, ZPixmap);
    if (!image)
        return {};
    std::vector<unsigned long> pixels;
    for (int y = 0; y < attributes.height; y += 4)
        for (int x = 0; x < attributes.width; x += 4)
            pixels.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return pixels;
}

void XSession::SendDeleteWindow(Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(Connection, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(Connection, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(Connection, window, False, NoEventMask, &event);
    XFlush(Connection);
}

void XSession::DestroyWindow(Window window)
{
    XDestroyWindow(Connection, window);
    XSync(Connection, False);
}

}  // namespace testing_x
