#include "PowerControl.h"

#include <chrono>
#include <cstdio>

namespace monitor {

namespace {

std::string Watts(uint32_t milliwatts)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g W", milliwatts / 1000.0);
    return text;
}

std::string Shown(Setting setting, int64_t value)
{
    return setting == Setting::PowerLimit ? "power limit " + Watts(static_cast<uint32_t>(value))
                                          : "voltage offset " + std::to_string(value) + " mV";
}

}  // namespace

std::optional<PowerLimitRange> ReadPowerLimit(const BoardLink& board)
{
    const BoardFunctions& f = board.Functions();
    PowerLimitRange range;
    if (!f.PowerGetLimits ||
        f.PowerGetLimits(&range.MinimumMw, &range.DefaultMw, &range.MaximumMw, &range.CurrentMw) != 0)
        return std::nullopt;
    return range;
}

std::optional<OffsetRange> ReadOffset(const BoardLink& board)
{
    const BoardFunctions& f = board.Functions();
    OffsetRange range;
    if (!f.VoltageGetOffset || f.VoltageGetOffset(&range.MinimumMv, &range.MaximumMv, &range.CurrentMv) != 0)
        return std::nullopt;
    return range;
}

std::optional<uint32_t> ReadPowerDraw(const BoardLink& board)
{
    uint32_t milliwatts = 0;
    if (!board.Functions().PowerGetDraw || board.Functions().PowerGetDraw(&milliwatts) != 0) return std::nullopt;
    return milliwatts;
}

void AddPowerReadings(const BoardLink& board, Sample& sample)
{
    if (auto draw = ReadPowerDraw(board)) sample.PowerWatts = *draw / 1000.0;
    if (auto limit = ReadPowerLimit(board)) sample.PowerLimitWatts = limit->CurrentMw / 1000.0;
    if (auto offset = ReadOffset(board)) sample.OffsetMillivolts = offset->CurrentMv;
}

SettingResult ApplySetting(const BoardLink& board, platform::Clock& clock, Setting setting, int64_t value)
{
    const BoardFunctions& f = board.Functions();
    const bool power = setting == Setting::PowerLimit;
    int64_t before = 0, lowest = 0, highest = 0;
    if (power) {
        auto range = ReadPowerLimit(board);
        if (!range || !f.PowerSetLimit) return {3, "The board has no power limit to set."};
        before = range->CurrentMw, lowest = range->MinimumMw, highest = range->MaximumMw;
    } else {
        auto range = ReadOffset(board);
        if (!range || !f.VoltageSetOffset) return {3, "The board has no voltage offset to set."};
        before = range->CurrentMv, lowest = range->MinimumMv, highest = range->MaximumMv;
    }
    if (value < lowest || value > highest)
        return {2, "Not set: the " + Shown(setting, value) + " is outside the board's range (" +
                       (power ? Watts(static_cast<uint32_t>(lowest)) + " to " + Watts(static_cast<uint32_t>(highest))
                              : std::to_string(lowest) + " to " + std::to_string(highest) + " mV") +
                       ")."};
    auto set = [&](int64_t v, int32_t flag) {
        return power ? f.PowerSetLimit(static_cast<uint32_t>(v), flag) : f.VoltageSetOffset(static_cast<int32_t>(v), flag);
    };
    int32_t tried = 0;
    if (f.Clock3DInternalTestExists && f.Clock3DInternalTestExists() != 0) {
        tried = set(value, 2);
    } else {
        tried = set(value, 0);
        if (tried == 0) {
            clock.Sleep(std::chrono::milliseconds(1000));
            tried = set(before, 1);
        }
    }
    if (tried == 1) return {1, "The " + Shown(setting, value) + " failed its trial; the value before is back."};
    if (tried != 0) return {tried, "The board refused the " + Shown(setting, value) + " (status " + std::to_string(tried) + ")."};
    const int32_t kept = set(value, 3);
    if (kept != 0) return {kept, "The board refused to keep the " + Shown(setting, value) + " (status " + std::to_string(kept) + ")."};
    return {0, "The " + Shown(setting, value) + " passed its trial and is kept."};
}

}  // namespace monitor
