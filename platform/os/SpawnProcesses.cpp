#include "SpawnProcesses.h"

#include "Paths.h"
#include "UiThread.h"

#include <QDesktopServices>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace platform {

namespace {

class SpawnAttributes {
public:
    SpawnAttributes()
    {
        posix_spawnattr_init(&Attributes);
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        // The child starts clean: its own session (a closing terminal or Ctrl+C aimed at us does
        // not reach it), no blocked signals and no ignored ones inherited from our threads.
        posix_spawnattr_setsigmask(&Attributes, &none);
        posix_spawnattr_setsigdefault(&Attributes, &all);
        posix_spawnattr_setflags(&Attributes,
                                 POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&Attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    const posix_spawnattr_t* Get() const { return &Attributes; }

private:
    posix_spawnattr_t Attributes;
};

void Reap(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::optional<pid_t> StartDetached(const std::filesystem::path& program)
{
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    SpawnAttributes attributes;
    pid_t child = 0;
    // glibc's posix_spawn reports a failed exec (missing file, no execute right) as its result.
    if (posix_spawn(&child, path.c_str(), nullptr, attributes.Get(), argv, environ) != 0)
        return std::nullopt;
    // A reaper that waits for exactly this child: unlike ignoring SIGCHLD it leaves every other
    // child of the process (Qt's, a library's) to its own owner, and unlike a double fork it
    // forks nothing of this multi-threaded process.
    std::thread(Reap, child).detach();
    return child;
}

bool SpawnProcesses::StartProgram(const std::string& systemName)
{
    return StartDetached(ResolveProgram(systemName)).has_value();
}

bool SpawnProcesses::OpenUrl(const std::string& url)
{
    QUrl target(QString::fromStdString(url), QUrl::StrictMode);
    if (!target.isValid() || target.scheme().isEmpty())
        return false;
    return OnUiThread([&target] { return QDesktopServices::openUrl(target); });
}

}  // namespace platform
