#include "gravik/Clockprofile.h"
#include "platform/os/FileDescriptor.h"
#include "platform/os/SafeFileWrite.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace gravik {

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string SystemError(int error) { return std::strerror(error); }

// Text bytes of an 8-bit text file: printable bytes, blanks and line breaks. Anything else
// (NUL, other control codes) means the file is not text.
bool IsTextByte(unsigned char c) { return c >= 0x20 || c == '\t' || c == '\r' || c == '\n'; }

// A signed 32-bit integer as the form library's integer conversion reads it: blanks before it, an
// optional sign, then decimal digits, or hexadecimal digits after "$", "0x" or "0X"; nothing after.
std::optional<std::int32_t> ParseClock(std::string_view line)
{
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    const bool negative = line.starts_with('-');
    if (negative || line.starts_with('+'))
        line.remove_prefix(1);
    int base = 10;
    if (line.starts_with('$')) {
        line.remove_prefix(1);
        base = 16;
    } else if (line.starts_with("0x") || line.starts_with("0X")) {
        line.remove_prefix(2);
        base = 16;
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), magnitude, base);
    const std::uint64_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    if (line.empty() || error != std::errc() || end != line.data() + line.size() || magnitude > limit)
        return std::nullopt;
    return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                              : static_cast<std::int64_t>(magnitude));
}

ProfileReadResult Unusable(std::string error)
{
    return ProfileReadResult{ProfileStatus::Unusable, {}, std::move(error)};
}

std::string ShownLine(const std::string& line)
{
    constexpr std::size_t longest = 40;
    return line.size() <= longest ? line : line.substr(0, longest) + "...";
}

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

fs::path TemporaryBeside(const fs::path& file)
{
    static std::atomic<unsigned> counter{0};
    std::string name = ".";
    name.append(file.filename().string()).append(".").append(std::to_string(::getpid()));
    name.append(".").append(std::to_string(counter++)).append(".tmp");
    return file.parent_path() / name;
}

}  // namespace

platform::FileDialogOptions ProfileDialogOptions(const std::string& startFolder)
{
    return platform::FileDialogOptions{"VGA Over Clock Files(*.voc)|*.voc", "voc", startFolder, ""};
}

std::string ProfileStartFolder(const std::string& lastUsed, const fs::path& home)
{
    std::error_code error;
    if (!lastUsed.empty() && fs::path(lastUsed).is_absolute() && fs::is_directory(lastUsed, error))
        return lastUsed;
    return home.string();
}

std::string ProfileBytes(const ClockProfile& profile)
{
    return std::to_string(profile.CoreClock) + "\r\n" + std::to_string(profile.MemoryClock) +
           "\r\n";
}

std::vector<std::string> ProfileLines(std::string_view bytes)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r' && bytes[i] != '\n')
            continue;
        lines.emplace_back(bytes.substr(start, i - start));
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < bytes.size())
        lines.emplace_back(bytes.substr(start));
    return lines;
}

ProfileReadResult ParseProfile(std::string_view bytes, const std::string& fileName)
{
    if (bytes.size() > ProfileSizeLimit)
        return Unusable("The file " + Quoted(fileName) + " is not a clock profile: it is larger than " +
                        std::to_string(ProfileSizeLimit) + " bytes.");
    if (!std::all_of(bytes.begin(), bytes.end(), [](char c) { return IsTextByte(c); }))
        return Unusable("The file " + Quoted(fileName) +
                        " is not a clock profile: it holds binary data.");
    const std::vector<std::string> lines = ProfileLines(bytes);
    if (lines.size() != 2)
        return ProfileReadResult{ProfileStatus::WrongLineCount, {}, {}};
    ClockProfile profile;
    for (int i = 0; i < 2; ++i) {
        const auto value = ParseClock(lines[i]);
        if (!value)
            return Unusable("The file " + Quoted(fileName) + " is not a clock profile: line " +
                            std::to_string(i + 1) + " (" + Quoted(ShownLine(lines[i])) +
                            ") is not a whole number of MHz.");
        (i == 0 ? profile.CoreClock : profile.MemoryClock) = *value;
    }
    return ProfileReadResult{ProfileStatus::Ok, profile, {}};
}

