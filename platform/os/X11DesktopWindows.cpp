/*
 * Closes a desktop window by its title under X11. CloseWindowTitled opens its own display
 * connection and walks the root window's children. For each one it finds the client window, the
 * one carrying WM_STATE, and reads its title from _NET_WM_NAME or else WM_NAME. The first match
 * gets WM_DELETE_WINDOW, so its application closes itself. A do-nothing error handler covers the
 * walk and is swapped back afterwards.
 */
#include "X11DesktopWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

struct XFreer {
    void operator()(void* data) const { XFree(data); }
};

std::vector<Window> Children(Display* display, Window window)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Zero means the query failed, for instance because the window vanished; the window then
    // counts as having no children.
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
        return {};
    // children is freed once it has been copied into the vector; a count of 0 gives an empty
    // vector.
    std::unique_ptr<Window, XFreer> owned(children);
    return std::vector<Window>(children, children + count);
}

bool HasProperty(Display* display, Window window, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Asking for zero items still reports the type, and type None means the property is absent, so
    // this is a cheap presence test.
    int status = XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &type,
                                    &format, &items, &after, &data);
    std::unique_ptr<unsigned char, XFreer> owned(data);
    return status == Success && type != None;
}

std::optional<std::string> NetWmName(Display* display, Window window)
{
    Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(display, window, name, 0, 65536, False, utf8, &type, &format,
                                    &items, &after, &data);
    std::unique_ptr<unsigned char, XFreer> owned(data);
    // Requiring UTF8_STRING of format 8 makes items a byte count for the string below.
    if (status != Success || type != utf8 || format != 8 || data == nullptr)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(data), items);
}

std::optional<std::string> WmName(Display* display, Window window)
{
    XTextProperty property{};
    if (XGetWMName(display, window, &property) == 0 || property.value == nullptr)
        return std::nullopt;
    std::unique_ptr<unsigned char, XFreer> ownedValue(property.value);
    char** list = nullptr;
    int count = 0;
    // When conversion to UTF-8 fails, the raw property bytes are returned unconverted.
    if (Xutf8TextPropertyToTextList(display, &property, &list, &count) < Success || count < 1 ||
        list == nullptr) {
        return std::string(reinterpret_cast<const char*>(property.value), property.nitems);
    }
    std::string text = list[0];
    XFreeStringList(list);
    return text;
}

std::optional<std::string> Title(Display* display, Window window)
{
    // _NET_WM_NAME is preferred; WM_NAME covers clients that set only that.
    if (auto name = NetWmName(display, window))
        return name;
    return WmName(display, window);
}

// The client window of a top-level: the root child itself when no window manager framed it,
// otherwise the first window below it that carries WM_STATE (what a window manager sets on the
// clients it manages). A frame of its own may carry a title too, but only the client closes.
Window ClientOf(Display* display, Window topLevel, Atom wmState)
{
    if (HasProperty(display, topLevel, wmState))
        return topLevel;
    // Breadth first, so the shallowest window carrying WM_STATE wins.
    std::deque<Window> pending(1, topLevel);
    while (!pending.empty()) {
        Window window = pending.front();
        pending.pop_front();
        for (Window child : Children(display, window)) {
            if (HasProperty(display, child, wmState))
                return child;
            pending.push_back(child);
        }
    }
    return topLevel;
}

void SendDelete(Display* display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // CurrentTime stands in for the timestamp the protocol carries in the second slot.
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    // Flushes so the event leaves now; the connection closes soon after.
    XFlush(display);
}

// Windows that vanish while we walk the tree make requests fail; that only means "not this one".
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool X11DesktopWindows::CloseWindowTitled(const std::string& title)
{
    DisplayHandle display(XOpenDisplay(nullptr));
    if (!display)
        return false;
    // Without this, Xlib's default handler would end the process on the first failed request about
    // a vanished window.
    auto previousHandler = XSetErrorHandler(IgnoreErrors);
    Atom wmState = XInternAtom(display.get(), "WM_STATE", False);
    bool found = false;
    for (Window topLevel : Children(display.get(), DefaultRootWindow(display.get()))) {
        Window client = ClientOf(display.get(), topLevel, wmState);
        // The comparison is exact, and a window without a readable title never matches.
        if (Title(display.get(), client) == title) {
            SendDelete(display.get(), client);
            found = true;
            break;
        }
    }
    // XSync waits for the server, so errors from the walk reach IgnoreErrors before the previous
    // handler is restored.
    XSync(display.get(), False);
    XSetErrorHandler(previousHandler);
    return found;
}

}  // namespace platform
