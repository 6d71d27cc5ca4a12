/*
 * WriteTargetOf walks symbolic links hop by hop to find the path a write should land on, refusing
 * links not owned by the effective user. ReplaceFileContent writes a sibling temporary file, syncs
 * it, renames it over the target and then syncs the folder. ReportOnce keeps the texts it has
 * printed in a static set under a mutex, so any thread may call it.
 */
#include "SafeFileWrite.h"

#include "FileDescriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <errno.h>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace platform {

namespace {

// As the kernel counts: more links than this on one path is a loop.
constexpr int MaxLinkHops = 40;

// Loops because write may store only part of the data; EINTR retries, and a zero result ends with
// false instead of looping forever.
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

void SyncFolder(const fs::path& folder)
{
    // An empty parent (a bare file name) means the current directory.
    FileDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Valid())
        ::fsync(fd.Get());
}

}  // namespace

std::optional<fs::path> WriteTargetOf(const fs::path& file, std::string& refusal)
{
    const uid_t self = ::geteuid();
    fs::path current = file;
    // The loop runs hop 0 through MaxLinkHops: a chain of 40 links ending in a file is followed,
    // and one more link gives the loop refusal.
    for (int hop = 0; hop <= MaxLinkHops; ++hop) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0) {
            if (hop == 0)
                return file;  // nothing there yet: the write creates it
            refusal = file.string() + " is a symbolic link to " + current.string() +
                      ", which does not exist";
            return std::nullopt;
        }
        if (!S_ISLNK(status.st_mode)) {
            if (hop == 0)
                return file;
            if (status.st_uid != self) {
                refusal = file.string() + " is a symbolic link to " + current.string() +
                          ", which belongs to another user";
                return std::nullopt;
            }
            return current;
        }
        if (self == 0) {
            refusal = file.string() + " is a symbolic link and the program runs as root";
            return std::nullopt;
        }
        if (status.st_uid != self) {
            refusal = file.string() + " is a symbolic link that belongs to another user";
            return std::nullopt;
        }
        std::error_code error;
        fs::path next = fs::read_symlink(current, error);
        if (error) {
            refusal = file.string() + " is a symbolic link that cannot be read";
            return std::nullopt;
        }
        // A relative link target resolves against the link's own folder: /a/b pointing to c
        // becomes /a/c.
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    refusal = file.string() + " is a loop of symbolic links";
    return std::nullopt;
}

bool MayReplace(const fs::path& file, const struct stat& status)
{
    // The mode bits are checked first because faccessat's W_OK succeeds for root even on a 0444
    // file; AT_EACCESS tests with the effective ids, as the write itself will.
    return (status.st_mode & 0222) != 0 && ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0;
}

fs::path TemporaryNameOf(const fs::path& target)
{
    fs::path temporary = target;
    temporary += ".tmp";
    return temporary;
}

bool ReplaceFileContent(const fs::path& target, std::string_view content, const struct stat* old)
{
    const fs::path temporary = TemporaryNameOf(target);
    // A leftover of a killed writer; O_EXCL below never writes through whatever is there.
    ::unlink(temporary.c_str());
    // 0666 is filtered by the umask; when there is an old file, fchmod below gives the temporary
    // its mode instead.
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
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
    // Close runs even after an earlier failure, and its own error also counts.
    ok = fd.Close() && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    // Rename is the only step that touches target, so any failure leaves it as it was once the
    // temporary is removed.
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Flushing the folder makes the rename itself durable.
    SyncFolder(target.parent_path());
    return true;
}

void ReportOnce(const std::string& text)
{
    static std::mutex mutex;
    static std::set<std::string> reported;
    std::lock_guard lock(mutex);
    // insert reports whether the text is new, so each distinct text is printed once.
    if (reported.insert(text).second)
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
}

}  // namespace platform
