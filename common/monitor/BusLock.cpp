#include "BusLock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace monitor {

namespace {

// Whether the process holding the flock lock on `fd`'s file is stopped (SIGSTOP, Ctrl-Z), from
// /proc/locks and the holder's /proc/<pid>/stat. False when that cannot be told.
bool HolderStopped(int fd)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return false;
    char file[64];
    std::snprintf(file, sizeof file, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        // "1: FLOCK  ADVISORY  WRITE 4242 fe:00:1234 0 EOF"; waiters show "->" and are skipped.
        if (line.find(file) == std::string::npos || line.find("FLOCK") == std::string::npos ||
            line.find("->") != std::string::npos)
            continue;
        std::istringstream fields(line);
        std::string id, kind, mode, access;
        long pid = 0;
        if (!(fields >> id >> kind >> mode >> access >> pid) || pid <= 0)
            return false;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        const auto name = text.rfind(')');
        return name != std::string::npos && name + 2 < text.size() &&
               (text[name + 2] == 'T' || text[name + 2] == 't');
    }
    return false;
}

}  // namespace

std::filesystem::path BusLockPath()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        return std::filesystem::path(runtime) / "gravik-i2c.lock";
    return "/tmp/gravik-i2c-" + std::to_string(::getuid()) + ".lock";
}

BusLock::BusLock(BusWait wait, const std::filesystem::path& path)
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
    // flock cannot time out or be woken, so the lock is tried in short pauses that a stop ends.
    static platform::SystemClock steady;
    const platform::Clock& clock = wait.Clock ? *wait.Clock : steady;
    const std::chrono::nanoseconds deadline = clock.Now() + wait.Limit;
    std::chrono::milliseconds pause{1};
    while (::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            ::close(Fd);  // no locks on this file system: unguarded, as above
            Fd = -1;
            return;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.Now());
        if (left <= std::chrono::milliseconds::zero() || HolderStopped(Fd) ||
            !steady.WaitFor(std::min(pause, left), wait.Stop)) {
            ::close(Fd);
            Fd = -1;
            GivenUp = true;
            return;
        }
        pause = std::min(pause * 2, std::chrono::milliseconds(5));
    }
}

BusLock::~BusLock()
{
    if (Fd >= 0)
        ::close(Fd);  // closing the descriptor releases the lock
}

}  // namespace monitor
