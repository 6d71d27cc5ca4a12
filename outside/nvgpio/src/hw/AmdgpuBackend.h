// AMD cards through amdgpu's sysfs files and hwmon: no privileges needed to read.
#pragma once

#include "CardBackend.h"
#include "HelperClient.h"
#include "KeptDefaults.h"
#include "OdTable.h"

#include <memory>
#include <mutex>
#include <optional>

namespace nvgpio::hw {

// One read of the card's clock files, in MHz.
struct AmdgpuClocks {
    OdTable Od;
    DpmLevels Sclk, Mclk;
    bool OverdriveOn = false;
    std::optional<int64_t> Core3DMHz, Memory3DMHz;  // the top level in force
    ClockDefaults AsDefaults() const;               // this table taken as the card's defaults
};

AmdgpuClocks ReadAmdgpuClocks(const Sysfs& sysfs, const std::string& deviceDir);

class AmdgpuBackend : public CardBackend {
public:
    using CardBackend::CardBackend;

    int32_t ClockInit(int32_t reserved) override;
    int32_t ClockGetCurrent(uint32_t* core, uint32_t* memory) override;
    int32_t ClockGet3D(uint32_t* core, uint32_t* memory) override;
    int32_t ClockGet3DLimits(uint32_t* coreDefault, uint32_t* coreSecond, uint32_t* coreMax,
                             uint32_t* memoryDefault, uint32_t* memorySecond, uint32_t* memoryMax) override;
    int32_t ThermGetTemperature(int32_t* celsius) override;
    int32_t FanSpeedVariable() override;
    int32_t FanGetSpeed(uint32_t* percent) override;
    std::vector<std::string> Report() const override;

    // Writes go through nvgpio-helper (AmdgpuWrites.cpp).
    int32_t ClockUnInit() override;
    int32_t ClockSet3D(uint32_t core, uint32_t memory, int32_t flag) override;
    int32_t Clock3DInternalTestExists() override;
    int32_t FanSetSpeed(uint32_t percent) override;

    // Power limit (hwmon power1_cap) and core voltage offset (OD_VDDGFX_OFFSET), AmdgpuPower.cpp.
    int32_t PowerGetLimits(uint32_t* minimum, uint32_t* fallback, uint32_t* maximum, uint32_t* current) override;
    int32_t PowerGetDraw(uint32_t* milliwatts) override;
    int32_t PowerSetLimit(uint32_t milliwatts, int32_t flag) override;
    int32_t VoltageGetOffset(int32_t* minimum, int32_t* maximum, int32_t* current) override;
    int32_t VoltageSetOffset(int32_t millivolts, int32_t flag) override;

    // "yes, through nvgpio-helper" or why not, for nvgpio-info.
    std::string WriteAdvice() const;

    // The kernel option that turns overdrive on, as the user is told it.
    std::string OverdriveAdvice() const;

protected:
    AmdgpuClocks Read() const;
    // The defaults kept since boot, read once per process.
    ClockDefaults Defaults(const AmdgpuClocks& now) const;
    void SayWhenOverdriveOff(const AmdgpuClocks& now) const;

private:
    int32_t FanAutomatic();
    HelperClient& Helper();
    int32_t InternalTest(uint32_t coreMhz, uint32_t memoryMhz);
    // A power or offset change through the helper by the library's flag; flag 2 under the test.
    int32_t ChangeByFlag(const std::string& change, const std::string& what, int32_t flag);

    mutable std::mutex mutex_;
    mutable std::optional<ClockDefaults> defaults_;
    std::mutex writeMutex_;
    std::unique_ptr<HelperClient> helper_;
    bool fanFixed_ = false;
};

}  // namespace nvgpio::hw
