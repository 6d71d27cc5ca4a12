#include "CtlInput.h"

#include "platform/os/FileDescriptor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gravikctl {

std::optional<std::string> ReadSmallFile(const std::filesystem::path& file, std::size_t limit,
                                         std::string& error)
{
    // Non-blocking: opening a FIFO without a writer returns at once, and it is refused below.
    platform::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) {
        error = "cannot read " + file.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "cannot read " + file.string() + ": it is not a regular file";
        return std::nullopt;
    }
    // One byte more than the limit tells a file that is too large (or grows) without reading it.
    std::string bytes(limit + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd.Get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = "cannot read " + file.string() + ": " + std::strerror(errno);
            return std::nullopt;
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > limit) {
        error = "cannot read " + file.string() + ": it is larger than " + std::to_string(limit) + " bytes";
        return std::nullopt;
    }
    bytes.resize(filled);
    return bytes;
}

namespace {

// Length of the valid UTF-8 sequence of a printable character at `text[at]` (U+00A0 and above
// beyond ASCII), or 0.
std::size_t PrintableSequence(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead >= 0x20 && lead < 0x7F)
        return 1;
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    char32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    const bool shortest = code >= (length == 2 ? 0x80u : length == 3 ? 0x800u : 0x10000u);
    const bool printable = code >= 0xA0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF) &&
                           !(code >= 0x2028 && code <= 0x202E) && !(code >= 0x2066 && code <= 0x2069);
    return shortest && printable ? length : 0;
}

}  // namespace

std::string Printable(std::string_view text)
{
    std::string shown;
    for (std::size_t at = 0; at < text.size();) {
        if (const std::size_t length = PrintableSequence(text, at)) {
            shown.append(text.substr(at, length));
            at += length;
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[at]));
        shown += escaped;
        ++at;
    }
    return shown;
}

}  // namespace gravikctl
