#include "SettingsFile.h"
#include "platform/os/FileDescriptor.h"
#include "platform/os/SafeFileWrite.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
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

// Lock files whose last wait ran out. Until one of them is taken again, accesses do not wait for
// it a second time: a held lock costs a window one wait, not one per value it reads.
class StuckLocks {
public:
    static StuckLocks& Instance()
    {
        static StuckLocks locks;
        return locks;
    }
    bool Contains(const std::string& path)
    {
        std::lock_guard guard(mutex_);
        return paths_.contains(path);
    }
    void Add(const std::string& path)
    {
        std::lock_guard guard(mutex_);
        paths_.insert(path);
    }
    void Remove(const std::string& path)
    {
        std::lock_guard guard(mutex_);
        paths_.erase(path);
    }

private:
    std::mutex mutex_;
    std::set<std::string> paths_;
};

// A blocking flock on a thread of its own, so the caller can stop waiting while the kernel keeps
// its place in the queue (polling would let a busy writer starve the caller). A lock taken after
// the caller gave up is dropped again at once.
struct LockWaiter {
    platform::FileDescriptor Fd;
    std::atomic<int> State{0};  // 0 waiting, 1 taken, 2 given up, 3 failed
};

enum class LockResult { Held, Busy, Failed };

// What changes whenever a writer replaces the file.
struct FileStamp {
    ino_t Inode = 0;
    long long Seconds = 0, Nanoseconds = 0;
    off_t Size = -1;
    bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const fs::path& file)
{
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        return {};
    return {status.st_ino, status.st_mtim.tv_sec, status.st_mtim.tv_nsec, status.st_size};
}

// Waits for the lock of `file` for kSettingsLockWait, counted afresh whenever the file changes:
// a holder that keeps writing (another utility under heavy disk load) is not taken for one that
// sits on the lock.
LockResult WaitForLock(int fd, int operation, const std::string& path, const fs::path& file,
                       platform::Clock& clock, std::chrono::milliseconds limit)
{
    auto waiter = std::make_shared<LockWaiter>();
    waiter->Fd = platform::FileDescriptor(::dup(fd));
    if (!waiter->Fd.Valid())
        return LockResult::Failed;
    try {
        std::thread([waiter, operation, path] {
            int taken = RetryOnInterrupt([&] { return ::flock(waiter->Fd.Get(), operation); });
            int expected = 0;
            if (waiter->State.compare_exchange_strong(expected, taken == 0 ? 1 : 3))
                return;
            // Taken after the caller gave up: let go at once, then let accesses wait again.
            waiter->Fd.Close();
            if (taken == 0)
                StuckLocks::Instance().Remove(path);
        }).detach();
    } catch (const std::system_error&) {
        return LockResult::Failed;
    }
    auto deadline = clock.Now() + limit;
    FileStamp seen = StampOf(file);
    for (;;) {
        int state = waiter->State.load();
        if (state == 1)
            return LockResult::Held;  // the lock belongs to the open file, shared with `fd`
        if (state == 3)
            return LockResult::Failed;
        if (FileStamp now = StampOf(file); now != seen) {
            seen = now;
            deadline = clock.Now() + limit;
        }
        if (clock.Now() >= deadline) {
            int expected = 0;
            if (waiter->State.compare_exchange_strong(expected, 2))
                return LockResult::Busy;
            continue;  // taken or failed meanwhile
        }
        clock.Sleep(std::chrono::milliseconds(1));
    }
}

platform::Clock& ClockOrSystem(platform::Clock* clock)
{
    static platform::SystemClock system;
    return clock != nullptr ? *clock : system;
}

// flock on a file of its own: held per open file, so threads of one program exclude each other as
// well as other programs do.
class SettingsLock {
public:
    SettingsLock(const fs::path& file, int operation, const SettingsLockWait& wait)
        : path_(SettingsLockPath(file).string()), fd_(OpenLockFile(path_)), limit_(wait.Limit)
    {
        if (!fd_.Valid()) {
            result_ = LockResult::Failed;
            return;
        }
        if (RetryOnInterrupt([&] { return ::flock(fd_.Get(), operation | LOCK_NB); }) == 0) {
            StuckLocks::Instance().Remove(path_);
            result_ = LockResult::Held;
        } else if (errno != EWOULDBLOCK) {
            result_ = LockResult::Failed;
        } else if (StuckLocks::Instance().Contains(path_)) {
            result_ = LockResult::Busy;
        } else {
            result_ = WaitForLock(fd_.Get(), operation, path_, file, ClockOrSystem(wait.Clock), wait.Limit);
            if (result_ == LockResult::Busy)
                StuckLocks::Instance().Add(path_);
        }
    }
    bool Held() const { return result_ == LockResult::Held; }
    bool Busy() const { return result_ == LockResult::Busy; }
    const std::string& Path() const { return path_; }
    std::chrono::milliseconds Limit() const { return limit_; }

private:
    // Readable and writable by the owner only: anyone who can open the lock file can hold it.
    static int OpenLockFile(const std::string& path)
    {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        struct stat status {};
        if (fd >= 0 && ::fstat(fd, &status) == 0 && status.st_uid == ::geteuid() &&
            (status.st_mode & 077) != 0)
            ::fchmod(fd, 0600);  // made open to others by an older version
        if (fd < 0)  // a lock file made by another user can still be locked through a read handle
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        return fd;
    }

