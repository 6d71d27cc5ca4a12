#include "CsvLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace monitor {

namespace {

template <typename T>
std::string Field(const std::optional<T>& value, const char* format)
{
    if (!value)
        return {};
    char text[32];
    std::snprintf(text, sizeof text, format, static_cast<double>(*value));
    return text;
}

std::string Quoted(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\r' || c == '\n')
            c = ' ';
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + '"';
}

}  // namespace

std::string CsvRow(const Sample& s)
{
    const std::optional<double> doubled = s.MemoryMHz ? std::optional(2 * *s.MemoryMHz) : std::nullopt;
    return IsoTime(s.Time) + ',' + Field(s.CoreMHz, "%.0f") + ',' + Field(s.MemoryMHz, "%.0f") + ',' +
           Field(s.TemperatureC, "%.0f") + ',' + Field(s.FanPercent, "%.0f") + ',' +
           Field(s.CoreVolts, "%.3f") + ',' + Field(s.MemoryVolts, "%.3f") + ',' + Quoted(s.Mode) + ',' +
           Field(doubled, "%.0f") + ',' + Field(s.PowerWatts, "%.1f") + ',' + Field(s.PowerLimitWatts, "%.1f") + ',' +
           Field(s.OffsetMillivolts, "%.0f") + '\n';
}

CsvLog::~CsvLog() { Close(); }

std::string CsvLog::Open(const std::filesystem::path& file, std::uintmax_t sizeLimit)
{
    Close();
    Path = file;
    Limit = sizeLimit;
    Error.clear();
    OpenFile();
    return Error;
}

bool CsvLog::OpenFile()
{
    Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (Fd < 0) {
        Error = "cannot open " + Path.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat st{};
    if (::fstat(Fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Error = Path.string() + " is not a regular file";
        Close();
        return false;
    }
    Size = static_cast<std::uintmax_t>(st.st_size);
    if (Size == 0 && !WriteAll(kCsvHeader))
        return false;
    return true;
}

bool CsvLog::WriteAll(const std::string& bytes)
{
    // One write per row: a kill lands before or after it, never inside a row.
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t written = ::write(Fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            Error = "cannot write " + Path.string() + ": " + std::strerror(errno);
            Close();
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
        Size += static_cast<std::uintmax_t>(written);
    }
    return true;
}

bool CsvLog::Rotate()
{
    ::close(Fd);
    Fd = -1;
    std::error_code ec;
    std::filesystem::rename(Path, Path.string() + ".1", ec);
    if (ec) {
        Error = "cannot rotate " + Path.string() + ": " + ec.message();
        return false;
    }
    return OpenFile();
}

bool CsvLog::Append(const Sample& sample)
{
    if (Fd < 0)
        return false;
    const std::string row = CsvRow(sample);
    if (Size > std::strlen(kCsvHeader) && Size + row.size() > Limit && !Rotate())
        return false;
    return WriteAll(row);
}

void CsvLog::Close()
{
    if (Fd >= 0)
        ::close(Fd);
    Fd = -1;
}

}  // namespace monitor
