// The hook library: SetHook and RemoveHook take no arguments and give nothing back. Our hook only
// records each call, with the time and the caller's process id, to the file named by DX3DAPI_LOG
// when that is set; it changes nothing else.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Record(const char* call)
{
    const char* path = std::getenv("DX3DAPI_LOG");
    if (path == nullptr || *path == '\0')
        return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    const std::string line =
        std::to_string(ms) + " " + std::to_string(::getpid()) + " " + call + "\n";
    // One append per line, so lines of several processes never mix.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void SetHook() { Record("SetHook"); }
extern "C" __attribute__((visibility("default"))) void RemoveHook() { Record("RemoveHook"); }
