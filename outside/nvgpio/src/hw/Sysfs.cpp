#include "Sysfs.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace nvgpio::hw {

namespace {

// Attribute files are one page at most; a larger file is no attribute.
constexpr std::size_t kMaxAttribute = 65536;

}  // namespace

Sysfs::Sysfs(std::string root) : root_(std::move(root))
{
    if (root_.empty()) root_ = "/";
    if (root_.back() != '/') root_ += '/';
}

std::string Sysfs::Path(std::string_view relative) const
{
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    return root_ + std::string(relative);
}

std::optional<std::string> Sysfs::Read(std::string_view relative) const
{
    // Non-blocking: a FIFO planted under an attribute's name must not hang the caller.
    int fd = ::open(Path(relative).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    bool ok = true;
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > kMaxAttribute) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return text;
}

std::optional<std::string> Sysfs::Line(std::string_view relative) const
{
    auto text = Read(relative);
    if (!text) return std::nullopt;
    return Trim(std::string_view(*text).substr(0, text->find('\n')));
}

std::optional<int64_t> Sysfs::Number(std::string_view relative) const
{
    auto line = Line(relative);
    if (!line) return std::nullopt;
    return ParseWhole(*line);
}

std::optional<std::string> Sysfs::LinkName(std::string_view relative) const
{
    char target[4096];
    ssize_t length = ::readlink(Path(relative).c_str(), target, sizeof target - 1);
    if (length <= 0) return std::nullopt;
    std::string text(target, static_cast<std::size_t>(length));
    while (!text.empty() && text.back() == '/') text.pop_back();
    auto slash = text.rfind('/');
    std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    if (name.empty()) return std::nullopt;
    return name;
}

std::vector<std::string> Sysfs::List(std::string_view relative) const
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(Path(relative).c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool Sysfs::Exists(std::string_view relative) const { return ::access(Path(relative).c_str(), F_OK) == 0; }

std::string Trim(std::string_view text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::optional<int64_t> ParseWhole(std::string_view text)
{
    std::string trimmed = Trim(text);
    std::string_view digits = trimmed;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    if (digits.empty()) return std::nullopt;
    int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace nvgpio::hw
