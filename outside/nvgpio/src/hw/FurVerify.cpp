#include "FurVerify.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace nvgpio::hw {

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

std::string LastLine(const std::string& output)
{
    std::string text = output;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    auto start = text.rfind('\n');
    return start == std::string::npos ? text : text.substr(start + 1);
}

}  // namespace

Verdict RunFurVerify(const std::string& fur, int seconds, int timeoutMs)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {false, "no pipe for the renderer"};
    std::vector<std::string> arguments{fur, "--verify", std::to_string(seconds)};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t child = -1;
    const int error = ::posix_spawn(&child, fur.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (error != 0) {
        ::close(out[0]);
        return {false, "the renderer cannot be started: " + fur};
    }
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string output;
    bool open = true, ended = false;
    while (!ended && MsLeft(deadline) > 0) {
        pollfd waits[2] = {{open ? out[0] : -1, POLLIN, 0}, {pidfd, POLLIN, 0}};
        const int ready = ::poll(waits, 2, pidfd < 0 ? std::min(MsLeft(deadline), 50) : MsLeft(deadline));
        if (ready < 0 && errno != EINTR) break;
        if (open && (waits[0].revents & (POLLIN | POLLHUP))) {
            char chunk[512];
            const ssize_t n = ::read(out[0], chunk, sizeof chunk);
            if (n > 0 && output.size() < 65536) output.append(chunk, static_cast<std::size_t>(n));
            if (n == 0) open = false;
        }
        int status = 0;
        if (!open || pidfd < 0 || (waits[1].revents & POLLIN)) {
            if (::waitpid(child, &status, WNOHANG) == child) {
                ended = true;
                // What the renderer wrote last may still wait in the pipe.
                ::fcntl(out[0], F_SETFL, O_NONBLOCK);
                char chunk[512];
                for (ssize_t n; open && (n = ::read(out[0], chunk, sizeof chunk)) > 0 && output.size() < 65536;)
                    output.append(chunk, static_cast<std::size_t>(n));
                if (pidfd >= 0) ::close(pidfd);
                ::close(out[0]);
                const std::string last = LastLine(output);
                const bool pass = WIFEXITED(status) && WEXITSTATUS(status) == 0 && last.starts_with("verdict=pass");
                return {pass, last.empty() ? "the renderer gave no verdict" : last};
            }
        }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    if (pidfd >= 0) ::close(pidfd);
    ::close(out[0]);
    return {false, "the renderer did not finish in time"};
}

}  // namespace nvgpio::hw
