#include "SettingsFile.h"
#include "platform/os/FileDescriptor.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace common {

namespace {

int RetryOnInterrupt(const std::function<int()>& call)
{
    int result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// flock on a file of its own: held per open file, so threads of one program exclude each other as
// well as other programs do.
class SettingsLock {
public:
    SettingsLock(const fs::path& file, int operation)
        : fd_(OpenLockFile(SettingsLockPath(file)))
    {
        held_ = fd_.Valid() &&
                RetryOnInterrupt([&] { return ::flock(fd_.Get(), operation); }) == 0;
    }
    bool Held() const { return held_; }

private:
    static int OpenLockFile(const fs::path& path)
    {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0)  // a lock file made by another user can still be locked through a read handle
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        return fd;
    }

    platform::FileDescriptor fd_;
    bool held_ = false;
};

// Reads at most limit + 1 bytes, so the caller can tell a file over the limit.
std::optional<std::string> ReadFd(int fd, std::size_t limit)
{
    std::string content;
    char buffer[65536];
    while (content.size() <= limit) {
        std::size_t want = std::min(sizeof buffer, limit + 1 - content.size());
        ssize_t got = ::read(fd, buffer, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

struct OpenedFile {
    platform::FileDescriptor Fd;
    struct stat Status {};
};

// Opens without blocking (a FIFO under the settings name must not hang the program) and accepts
// regular files only.
std::optional<OpenedFile> OpenRegular(const fs::path& file, int& error)
{
    OpenedFile opened;
    opened.Fd = platform::FileDescriptor(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    error = opened.Fd.Valid() ? 0 : errno;
    if (!opened.Fd.Valid() || ::fstat(opened.Fd.Get(), &opened.Status) != 0 ||
        !S_ISREG(opened.Status.st_mode))
        return std::nullopt;
    return opened;
}

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// A fresh name beside `target`; O_EXCL makes a clash with a leftover of a crashed writer harmless.
platform::FileDescriptor CreateTemporary(const fs::path& target, fs::path& temporary)
{
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = target;
        temporary += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++) + "." +
                     std::to_string(random());
        platform::FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.Valid() || errno != EEXIST)
            return fd;
    }
    return platform::FileDescriptor();
}

bool IsWritable(const fs::path& file, const struct stat& status)
{
    // The write bits count even for the superuser: a read-only settings file stays unchanged.
    return (status.st_mode & 0222) != 0 && ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0;
}

void SyncFolder(const fs::path& folder)
{
    platform::FileDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Valid())
        ::fsync(fd.Get());
}

bool PutInPlace(const fs::path& target, std::string_view content, const struct stat* old)
{
    fs::path temporary;
    platform::FileDescriptor fd = CreateTemporary(target, temporary);
    if (!fd.Valid())
        return false;
    bool ok = true;
    if (old != nullptr) {
        ok = ::fchmod(fd.Get(), old->st_mode & 07777) == 0;
        // Best effort: only the superuser can give the file back to its owner.
        if (ok && (old->st_uid != ::geteuid() || old->st_gid != ::getegid()) &&
            ::fchown(fd.Get(), old->st_uid, old->st_gid) != 0) {
        }
    }
    ok = ok && WriteAll(fd.Get(), content) && ::fsync(fd.Get()) == 0;
    ok = fd.Close() && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    SyncFolder(target.parent_path());
    return true;
}

}  // namespace

fs::path SettingsLockPath(const fs::path& file)
{
    fs::path lock = file;
    lock += ".lock";
    return lock;
}

std::optional<std::string> ReadSettingsFile(const fs::path& file)
{
    // Reading goes on without the lock when none can be had (a read-only folder without a lock
    // file): such a folder has no writer either.
    SettingsLock lock(file, LOCK_SH);
    int error = 0;
    std::optional<OpenedFile> opened = OpenRegular(file, error);
    if (!opened)
        return std::nullopt;
    std::optional<std::string> content = ReadFd(opened->Fd.Get(), kMaxSettingsFileSize);
    if (content && content->size() > kMaxSettingsFileSize)
        content->resize(kMaxSettingsFileSize);
    return content;
}

bool ReplaceSettingsFile(const fs::path& file,
                         const std::function<std::optional<std::string>(const std::string&)>& edit)
{
    SettingsLock lock(file, LOCK_EX);
    if (!lock.Held())
        return false;
    int error = 0;
    std::optional<OpenedFile> opened = OpenRegular(file, error);
    if (!opened && error != ENOENT)
        return false;  // there, but not a regular file we can read
    std::string content;
    fs::path target = file;
    if (opened) {
        std::optional<std::string> read = ReadFd(opened->Fd.Get(), kMaxSettingsFileSize);
        if (!read || read->size() > kMaxSettingsFileSize || !IsWritable(file, opened->Status))
            return false;
        content = std::move(*read);
        std::error_code ignored;
        fs::path resolved = fs::canonical(file, ignored);  // a link keeps pointing at the file
        if (!resolved.empty())
            target = resolved;
    }
    std::optional<std::string> replaced = edit(content);
    if (!replaced)
        return false;
    if (opened && *replaced == content)
        return true;
    return PutInPlace(target, *replaced, opened ? &opened->Status : nullptr);
}

}  // namespace common
