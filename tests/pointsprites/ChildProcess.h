// A real child process for end-to-end tests: started with posix_spawn, always reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testing_x {

class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& program, const std::filesystem::path& workingDir);
    ~ChildProcess();  // kills and reaps a child that is still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Id() const { return Pid; }
    bool Running();
    // The exit status once the child ended within `limit` (a safety net, not a measurement);
    // a child ended by a signal gives 128 + signal.
    std::optional<int> WaitExit(std::chrono::milliseconds limit);

private:
    pid_t Pid = -1;
    std::optional<int> Status;
};

// Polls `condition` until it holds or `limit` passes; a safety net against a hung test.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit);

}  // namespace testing_x

#include "ChildProcess.inl"
