// TDTMModeThread: every 5 s compares the core temperature with the DTM panel's limits and
// throttles the clocks between the fuzzy table's and the default ones (DTM mode), or falls back
// to Saving mode above the protect limit (Protect mode).
#pragma once

#include <string>

#include "Workerthread.h"

#include <cstdint>

class TModeOperations;

class TDTMModeThread final : public TWorkerThread {
public:
    TDTMModeThread(TModeOperations& operations, platform::Clock& clock);
    ~TDTMModeThread() override;

    // The one-time start: ActiveMode "Fuzzy", the fuzzy table and the half headrooms.
    void ReadTable();
    void DTMStep();

    int32_t LimitTemp = 0;
    int32_t GapTemp = 0;
    int32_t BottomTemp = 0;
    int32_t CurrentTemp = 0;
    int32_t FuzzyCoreMHz = 0;
    int32_t FuzzyMemoryMHz = 0;
    int32_t CoreHalfHeadroom = 0;
    int32_t MemoryHalfHeadroom = 0;
    int32_t LowerBand = 0;
    int32_t UpperBand = 0;
    int64_t ThrottledCoreClock = 0;
    int64_t ThrottledMemoryClock = 0;

protected:
    void Execute(std::stop_token stop) override;

private:
    // One marker per change of what the thermal mode does, not one per step.
    void Record(const char* kind, const std::string& action);
    std::string LastThermalAction;

    void ApplyBand(int32_t coreMHz, int32_t coreStep, int32_t memoryMHz, int32_t memoryStep,
                   int32_t band, int32_t from);

    TModeOperations& Operations;
};
