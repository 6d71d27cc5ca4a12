#include "BusLock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace monitor {

std::filesystem::path BusLockPath()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        return std::filesystem::path(runtime) / "gravik-i2c.lock";
    return "/tmp/gravik-i2c-" + std::to_string(::getuid()) + ".lock";
}

BusLock::BusLock(const std::filesystem::path& path)
{
    // O_NOFOLLOW: in a shared folder like /tmp a planted link must not make us open another file.
    Fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (Fd < 0)
        return;
    struct stat st{};
    if (::fstat(Fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(Fd);
        Fd = -1;
        return;
    }
    while (::flock(Fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

BusLock::~BusLock()
{
    if (Fd >= 0)
        ::close(Fd);  // closing the descriptor releases the lock
}

}  // namespace monitor
