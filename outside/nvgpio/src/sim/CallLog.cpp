#include "CallLog.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace nvgpio::board {

std::string FormatCallLine(int64_t nowMs, long pid, const std::string& entryPoint,
                           const std::vector<long long>& inputs, long long status,
                           const std::vector<long long>& outputs)
{
    std::string line = std::to_string(nowMs) + ' ' + std::to_string(pid) + ' ' + entryPoint;
    for (long long value : inputs) line += ' ' + std::to_string(value);
    line += " = " + std::to_string(status);
    for (long long value : outputs) line += ' ' + std::to_string(value);
    return line + '\n';
}

void AppendCallLine(const std::string& line)
{
    const char* path = std::getenv("NVGPIO_LOG");
    if (path == nullptr || *path == '\0') return;
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // One write per line: appends from several processes never interleave inside a line.
    for (std::size_t done = 0; done < line.size();) {
        ssize_t put = ::write(fd, line.data() + done, line.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
    }
    ::close(fd);
}

}  // namespace nvgpio::board
