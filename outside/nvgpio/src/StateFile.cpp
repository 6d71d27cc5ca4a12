#include "StateFile.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nvgpio::board {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : Fd(fd) {}
    ~FileDescriptor() { if (Fd >= 0) ::close(Fd); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return Fd; }

private:
    int Fd;
};

bool MakeParents(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return {};
}

std::optional<std::string> ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

bool WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t put = ::write(fd, text.data(), text.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// Written beside the state and renamed over it, so a crash never leaves a torn state.
bool ReplaceFile(const std::string& path, const std::string& text)
{
    std::string temporary = path + ".tmp";
    // Created afresh: a file or link left at that name is never written through.
    ::unlink(temporary.c_str());
    {
        FileDescriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.Get() < 0 || !WriteAll(out.Get(), text)) {
            ::unlink(temporary.c_str());
            return false;
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string StatePath()
{
    if (const char* named = std::getenv("NVGPIO_STATE"); named != nullptr && *named != '\0')
        return named;
    // Relative XDG folders are invalid by the base-directory rules and are ignored.
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && *xdg == '/')
        return std::string(xdg) + "/nvgpio/state.ini";
    std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.local/state/nvgpio/state.ini";
}

int64_t NowMs()
{
    if (const char* fixed = std::getenv("NVGPIO_NOW_MS"); fixed != nullptr)
        if (auto value = ParseInt(fixed)) return *value;
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t NowUs()
{
    if (const char* fixed = std::getenv("NVGPIO_NOW_MS"); fixed != nullptr)
        if (auto value = ParseInt(fixed)) return *value * 1000;
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

bool WithState(const std::string& path, const BoardDescription& board,
               const std::function<void(BoardState&)>& change,
               const std::function<void()>& committed)
{
    if (path.empty() || !MakeParents(path)) return false;
    std::string lockPath = path + ".lock";
    FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.Get() < 0) return false;
    while (::flock(lock.Get(), LOCK_EX) != 0)
        if (errno != EINTR) return false;

    int64_t now = NowMs();
    std::optional<std::string> text;
    {
        FileDescriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (in.Get() >= 0)
            text = ReadAll(in.Get());
        else if (errno != ENOENT)
            return false;
        else
            text = std::string();
    }
    if (!text) return false;
    BoardState state = text->empty() ? FreshState(board, now) : ReadState(Ini::Parse(*text), board, now);
    std::string before = text->empty() ? std::string() : WriteState(state).Format();
    // The temperature reached is stored too, so a clock that later goes back resumes from here.
    AdvanceTemperature(board, state, now);
    change(state);
    std::string after = WriteState(state).Format();
    if (after != before && !ReplaceFile(path, after)) return false;
    if (committed) committed();
    return true;
}

}  // namespace nvgpio::board
