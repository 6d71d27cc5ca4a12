// The call log: one line per entry-point call appended to the file NVGPIO_LOG names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nvgpio::board {

// "<ms since the epoch> <pid> <entry point> <inputs...> = <status> <outputs...>"
std::string FormatCallLine(int64_t nowMs, long pid, const std::string& entryPoint,
                           const std::vector<long long>& inputs, long long status,
                           const std::vector<long long>& outputs);
void AppendCallLine(const std::string& line);

}  // namespace nvgpio::board