    std::string path_;
    platform::FileDescriptor fd_;
    std::chrono::milliseconds limit_;
    LockResult result_ = LockResult::Failed;
};

void ReportBusy(const SettingsLock& lock, const char* what)
{
    platform::ReportOnce(lock.Path() + " stayed locked by another program for more than " +
                         std::to_string(lock.Limit().count()) + " ms: settings were " + what);
}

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

}  // namespace

fs::path SettingsLockPath(const fs::path& file)
{
    fs::path lock = file;
    lock += ".lock";
    return lock;
}

namespace {

// The file's bytes, or in `failure` why a file that exists could not be read.
std::optional<std::string> ReadWithReason(const fs::path& file, const SettingsLockWait& wait,
                                          std::string& failure)
{
    // A link that is not ours to write is read as it is, without the lock beside its target:
    // replacement by rename never shows a reader a torn file, and no lock file is made there.
    std::string refusal;
    std::optional<fs::path> target = platform::WriteTargetOf(file, refusal);
    std::optional<SettingsLock> lock;
    if (target) {
        lock.emplace(*target, LOCK_SH, wait);
        // Reading goes on without the lock when none can be had (a read-only folder without a
        // lock file): such a folder has no writer either. A lock held too long reads as an
        // unreadable file.
        if (lock->Busy()) {
            ReportBusy(*lock, "not read");
            failure = lock->Path() + " stayed locked by another program for more than " +
                      std::to_string(lock->Limit().count()) + " ms";
            return std::nullopt;
        }
    }
    int error = 0;
    std::optional<OpenedFile> opened = OpenRegular(target.value_or(file), error);
    if (!opened) {
        if (error != 0 && error != ENOENT && error != ENOTDIR)
            failure = std::strerror(error);
        else if (error == 0)
            failure = "not a regular file";
        return std::nullopt;
    }
    std::optional<std::string> content = ReadFd(opened->Fd.Get(), kMaxSettingsFileSize);
    if (!content)
        failure = std::strerror(errno);
    if (content && content->size() > kMaxSettingsFileSize)
        content->resize(kMaxSettingsFileSize);
    return content;
}

}  // namespace

std::optional<std::string> ReadSettingsFile(const fs::path& file, const SettingsLockWait& wait)
{
    std::string ignored;
    return ReadWithReason(file, wait, ignored);
}

std::optional<std::string> SettingsReadFailure(const fs::path& file, const SettingsLockWait& wait)
{
    std::string failure;
    ReadWithReason(file, wait, failure);
    if (failure.empty())
        return std::nullopt;
    return failure;
}

std::optional<std::string> ReadInstalledSettingsFile(const fs::path& file)
{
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
                         const std::function<std::optional<std::string>(const std::string&)>& edit,
                         const SettingsLockWait& wait)
{
    std::string refusal;
    std::optional<fs::path> target = platform::WriteTargetOf(file, refusal);
    if (!target) {
        platform::ReportOnce(refusal + "; the settings are not written through it");
        return false;
    }
    // The lock of the file actually written: a writer through a link and one naming the file
    // directly must exclude each other.
    SettingsLock lock(*target, LOCK_EX, wait);
    if (lock.Busy())
        ReportBusy(lock, "not written");
    if (!lock.Held())
        return false;
    int error = 0;
    std::optional<OpenedFile> opened = OpenRegular(*target, error);
    if (!opened && error != ENOENT)
        return false;  // there, but not a regular file we can read
    std::string content;
    if (opened) {
        std::optional<std::string> read = ReadFd(opened->Fd.Get(), kMaxSettingsFileSize);
        if (!read || read->size() > kMaxSettingsFileSize || !platform::MayReplace(*target, opened->Status))
            return false;
        content = std::move(*read);
    }
    std::optional<std::string> replaced = edit(content);
    if (!replaced)
        return false;
    if (opened && *replaced == content)
        return true;
    return platform::ReplaceFileContent(*target, *replaced, opened ? &opened->Status : nullptr);
}

}  // namespace common
