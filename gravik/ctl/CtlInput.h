// What gravik-ctl takes from files and echoes back: small regular files only, read without
// waiting on a FIFO or a device, and error text that cannot steer the terminal.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace gravikctl {

// The whole of a regular file of at most `limit` bytes; nothing, with the reason in `error`, for
// anything else (a FIFO, /dev/zero, a folder, a larger file).
std::optional<std::string> ReadSmallFile(const std::filesystem::path& file, std::size_t limit,
                                         std::string& error);

// `text` with every byte that is no printable character (controls, escapes, broken UTF-8) shown
// as \xNN.
std::string Printable(std::string_view text);

}  // namespace gravikctl
