// NvClockControl: the advanced utility's access to the clock and temperature functions of the GPU
// utility library. Every operation holds the board for its whole run (a two-step test too, wait
// included), so tests and sets from different threads never mix on the board. The fields can be
// read from any thread at any time.
#pragma once

#include "Boardstate.h"

#include <cstdint>
#include <mutex>

struct ClockLimits {
    uint32_t CoreClockDefault = 0;
    uint32_t CoreClockSecond = 0;
    uint32_t CoreClockMax = 0;
    uint32_t MemoryClockDefault = 0;
    uint32_t MemoryClockSecond = 0;
    uint32_t MemoryClockMax = 0;
};

class NvClockControl {
public:
    // Binds the library (a failure leaves every later call failing cleanly) and reads the 2D and
    // 3D clock limits.
    explicit NvClockControl(const HardwareServices& services);
    ~NvClockControl();
    NvClockControl(const NvClockControl&) = delete;
    NvClockControl& operator=(const NvClockControl&) = delete;

    void ReadCurrentClocks();
    void ReadClocks3D();
    void ReadClockLimits();
    bool ReadTemperature();
    // Applies the pair (flag 3); the result is the status of the last library call.
    int32_t SetClocks3D(uint32_t core, uint32_t memory);
    // True when the pair passes; the two-step trial puts the saved pair back afterwards.
    bool TestClocks(uint32_t core, uint32_t memory);

    int32_t TestStatus() const;
    int32_t LastStatus() const;
    uint32_t SavedCoreClock3D() const;
    uint32_t SavedMemoryClock3D() const;
    uint32_t CurrentCoreClock() const;
    uint32_t CurrentMemoryClock() const;
    uint32_t CoreClock3D() const;
    uint32_t MemoryClock3D() const;
    ClockLimits Clock2DLimits() const;
    ClockLimits Clock3DLimits() const;
    int32_t Temperature() const;

private:
    bool TryClocks(uint32_t core, uint32_t memory);
    struct ClockFields {
        int32_t TestStatus = 0;
        int32_t LastStatus = 0;
        uint32_t SavedCoreClock3D = 0, SavedMemoryClock3D = 0;
        uint32_t CurrentCoreClock = 0, CurrentMemoryClock = 0;
        uint32_t CoreClock3D = 0, MemoryClock3D = 0;
        ClockLimits Clock2DLimits;
        ClockLimits Clock3DLimits;
        int32_t Temperature = 0;
    };

    bool BindClockLibrary();
    const ClockEntryPoints& Library() const { return Services.Board.ClockLibrary.Functions; }
    ClockFields Snapshot() const;
    template <typename Change>
    void Update(Change change)
    {
        std::lock_guard lock(FieldsMutex);
        change(Fields);
    }
    void ReadLimits(ClockLimits ClockFields::*limits,
                    decltype(ClockEntryPoints::nvuClockGet3DLimits) get);
    int32_t GetPair(decltype(ClockEntryPoints::nvuClockGet3D) get, uint32_t ClockFields::*core,
                    uint32_t ClockFields::*memory);

    HardwareServices Services;
    mutable std::mutex FieldsMutex;
    ClockFields Fields;
};
