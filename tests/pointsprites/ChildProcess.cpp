#include "ChildProcess.h"

#include <csignal>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_x {

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::filesystem::path& workingDir)
{
    // The child starts in `workingDir`: change there around the spawn (tests are single-threaded
    // while they spawn), as the clock utility's children find their files relative to it.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(workingDir);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    const int error = posix_spawn(&Pid, path.c_str(), nullptr, nullptr, argv, environ);
    std::filesystem::current_path(previous);
    if (error != 0)
        throw std::runtime_error("cannot start " + path);
}

ChildProcess::~ChildProcess()
{
    if (Running()) {
        kill(Pid, SIGKILL);
        int status = 0;
        waitpid(Pid, &status, 0);
    }
}

bool ChildProcess::Running()
{
    if (Status)
        return false;
    int status = 0;
    if (waitpid(Pid, &status, WNOHANG) != Pid)
        return true;
    Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
}

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds limit)
{
    Eventually([this] { return !Running(); }, limit);
    return Status;
}

}  // namespace testing_x
