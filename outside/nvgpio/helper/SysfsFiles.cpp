#include "SysfsFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace nvgpio::helper {

FileText RealSysfsFiles::Read(const std::filesystem::path& file)
{
    FileText result;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return {errno, {}};
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            result.Error = errno;
            break;
        }
        result.Text.append(buffer, static_cast<std::size_t>(n));
        if (result.Text.size() > 65536) {
            result.Error = EFBIG;
            break;
        }
    }
    ::close(fd);
    return result;
}

int RealSysfsFiles::Write(const std::filesystem::path& file, std::string_view text)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_TRUNC);
    if (fd < 0) return errno;
    ssize_t n;
    do n = ::write(fd, text.data(), text.size());
    while (n < 0 && errno == EINTR);
    int error = n < 0 ? errno : (static_cast<std::size_t>(n) != text.size() ? EIO : 0);
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

std::vector<std::string> RealSysfsFiles::List(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    return names;
}

}  // namespace nvgpio::helper
