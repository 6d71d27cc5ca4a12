#include "doubles/OtherUser.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
constexpr uid_t Nobody = 65534;
}

uid_t UnprivilegedUid() { return ::geteuid() == 0 ? Nobody : ::geteuid(); }
gid_t UnprivilegedGid() { return ::geteuid() == 0 ? Nobody : ::getegid(); }

void GiveToUnprivileged(const fs::path& path)
{
    if (::geteuid() != 0)
        return;
    (void)::lchown(path.c_str(), Nobody, Nobody);
    if (fs::is_directory(fs::symlink_status(path)))
        for (const auto& entry : fs::recursive_directory_iterator(path))
            (void)::lchown(entry.path().c_str(), Nobody, Nobody);
}

pid_t StartUnprivileged(const std::function<int()>& work)
{
    pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0))
            ::_exit(125);
        ::_exit(work());
    }
    return child;
}

int WaitUnprivileged(pid_t child)
{
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int RunUnprivileged(const std::function<int()>& work)
{
    return WaitUnprivileged(StartUnprivileged(work));
}
