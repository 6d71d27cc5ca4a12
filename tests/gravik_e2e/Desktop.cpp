#include "Desktop.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds period)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(period);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

Program::Program(const std::filesystem::path& executable,
                 const std::filesystem::path& workingFolder,
                 const std::map<std::string, std::string>& environment,
                 const std::filesystem::path& output)
{
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        if (auto equals = text.find('='); equals != std::string::npos)
            merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : environment)
        merged[name] = value;
    std::vector<std::string> texts;
    for (const auto& [name, value] : merged)
        texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& text : texts)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string program = executable.string();
    std::string folder = workingFolder.string();
    char* argv[] = {program.data(), nullptr};

    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        throw std::runtime_error("cannot open " + output.string());
    Id = ::fork();
    if (Id == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        if (::chdir(folder.c_str()) == 0)
            ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ::close(out);
    if (Id < 0)
        throw std::runtime_error("fork failed");
}

Program::~Program()
{
    if (ExitCode || Id <= 0)
        return;
    ::kill(Id, SIGTERM);
    if (!WaitExit(3s)) {
        ::kill(Id, SIGKILL);
        WaitExit(3s);
    }
}

std::optional<int> Program::WaitExit(std::chrono::milliseconds timeout)
{
    if (ExitCode)
        return ExitCode;
    WaitUntil(
        [&] {
            int status = 0;
            if (::waitpid(Id, &status, WNOHANG) != Id)
                return false;
            ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        },
        timeout);
    return ExitCode;
}

// ---------------------------------------------------------------------------------------------

namespace {
// Another program's window may go away between two requests: the failing request just reports
// failure instead of ending the test program.
int IgnoreError(::Display*, ::XErrorEvent*) { return 0; }
}  // namespace

XSession::XSession() : Connection(::XOpenDisplay(nullptr))
{
    ::XSetErrorHandler(IgnoreError);
    if (Connection == nullptr)
        throw std::runtime_error("no X display");
    int event = 0, error = 0, major = 0, minor = 0;
    if (!::XTestQueryExtension(Connection, &event, &error, &major, &minor))
        throw std::runtime_error("the X server has no XTest extension");
    PidAtom = ::XInternAtom(Connection, "_NET_WM_PID", False);
}

XSession::~XSession() { ::XCloseDisplay(Connection); }

std::vector<::Window> XSession::WindowsOf(pid_t pid)
{
    ::Window root = DefaultRootWindow(Connection), parent = 0, *children = nullptr;
    unsigned int count = 0;
    std::vector<::Window> found;
    if (!::XQueryTree(Connection, root, &root, &parent, &children, &count))
        return found;
    for (unsigned int i = 0; i < count; ++i) {
        ::XWindowAttributes attributes{};
        if (!::XGetWindowAttributes(Connection, children[i], &attributes) ||
            attributes.map_state != IsViewable || attributes.override_redirect)
            continue;
        ::Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (::XGetWindowProperty(Connection, children[i], PidAtom, 0, 1, False, XA_CARDINAL,
                                 &type, &format, &items, &after, &data) == Success &&
            data != nullptr) {
            if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid)
                found.push_back(children[i]);
            ::XFree(data);
        }
    }
    ::XFree(children);
    return found;
}

Rect XSession::Geometry(::Window window)
{
    ::XWindowAttributes attributes{};
    int x = 0, y = 0;
    ::Window child = 0;
    if (!::XGetWindowAttributes(Connection, window, &attributes) ||
        !::XTranslateCoordinates(Connection, window, DefaultRootWindow(Connection), 0, 0, &x, &y,
                                 &child))
        return {};
    return {x, y, attributes.width, attributes.height};
}

std::string XSession::Name(::Window window)
{
    char* name = nullptr;
    if (!::XFetchName(Connection, window, &name) || name == nullptr)
        return {};
    std::string result = name;
    ::XFree(name);
    return result;
}

unsigned long XSession::PixelAt(int x, int y)
{
    ::XImage* image = ::XGetImage(Connection, DefaultRootWindow(Connection), x, y, 1, 1,
                                  AllPlanes, ZPixmap);
    if (image == nullptr)
        return 0;
    unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

void XSession::MoveTo(int x, int y)
{
    ::XTestFakeMotionEvent(Connection, -1, x, y, CurrentTime);
    ::XSync(Connection, False);
}

void XSession::Click(int x, int y)
{
    MoveTo(x, y);
    ::XTestFakeButtonEvent(Connection, 1, True, CurrentTime);
    ::XTestFakeButtonEvent(Connection, 1, False, CurrentTime);
    ::XSync(Connection, False);
}

void XSession::PressEnter(WindowId window)
{
    ::XSetInputFocus(Connection, window, RevertToPointerRoot, CurrentTime);
    ::XSync(Connection, False);
    const ::KeyCode code = ::XKeysymToKeycode(Connection, XK_Return);
    ::XTestFakeKeyEvent(Connection, code, True, CurrentTime);
    ::XTestFakeKeyEvent(Connection, code, False, CurrentTime);
    ::XSync(Connection, False);
}

}  // namespace e2e
