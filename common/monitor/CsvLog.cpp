#include "CsvLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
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
    // No link is followed (in a shared folder another user's link could name any file we may
    // write), and a FIFO or device never blocks the open: it is refused below.
    constexpr int flags = O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    Fd = ::open(Path.c_str(), O_RDWR | flags, 0644);
    if (Fd < 0 && errno == EACCES)
        Fd = ::open(Path.c_str(), O_WRONLY | flags, 0644);  // a file we may write but not read
    if (Fd < 0) {
        Error = "cannot open " + Path.string() + ": " +
                (errno == ELOOP ? std::string("it is a symbolic link, which is not followed")
                                : std::strerror(errno));
        return false;
    }
    struct stat st{};
    if (::fstat(Fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Error = Path.string() + " is not a regular file";
        Close();
        return false;
    }
    if (st.st_size == 0)
        return WriteRow(kCsvHeader);
    // A row an earlier run could not finish is ended, so the next row does not run into it.
    char last = '\n';
    if (::pread(Fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
        return WriteRow("\n");
    return true;
}

bool CsvLog::WriteRow(const std::string& bytes)
{
    // One write per row: a kill lands before or after it, never inside a row.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(Fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            Error = "cannot write " + Path.string() + ": " +
                    std::strerror(written == 0 ? ENOSPC : errno);
            TakeBack(done);
            Close();
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// A part of a row (the disk filled up while it was written) is cut off again, unless another
// logger has appended behind it since.
void CsvLog::TakeBack(std::uintmax_t written)
{
    if (written == 0)
        return;
    const off_t end = ::lseek(Fd, 0, SEEK_CUR);
    struct stat st{};
    if (end < static_cast<off_t>(written) || ::fstat(Fd, &st) != 0 || st.st_size != end)
        return;
    if (::ftruncate(Fd, end - static_cast<off_t>(written)) != 0)
        Error += " (and the unfinished row could not be taken back)";
}

bool CsvLog::PathNamesOpenFile() const
{
    struct stat named{}, open{};
    return ::lstat(Path.c_str(), &named) == 0 && ::fstat(Fd, &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Loggers sharing the file take turns under a lock on it; only one whose file still has the name
// moves it, the others follow to the new file. So a full log is moved once and no rows are lost.
bool CsvLog::RotateIfFull(std::size_t rowSize)
{
    struct stat st{};
    if (::fstat(Fd, &st) != 0)
        return true;
    const auto size = static_cast<std::uintmax_t>(st.st_size);
    if (size <= std::strlen(kCsvHeader) || size + rowSize <= Limit)
        return true;
    if (::flock(Fd, LOCK_EX | LOCK_NB) != 0)
        return true;  // another logger is moving it right now; this row still goes in whole
    if (PathNamesOpenFile()) {
        std::error_code ec;
        std::filesystem::rename(Path, Path.string() + ".1", ec);
        if (ec) {
            Error = "cannot rotate " + Path.string() + ": " + ec.message();
            Close();
            return false;
        }
    }
    const int full = std::exchange(Fd, -1);
    const bool opened = OpenFile();
    ::close(full);  // releases the lock once the new file has its header
    return opened;
}

bool CsvLog::Append(const Sample& sample)
{
    if (Fd < 0)
        return false;
    const std::string row = CsvRow(sample);
    return RotateIfFull(row.size()) && WriteRow(row);
}

void CsvLog::Close()
{
    if (Fd >= 0)
        ::close(Fd);
    Fd = -1;
}

}  // namespace monitor
