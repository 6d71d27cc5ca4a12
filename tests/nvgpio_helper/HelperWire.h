// Talking to a helper process from a test: its socket, one line at a time, and its exit status.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace helper_tests {

// A connection to the helper's listening socket; -1 when none.
int Connect(const std::filesystem::path& socketPath);
// Sends `line` and its line end; a failed send fails the test.
void Send(int fd, const std::string& line);
// The next line from the helper; "<closed>" at its end. A generous guard keeps a broken helper
// from hanging the suite; nothing is timed.
std::string ReadLine(int fd);
// The exit status of `pid`, or minus the signal that ended it.
int WaitExit(pid_t pid);

}  // namespace helper_tests
