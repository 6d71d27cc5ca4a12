#include "EventLog.h"

#include "platform/os/Environment.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace monitor {

namespace {

constexpr std::uintmax_t kEventLogLimit = 1u << 20;

std::string Clean(std::string_view text)
{
    std::string clean(text);
    for (char& c : clean)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return clean;
}

std::optional<WallTime> ParseIsoTime(std::string_view text)
{
    std::tm tm{};
    int millis = 0;
    std::string copy(text);
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &millis) != 7)
        return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    const std::time_t seconds = timegm(&tm);
    return WallTime(std::chrono::seconds(seconds) + std::chrono::milliseconds(millis));
}

}  // namespace

std::filesystem::path StateFolder()
{
    // As the running marker: without HOME the account's home, never a shared folder.
    return platform::StateHome(platform::ProcessEnvironment()) / "gravik";
}

std::filesystem::path EventLogPath() { return StateFolder() / "events.log"; }

std::string EventLine(const Event& event)
{
    return IsoTime(event.Time) + '\t' + Clean(event.Kind) + '\t' + Clean(event.Text) + '\n';
}

std::optional<Event> ParseEventLine(std::string_view line)
{
    auto tab1 = line.find('\t');
    if (tab1 == std::string_view::npos)
        return std::nullopt;
    auto tab2 = line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos)
        return std::nullopt;
    auto time = ParseIsoTime(line.substr(0, tab1));
    if (!time)
        return std::nullopt;
    return Event{*time, std::string(line.substr(tab1 + 1, tab2 - tab1 - 1)),
                 std::string(line.substr(tab2 + 1))};
}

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
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(File, ec);
    if (ec)
        return events;
    if (size < Offset)
        Offset = 0;  // the log was rotated
    std::ifstream in(File, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(Offset));
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof())
            break;  // a line still being written: read it whole next time
        Offset += line.size() + 1;
        if (auto event = ParseEventLine(line))
            events.push_back(std::move(*event));
    }
    Started = true;
    return events;
}

}  // namespace monitor
