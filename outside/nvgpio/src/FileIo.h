// Small file helpers shared by the simulated board and the hardware backend.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nvgpio::board {

std::optional<std::string> ReadAll(int fd);
bool WriteAll(int fd, std::string_view text);
// The bytes of a regular file, opened without blocking (a FIFO under the name must not hang the
// caller); nothing for anything else or when it cannot be read.
std::optional<std::string> ReadRegularFile(const std::string& path);
// A line on standard error, once per process for each distinct text: the library reads its
// files at every call and must not repeat itself.
void SayOnce(const std::string& text);

}  // namespace nvgpio::board
