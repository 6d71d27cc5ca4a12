// An in-process GPU utility library for unit tests: a tiny scriptable board that records every
// call in the simulated board's log form, without time and process id:
//   "nvuClockSet3D 440000000 390000000 0 = 0", "nvuClockGet3D = 0 400000000 350000000".
// Only one instance may exist at a time (its entry points are plain C functions).
#pragma once

#include "doubles/FakeModuleLoader.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace doubles {

class FakeGpuLibrary {
public:
    using Stability = std::function<bool(uint32_t core, uint32_t memory)>;
    static constexpr int32_t TrialFailedStatus = 1;

    FakeGpuLibrary();
    ~FakeGpuLibrary();
    FakeGpuLibrary(const FakeGpuLibrary&) = delete;
    FakeGpuLibrary& operator=(const FakeGpuLibrary&) = delete;

    // Board state (Hz). Defaults: 3D clocks 400/350 MHz, limits default 400/350 and maximum
    // 500/450 MHz, every pair stable, no internal test, 45 °C.
    void SetClocks3D(uint32_t core, uint32_t memory);
    std::pair<uint32_t, uint32_t> Clocks3D() const;
    void SetCurrentClocks(uint32_t core, uint32_t memory);
    void SetLimits3D(const std::array<uint32_t, 6>& limits);
    void SetLimits2D(const std::array<uint32_t, 6>& limits);
    void SetInternalTest(bool exists);
    void SetTemperature(int32_t celsius);
    // Decides trials (flags 0/1) and one-call tests (flag 2).
    void SetStability(Stability isStable);
    // Convenience: stable while core <= coreMax and memory <= memoryMax.
    void SetStableUpTo(uint32_t coreMax, uint32_t memoryMax);

    // Status scripting by entry-point name: every call fails with `status` (0 clears), or only
    // the next `times` calls.
    void FailAlways(const std::string& entryPoint, int32_t status);
    void FailNext(const std::string& entryPoint, int32_t status, int times = 1);

    // I2C: result of nvuI2CInit (non-zero is success); bytes returned by read commands (4), in
    // order, 0 when none is queued; statuses per call as above ("nvuI2CAccess32").
    void SetI2CInitResult(uint16_t result);
    void QueueI2CReadBytes(std::initializer_list<uint8_t> bytes);

    std::vector<std::string> Calls() const;
    // The calls to one entry point.
    std::vector<std::string> CallsOf(const std::string& entryPoint) const;
    void ClearCalls();

    // Entry points by name for FakeModuleLoader, minus the names in `without`.
    FakeModuleLoader::SymbolTable Symbols(const std::set<std::string>& without = {}) const;
    // Registers the symbols as "nvgpio.so" with the loader.
    void RegisterWith(FakeModuleLoader& loader, const std::set<std::string>& without = {}) const;

    // Used by the entry points.
    struct Board;
    static Board& Active();

private:
    Board* State;
};

}  // namespace doubles
