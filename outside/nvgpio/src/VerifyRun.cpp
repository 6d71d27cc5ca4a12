#include "VerifyRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace nvgpio {

namespace {

using SteadyClock = std::chrono::steady_clock;

class Fd {
public:
    explicit Fd(int fd = -1) : Value(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return Value; }
    void Close()
    {
        if (Value >= 0)
            ::close(Value);
        Value = -1;
    }

private:
    int Value;
};

// The child and the pipes that talk to it; the child is killed and reaped whatever happens.
class VerifyChild {
public:
    ~VerifyChild() { Kill(); }

    bool Start(const std::string& furPath, int seconds, bool awaitTrial, std::string* reason)
    {
        int output[2], input[2];
        if (::pipe2(output, O_CLOEXEC) != 0) {
            *reason = "no pipe for the renderer's output";
            return false;
        }
        Output = std::make_unique<Fd>(output[0]);
        Fd childOutput(output[1]);
        // A socket rather than a pipe for the renderer's input: a write to a child that has gone
        // must answer an error, not kill this process with SIGPIPE.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
            *reason = "no socket for the renderer's input";
            return false;
        }
        Input = std::make_unique<Fd>(input[0]);
        Fd childInput(input[1]);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, childInput.Get(), STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, childOutput.Get(), STDOUT_FILENO);
        const std::string secondsText = std::to_string(seconds);
        std::vector<char*> argv{const_cast<char*>(furPath.c_str()), const_cast<char*>("--verify"),
                                const_cast<char*>(secondsText.c_str())};
        if (awaitTrial)
            argv.push_back(const_cast<char*>("--await-trial"));
        argv.push_back(nullptr);
        // posix_spawn, not posix_spawnp: the path is used as given, never looked up.
        const int error = ::posix_spawn(&Pid, furPath.c_str(), &actions, nullptr, argv.data(),
                                        environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            Pid = -1;
            *reason = "cannot start " + furPath + ": " + std::strerror(error);
            return false;
        }
        return true;
    }

    // The next line of the child's output; false at the end of its output or at the deadline.
    bool ReadLine(SteadyClock::time_point deadline, std::string* line, bool* timedOut)
    {
        *timedOut = false;
        for (;;) {
            if (auto end = Buffered.find('\n'); end != std::string::npos) {
                *line = Buffered.substr(0, end);
                Buffered.erase(0, end + 1);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - SteadyClock::now());
            if (left.count() <= 0) {
                *timedOut = true;
                return false;
            }
            pollfd watched{Output->Get(), POLLIN, 0};
            const int ready = ::poll(&watched, 1, int(std::min<long long>(left.count(), 1 << 30)));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                continue;
            char chunk[256];
            const ssize_t got = ::read(Output->Get(), chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            // A verdict is one short line; a child that floods its output is not trusted.
            if (Buffered.size() + std::size_t(got) > 4096)
                return false;
            Buffered.append(chunk, std::size_t(got));
        }
    }

    bool Send(const std::string& text)
    {
        return ::send(Input->Get(), text.data(), text.size(), MSG_NOSIGNAL) ==
               ssize_t(text.size());
    }

    // The child's exit code once its output has ended, waiting at most until the deadline.
    std::optional<int> ExitCode(SteadyClock::time_point deadline)
    {
        while (Pid > 0) {
            int status = 0;
            const pid_t done = ::waitpid(Pid, &status, WNOHANG);
            if (done == Pid) {
                Pid = -1;
                return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
            }
            if (done < 0 && errno != EINTR)
                break;
            if (SteadyClock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }

    void Kill()
    {
        if (Pid <= 0)
            return;
        ::kill(Pid, SIGKILL);
        // A process stuck in the driver dies only when the driver lets it go; that must not
        // hold up the caller, so the last wait moves to a thread of its own.
        const pid_t pid = std::exchange(Pid, -1);
        int status = 0;
        for (int tries = 0; tries < 200; ++tries) {
            if (::waitpid(pid, &status, WNOHANG) != 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::thread([pid] {
            int ignored = 0;
            while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }

private:
    pid_t Pid = -1;
    std::unique_ptr<Fd> Output, Input;
    std::string Buffered;
};

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The count after "frames=" in a verdict line; 0 when there is none.
unsigned long long ComparedFrames(const std::string& verdict)
{
    const auto at = verdict.find(" frames=");
    return at == std::string::npos ? 0 : std::strtoull(verdict.c_str() + at + 8, nullptr, 10);
}

long long Ms(SteadyClock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// The verdict line and the exit code after it, taken together.
VerifyEnd Judge(const std::string& text, std::optional<int> code, std::string& said)
{
    said = text;
    const bool pass = StartsWith(text, "verdict=pass ") && code == 0;
    const bool fail = StartsWith(text, "verdict=fail ") && code == 1;
    if (pass && ComparedFrames(text) == 0) {
        said = "a pass without compared frames: " + text;
        return VerifyEnd::Fail;
    }
    if (pass || fail)
        return pass ? VerifyEnd::Pass : VerifyEnd::Fail;
    said = "the renderer's verdict and exit code disagree: " + text;
    return VerifyEnd::NotStarted;
}

}  // namespace

std::chrono::milliseconds TestFramesLimit(int seconds, SteadyClock::duration referencePass,
                                          const VerifyRunOptions& options)
{
    const auto floor = std::min(options.GraceFloor, options.GraceCeiling);
    const auto grace = std::clamp(
        std::chrono::duration_cast<std::chrono::milliseconds>(referencePass) *
            std::max(options.GraceReferencePasses, 1),
        floor, options.GraceCeiling);
    return std::chrono::seconds(seconds) + grace;
}

VerifyEnd RunFurVerifyDetailed(const std::string& furPath, int seconds, int timeoutMs,
                               std::string* line, const VerifyRunOptions& options)
{
    std::string ignored;
    std::string& said = line ? *line : ignored;
    said.clear();
    if (furPath.empty() || furPath.front() != '/' || seconds < 0 || timeoutMs <= 0) {
        said = "the renderer needs an absolute path, seconds from 0 and a timeout";
        return VerifyEnd::NotStarted;
    }
    const auto started = SteadyClock::now();
    auto deadline = started + std::chrono::milliseconds(timeoutMs);
    VerifyChild child;
    const bool awaitTrial = bool(options.ApplyTrialClocks);
    if (!child.Start(furPath, seconds, awaitTrial, &said))
        return VerifyEnd::NotStarted;

    std::string text;
    bool timedOut = false;
    std::optional<SteadyClock::duration> referencePass;  // set once the reference frames are done
    while (child.ReadLine(deadline, &text, &timedOut)) {
        if (awaitTrial && !referencePass && text == "reference=done") {
            const auto now = SteadyClock::now();
            referencePass = now - started;
            const auto limit = TestFramesLimit(seconds, *referencePass, options);
            deadline = now + limit;
            if (!options.ApplyTrialClocks(limit)) {
                said = "the trial clocks could not be put in force";
                return VerifyEnd::Abandoned;
            }
            if (!child.Send("go\n"))
                break;
            continue;
        }
        if (StartsWith(text, "verdict="))
            return Judge(text, child.ExitCode(deadline), said);
    }
    if (awaitTrial && !referencePass) {
        said = timedOut ? "no trial reached: no reference frames within " + std::to_string(timeoutMs) + " ms"
                        : "no trial reached: the renderer ended before its reference frames were done";
        return VerifyEnd::NoTrialReached;
    }
    if (timedOut) {
        said = "no verdict within " + std::to_string(Ms(deadline - (referencePass ? started + *referencePass : started))) +
               " ms";
        if (referencePass)
            said += " of the trial clocks (the reference pass took " + std::to_string(Ms(*referencePass)) + " ms)";
        return VerifyEnd::TimedOut;
    }
    said = "the renderer ended without a verdict";
    return VerifyEnd::NotStarted;
}

bool RunFurVerify(const std::string& furPath, int seconds, int timeoutMs, std::string* line,
                  const VerifyRunOptions& options)
{
    return RunFurVerifyDetailed(furPath, seconds, timeoutMs, line, options) == VerifyEnd::Pass;
}

}  // namespace nvgpio
