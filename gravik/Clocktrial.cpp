#include "Clocktrial.h"

namespace gravik {

ClockTrial TryClockPair(const GpuClockEntryPoints& gpu, platform::Clock& clock, std::uint32_t coreMHz,
                        std::uint32_t memoryMHz)
{
    ClockTrial trial;
    if (coreMHz > MaxClockMHz || memoryMHz > MaxClockMHz)
        return trial;
    const std::uint32_t core = coreMHz * HzPerMHz;
    const std::uint32_t memory = memoryMHz * HzPerMHz;
    if (gpu.nvuClock3DInternalTestExists() != 0) {
        trial.Passed = gpu.nvuClockSet3D(core, memory, 2) == 0;
        return trial;
    }
    if (gpu.nvuClockGet3D(&trial.SavedCore, &trial.SavedMemory) != 0)
        return trial;
    if (gpu.nvuClockSet3D(core, memory, 0) != 0)
        return trial;
    clock.Sleep(std::chrono::milliseconds(1000));
    trial.Passed = gpu.nvuClockSet3D(trial.SavedCore, trial.SavedMemory, 1) == 0;
    return trial;
}

}  // namespace gravik