ProfileReadResult ReadProfileFile(const fs::path& file)
{
    const std::string name = file.string();
    // Non-blocking so a FIFO without writer cannot hang the window; only regular files are read.
    platform::FileDescriptor fd(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0)
        return Unusable("Cannot open the file " + Quoted(name) + ": " + SystemError(errno) + ".");
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return Unusable("Cannot open the file " + Quoted(name) + ": it is not a regular file.");
    // One byte more than the limit tells a file that is too large without reading it whole.
    std::string bytes(ProfileSizeLimit + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd.Get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Unusable("Cannot read the file " + Quoted(name) + ": " + SystemError(errno) + ".");
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return ParseProfile(bytes, name);
}

std::optional<std::string> WriteProfileFile(const fs::path& file, const ClockProfile& profile)
{
    const std::string name = file.string();
    const auto failed = [&name](int error) {
        return "Cannot write the file " + Quoted(name) + ": " + SystemError(error) + ".";
    };
    // A link planted by someone else must not make the program replace their file.
    std::string refusal;
    const std::optional<fs::path> target = platform::WriteTargetOf(file, refusal);
    if (!target)
        return "Cannot write the file " + Quoted(name) + ": " + refusal + ".";
    struct stat existing {};
    const bool replaces = ::stat(target->c_str(), &existing) == 0;
    if (replaces && !S_ISREG(existing.st_mode))
        return "Cannot write the file " + Quoted(name) + ": it is not a regular file.";
    // The old file stays until the new one is complete: write beside it, then rename over it.
    const fs::path temporary = TemporaryBeside(*target);
    platform::FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.Get() < 0)
        return failed(errno);
    const auto abandon = [&](int error) {
        ::close(fd.Release());
        ::unlink(temporary.c_str());
        return failed(error);
    };
    // A read-only profile stays as it is, for the superuser too.
    if (replaces && !platform::MayReplace(*target, existing))
        return abandon(EACCES);
    if (replaces && ::fchmod(fd.Get(), existing.st_mode & 07777) != 0)
        return abandon(errno);
    if (!WriteAll(fd.Get(), ProfileBytes(profile)) || ::fsync(fd.Get()) != 0)
        return abandon(errno);
    if (::close(fd.Release()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return failed(error);
    }
    if (::rename(temporary.c_str(), target->c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return failed(error);
    }
    return std::nullopt;
}

CurrentDirectoryKeeper::CurrentDirectoryKeeper()
{
    std::error_code error;
    fs::path current = fs::current_path(error);
    if (!error)
        Remembered = std::move(current);
}

CurrentDirectoryKeeper::~CurrentDirectoryKeeper()
{
    std::error_code error;
    if (Remembered)
        fs::current_path(*Remembered, error);
}

std::optional<fs::path> SaveProfile(platform::Dialogs& dialogs, const ClockProfile& shown,
                                    const std::string& startFolder)
{
    std::optional<std::string> error;
    std::optional<fs::path> chosen;
    {
        CurrentDirectoryKeeper keeper;
        const auto file = dialogs.SaveFileName(ProfileDialogOptions(startFolder));
        if (!file)
            return std::nullopt;
        chosen = fs::absolute(*file);
        error = WriteProfileFile(*file, shown);
    }
    if (error)
        dialogs.ShowError(*error);
    return chosen;
}

std::optional<ClockProfile> OpenProfile(platform::Dialogs& dialogs, const std::string& startFolder,
                                        std::optional<fs::path>* chosen)
{
    ProfileReadResult result;
    {
        CurrentDirectoryKeeper keeper;
        const auto file = dialogs.OpenFileName(ProfileDialogOptions(startFolder));
        if (!file)
            return std::nullopt;
        if (chosen)
            *chosen = fs::absolute(*file);
        result = ReadProfileFile(*file);
    }
    switch (result.Status) {
    case ProfileStatus::Ok: return result.Profile;
    case ProfileStatus::WrongLineCount: dialogs.ShowMessage(OpenFileErrorText); break;
    case ProfileStatus::Unusable: dialogs.ShowError(result.Error); break;
    }
    return std::nullopt;
}

}  // namespace gravik
