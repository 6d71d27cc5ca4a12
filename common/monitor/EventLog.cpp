#include "EventLog.h"

#include "platform/os/Environment.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace monitor {

namespace {

constexpr std::uintmax_t kEventLogLimit = 1u << 20;

}  // namespace

std::filesystem::path StateFolder()
{
    // As the running marker: without HOME the account's home, never a shared folder.
    return platform::StateHome(platform::ProcessEnvironment()) / "gravik";
}

std::filesystem::path EventLogPath() { return StateFolder() / "events.log"; }

void RecordEvent(std::string_view kind, std::string_view text, const std::filesystem::path& file)
{
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (std::filesystem::file_size(file, ec) > kEventLogLimit && !ec)
        std::filesystem::rename(file, file.string() + ".1", ec);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    const std::string line =
        EventLine({std::chrono::system_clock::now(), std::string(kind), std::string(text)});
    [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

EventFollower::EventFollower(std::filesystem::path file) : File(std::move(file)) {}

std::vector<Event> EventFollower::ReadNew()
{
    std::vector<Event> events;
    // Not blocking: a FIFO in the log's place must not stop the reader.
    const int fd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return events;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return events;
    }
    const auto size = static_cast<std::uintmax_t>(st.st_size);
    if (!Known || st.st_dev != Device || st.st_ino != Inode || size < Offset) {
        Known = true;  // a new file (the old one moved aside) or one cut short: from its start
        Device = st.st_dev;
        Inode = st.st_ino;
        Offset = 0;
        InLongLine = false;
    }
    if (size - Offset > kEventBacklog) {
        Offset = size - kEventBacklog;
        char before = '\n';
        InLongLine = ::pread(fd, &before, 1, static_cast<off_t>(Offset - 1)) != 1 || before != '\n';
    }
    std::string chunk(size - Offset, '\0');
    const ssize_t got = chunk.empty() ? 0 : ::pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(Offset));
    ::close(fd);
    if (got <= 0)
        return events;
    chunk.resize(static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = chunk.find('\n', start)) != std::string::npos; start = end + 1) {
        if (!InLongLine)
            if (auto event = ParseEventLine(std::string_view(chunk).substr(start, end - start)))
                events.push_back(std::move(*event));
        InLongLine = false;
    }
    // A line still being written is read whole next time, unless it is already too long to keep.
    if (chunk.size() - start > kMaxEventLine) {
        InLongLine = true;
        start = chunk.size();
    }
    Offset += start;
    return events;
}

}  // namespace monitor
