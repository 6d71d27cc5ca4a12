#include "StateFile.h"
#include "FileIo.h"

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

enum class Durability { Synced, MayBeLost };

// Written beside the state and renamed over it, so a crash never leaves a torn state.
bool ReplaceFile(const std::string& path, const std::string& text, Durability durability)
{
    const bool synced = durability == Durability::Synced;
    std::string temporary = path + ".tmp";
    // Created afresh: a file or link left at that name is never written through.
    ::unlink(temporary.c_str());
    {
        // On disk before the rename: a crash right after it must not leave an empty state.
        FileDescriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.Get() < 0 || !WriteAll(out.Get(), text) || (synced && ::fsync(out.Get()) != 0)) {
            ::unlink(temporary.c_str());
            return false;
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    if (!synced) return true;
    std::string folder = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/') + 1);
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.Get() >= 0) ::fsync(directory.Get());
    return true;
}

// The state file's text: empty when there is none yet; nothing when something other than a
// regular file is there (a FIFO would block every call while the lock is held) or it cannot be read.
std::optional<std::string> ReadStateText(const std::string& path, std::string& problem)
{
    FileDescriptor in(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (in.Get() < 0) {
        if (errno == ENOENT) return std::string();
        problem = "it cannot be opened";
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(in.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        problem = "it is not a regular file";
        return std::nullopt;
    }
    auto text = ReadAll(in.Get());
    if (!text) problem = "it cannot be read";
    return text;
}

std::optional<int64_t> FixedNowMs()
{
    const char* fixed = std::getenv("NVGPIO_NOW_MS");
    if (fixed == nullptr) return std::nullopt;
    auto value = ParseInt(fixed);
    if (value && *value >= 0 && *value <= kLatestMs) return *value;
    SayOnce(std::string("nvgpio: NVGPIO_NOW_MS=") + fixed + " is not a whole number from 0 to " +
            std::to_string(kLatestMs) + "; the system clock is used");
    return std::nullopt;
}

// Whether a call changed nothing but the point the temperature model ran to (most calls are
// reads). The model stores that point at every call, so a reading once shown is never undone.
bool OnlyWarmedOrCooled(const BoardState& stored, const BoardState& now, const std::string& storedText)
{
    if (storedText.empty()) return false;
    BoardState sameTime = now;
    sameTime.TemperatureC = stored.TemperatureC;
    sameTime.TemperatureAtMs = stored.TemperatureAtMs;
    return WriteState(sameTime).Format() == storedText;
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
    if (auto fixed = FixedNowMs()) return *fixed;
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t NowUs()
{
    if (auto fixed = FixedNowMs()) return *fixed * 1000;
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

bool WithState(const std::string& path, const BoardDescription& board,
               const std::function<void(BoardState&)>& change,
               const std::function<void()>& committed, StateAccess access)
{
    std::string ignored;
    std::string& problem = access.Problem != nullptr ? *access.Problem : ignored;
    if (path.empty() || !MakeParents(path)) {
        problem = "its folder cannot be made";
        return false;
    }
    std::string lockPath = path + ".lock";
    FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.Get() < 0) {
        problem = "its lock file " + lockPath + " cannot be opened";
        return false;
    }
    while (::flock(lock.Get(), LOCK_EX) != 0)
        if (errno != EINTR) return false;

    int64_t now = NowMs();
    // Starting afresh reads nothing, so it also replaces whatever unusable thing is there.
    std::optional<std::string> text = access.StartFresh ? std::string() : ReadStateText(path, problem);
    if (!text) return false;
    BoardState state;
    if (text->empty()) {
        state = FreshState(board, now);
    } else {
        std::vector<std::string> problems;
        state = ReadState(Ini::Parse(*text), board, now, problems);
        if (!problems.empty()) {
            problem = problems.front();
            return false;
        }
    }
    const BoardState stored = state;
    const std::string before = text->empty() ? std::string() : WriteState(stored).Format();
    AdvanceTemperature(board, state, now);
    change(state);
    const std::string after = WriteState(state).Format();
    if (after != before) {
        // The temperature point alone is not worth two fsyncs per read. A crash may lose it; ext4,
        // xfs and btrfs flush a file renamed over another, so the clocks, codes and fan stay, and
        // elsewhere the worst is an empty state: a board back at its defaults, as after a power cut.
        const Durability durability =
            OnlyWarmedOrCooled(stored, state, before) ? Durability::MayBeLost : Durability::Synced;
        if (!ReplaceFile(path, after, durability)) {
            problem = "it cannot be written";
            return false;
        }
    }
    if (committed) committed();
    return true;
}

}  // namespace nvgpio::board
