/*
 * Manages the running-marker file by its path alone. Present asks lstat, so a dangling link or an
 * unreadable file still counts as there. Create makes a private folder when needed and writes this
 * process's id. Remove unlinks the file. Failures go to ReportOnce, never to the caller.
 */
#include "RunningMarker.h"

#include "FileDescriptor.h"
#include "SafeFileWrite.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool RunningMarker::Present() const
{
    struct stat status {};
    return ::lstat(Path.c_str(), &status) == 0;
}

void RunningMarker::Create() const
{
    std::error_code error;
    const std::filesystem::path folder = Path.parent_path();
    if (!std::filesystem::is_directory(folder, error)) {
        std::filesystem::create_directories(folder, error);
        if (!error)
            ::chmod(folder.c_str(), 0700);
    }
    // Never through a link: the marker is only ever our own small file.
    FileDescriptor fd(::open(Path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
        ReportOnce("cannot make the running marker " + Path.string() + ": " + std::strerror(errno));
        return;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Truncating first drops a longer id left by an earlier run: "12345\n" overwritten by "987\n"
    // would otherwise leave "987\n5\n".
    if (::ftruncate(fd.Get(), 0) != 0 || ::write(fd.Get(), pid.data(), pid.size()) < 0)
        ReportOnce("cannot write the running marker " + Path.string() + ": " + std::strerror(errno));
}

void RunningMarker::Remove() const
{
    // A marker that is already gone counts as removed, so a repeated Remove stays silent.
    if (::unlink(Path.c_str()) != 0 && errno != ENOENT)
        ReportOnce("cannot remove the running marker " + Path.string() + ": " + std::strerror(errno));
}

}  // namespace platform
