// The clock utility's try of a pair of 3D clocks, shared by its Test button and by the command
// line's profile apply: the library's own test when it has one, else the pair in force for one
// second and the saved pair put back.
#pragma once

#include "common/gpu/GpuLibrary.h"
#include "platform/os/Clock.h"

#include <cstdint>

namespace gravik {

inline constexpr std::uint32_t HzPerMHz = 1'000'000;
// The highest whole MHz whose value in Hz still fits in 32 bits.
inline constexpr std::uint32_t MaxClockMHz = 0xFFFFFFFFu / HzPerMHz;

struct ClockTrial {
    bool Passed = false;
    std::uint32_t SavedCore = 0, SavedMemory = 0;  // the pair read before a one-second trial
};

// A pair that does not fit in 32 bits in Hz is never tried.
ClockTrial TryClockPair(const GpuClockEntryPoints& gpu, platform::Clock& clock, std::uint32_t coreMHz,
                        std::uint32_t memoryMHz);

}  // namespace gravik
