#include "SimBackend.h"

// The simulated board's entry points (EntryPoints.cpp).
namespace nvgpio::sim {
int32_t nvuClockInit(int32_t reserved);
int32_t nvuClockUnInit(void);
int32_t nvuClockGetCurrent(uint32_t* core, uint32_t* memory);
int32_t nvuClock2DExists(void);
int32_t nvuClock2DInternalTestExists(void);
int32_t nvuClockGet2D(uint32_t* core, uint32_t* memory);
int32_t nvuClockSet2D(uint32_t core, uint32_t memory, int32_t flag);
int32_t nvuClockGet2DLimits(uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*);
int32_t nvuClock3DInternalTestExists(void);
int32_t nvuClockGet3D(uint32_t* core, uint32_t* memory);
int32_t nvuClockSet3D(uint32_t core, uint32_t memory, int32_t flag);
int32_t nvuClockGet3DLimits(uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*);
int32_t nvuFanSpeedVariable(void);
int32_t nvuFanGetSpeed(uint32_t* percent);
int32_t nvuFanSetSpeed(uint32_t percent);
int32_t nvuThermGetTemperature(int32_t* celsius);
int32_t nvuDispGetCurrentScanline(uint32_t* line);
uint16_t nvuI2CInit(uint16_t value);
uint16_t nvuI2CAccess32(uint32_t* busHandle, uint16_t command, uint16_t* data, uint16_t flags);
int32_t nvuGPIOAccess32(uint32_t* handle, uint32_t command, uint32_t* data, uint32_t flags);
int32_t nvuPowerGetLimits(uint32_t* minimum, uint32_t* fallback, uint32_t* maximum, uint32_t* current);
int32_t nvuPowerGetDraw(uint32_t* milliwatts);
int32_t nvuPowerSetLimit(uint32_t milliwatts, int32_t flag);
int32_t nvuVoltageGetOffset(int32_t* minimum, int32_t* maximum, int32_t* current);
int32_t nvuVoltageSetOffset(int32_t millivolts, int32_t flag);
}  // namespace nvgpio::sim

namespace nvgpio {

namespace {

class SimBackend final : public Backend {
public:
    std::string Describe() const override { return "Simulated board"; }
    Identity Identify() const override { return {"sim", "Simulated board", "sim", "sim"}; }

    int32_t ClockInit(int32_t reserved) override { return sim::nvuClockInit(reserved); }
    int32_t ClockUnInit() override { return sim::nvuClockUnInit(); }
    int32_t ClockGetCurrent(uint32_t* core, uint32_t* memory) override
    {
        return sim::nvuClockGetCurrent(core, memory);
    }
    int32_t ClockGet3D(uint32_t* core, uint32_t* memory) override { return sim::nvuClockGet3D(core, memory); }
    int32_t ClockGet3DLimits(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d, uint32_t* e, uint32_t* f) override
    {
        return sim::nvuClockGet3DLimits(a, b, c, d, e, f);
    }
    int32_t ThermGetTemperature(int32_t* celsius) override { return sim::nvuThermGetTemperature(celsius); }
    int32_t Clock2DExists() override { return sim::nvuClock2DExists(); }
    int32_t Clock2DInternalTestExists() override { return sim::nvuClock2DInternalTestExists(); }
    int32_t ClockGet2D(uint32_t* core, uint32_t* memory) override { return sim::nvuClockGet2D(core, memory); }
    int32_t ClockSet2D(uint32_t core, uint32_t memory, int32_t flag) override
    {
        return sim::nvuClockSet2D(core, memory, flag);
    }
    int32_t ClockGet2DLimits(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d, uint32_t* e, uint32_t* f) override
    {
        return sim::nvuClockGet2DLimits(a, b, c, d, e, f);
    }
    int32_t Clock3DInternalTestExists() override { return sim::nvuClock3DInternalTestExists(); }
    int32_t ClockSet3D(uint32_t core, uint32_t memory, int32_t flag) override
    {
        return sim::nvuClockSet3D(core, memory, flag);
    }
    int32_t FanSpeedVariable() override { return sim::nvuFanSpeedVariable(); }
    int32_t FanGetSpeed(uint32_t* percent) override { return sim::nvuFanGetSpeed(percent); }
    int32_t FanSetSpeed(uint32_t percent) override { return sim::nvuFanSetSpeed(percent); }
    int32_t DispGetCurrentScanline(uint32_t* line) override { return sim::nvuDispGetCurrentScanline(line); }
    uint16_t I2CInit(uint16_t value) override { return sim::nvuI2CInit(value); }
    uint16_t I2CAccess32(uint32_t* bus, uint16_t command, uint16_t* data, uint16_t flags) override
    {
        return sim::nvuI2CAccess32(bus, command, data, flags);
    }
    int32_t GPIOAccess32(uint32_t* handle, uint32_t command, uint32_t* data, uint32_t flags) override
    {
        return sim::nvuGPIOAccess32(handle, command, data, flags);
    }
    int32_t PowerGetLimits(uint32_t* minimum, uint32_t* fallback, uint32_t* maximum, uint32_t* current) override
    {
        return sim::nvuPowerGetLimits(minimum, fallback, maximum, current);
    }
    int32_t PowerGetDraw(uint32_t* milliwatts) override { return sim::nvuPowerGetDraw(milliwatts); }
    int32_t PowerSetLimit(uint32_t milliwatts, int32_t flag) override
    {
        return sim::nvuPowerSetLimit(milliwatts, flag);
    }
    int32_t VoltageGetOffset(int32_t* minimum, int32_t* maximum, int32_t* current) override
    {
        return sim::nvuVoltageGetOffset(minimum, maximum, current);
    }
    int32_t VoltageSetOffset(int32_t millivolts, int32_t flag) override
    {
        return sim::nvuVoltageSetOffset(millivolts, flag);
    }
};

}  // namespace

std::unique_ptr<Backend> MakeSimBackend() { return std::make_unique<SimBackend>(); }

}  // namespace nvgpio
