// Programs the exporter's tests start: the exporter, Prometheus, promtool, the board's companion.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace exporter_tests {

struct Finished {
    int ExitCode = -1;  // minus the signal that ended it
    std::string Out, Err;
};

// Runs a program to its end with extra environment variables and a file as standard input.
Finished RunProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
             const std::filesystem::path& input = "/dev/null");

// A program left running, its standard error going to a file; stopped with SIGTERM at the end.
class Started {
public:
    Started(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            std::filesystem::path errorFile);
    ~Started();
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    // SIGTERM, then the exit status (minus a signal that ended it).
    int Stop();
    pid_t Pid() const { return pid_; }
    std::string Errors() const;
    // The line of standard error that contains `text`, once the program wrote it; empty when the
    // program ended first (or a generous guard ran out, which the caller reports).
    std::string AwaitLine(const std::string& text) const;

private:
    pid_t pid_ = -1;
    std::filesystem::path errorFile_;
};

// A port on the loopback nobody listens on just now.
int FreeLoopbackPort();

// GET http://127.0.0.1:<port><path>; the body, or empty with the reason in `error`.
std::string HttpGet(int port, const std::string& path, std::string* error = nullptr);

}  // namespace exporter_tests
