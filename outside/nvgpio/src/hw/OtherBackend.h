// Cards of the other drivers (nouveau, i915, xe): temperature, fan and core clock where the
// driver shows them; nothing can be set.
#pragma once

#include "CardBackend.h"

#include <optional>

namespace nvgpio::hw {

// Core clocks of a card in MHz, as far as the driver shows them.
struct CoreFrequencies {
    std::optional<int64_t> ActualMHz, MaxMHz, LowestMHz, HardwareMaxMHz;
};

CoreFrequencies ReadCoreFrequencies(const Sysfs& sysfs, const Card& card);

class OtherBackend : public CardBackend {
public:
    using CardBackend::CardBackend;

    int32_t ClockGetCurrent(uint32_t* core, uint32_t* memory) override;
    int32_t ClockGet3D(uint32_t* core, uint32_t* memory) override;
    int32_t ClockGet3DLimits(uint32_t* coreDefault, uint32_t* coreSecond, uint32_t* coreMax,
                             uint32_t* memoryDefault, uint32_t* memorySecond, uint32_t* memoryMax) override;
    int32_t ThermGetTemperature(int32_t* celsius) override;
    // These drivers are read only here: every set call is refused, even of the pair in force.
    int32_t ClockSet3D(uint32_t core, uint32_t memory, int32_t flag) override;
    int32_t FanGetSpeed(uint32_t* percent) override;
    // nouveau's hwmon power1_input; no limit can be set.
    int32_t PowerGetDraw(uint32_t* milliwatts) override;
    std::vector<std::string> Report() const override;
};

}  // namespace nvgpio::hw
