// The board's power limit and core voltage offset as the Monitor and gravik-ctl read and set
// them: readings for a sample, the ranges for the controls, and a change that is always tried
// first and kept only when the trial passed.
#pragma once

#include "BoardLink.h"
#include "Sample.h"
#include "platform/os/Clock.h"

#include <cstdint>
#include <optional>
#include <string>

namespace monitor {

struct PowerLimitRange {
    uint32_t MinimumMw = 0, DefaultMw = 0, MaximumMw = 0, CurrentMw = 0;
};
struct OffsetRange {
    int32_t MinimumMv = 0, MaximumMv = 0, CurrentMv = 0;
};

// Nothing where the card has no such control (or the library is older than it).
std::optional<PowerLimitRange> ReadPowerLimit(const BoardLink& board);
std::optional<OffsetRange> ReadOffset(const BoardLink& board);
std::optional<uint32_t> ReadPowerDraw(const BoardLink& board);

// Draw, limit and offset into the sample; what cannot be read stays empty.
void AddPowerReadings(const BoardLink& board, Sample& sample);

enum class Setting { PowerLimit, Offset };

struct SettingResult {
    int32_t Status = 0;  // the library's: 0 kept, 1 the trial failed (the value before is back), ...
    std::string Text;    // what the user is told
};

// Tries `value` (milliwatts or millivolts) and keeps it when the trial passes: with the library's
// own test where it has one (flag 2), else in force for a second (flag 0), then the value before
// put back (flag 1), which answers whether the trial held. A value outside the card's range is
// refused before anything is tried; a failed trial leaves the value before in force.
SettingResult ApplySetting(const BoardLink& board, platform::Clock& clock, Setting setting, int64_t value);

}  // namespace monitor
