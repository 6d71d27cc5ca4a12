// One implementation of the library's entry points: the simulated board or a real card. The
// exported C functions hand every call to the backend chosen at the first call.
#pragma once

#include "Status.h"

#include <cstdint>
#include <string>

namespace nvgpio {

class Backend {
public:
    virtual ~Backend() = default;

    // What the user is told is in use: "Simulated board", "AMD Radeon RX 6800 (card1, amdgpu)".
    virtual std::string Describe() const = 0;
    // The same for programs: the lines nvuLibraryIdentify gives.
    struct Identity {
        std::string Backend, Name, Driver, Card;
    };
    virtual Identity Identify() const = 0;

    virtual int32_t ClockInit(int32_t reserved) = 0;
    virtual int32_t ClockUnInit() = 0;
    virtual int32_t ClockGetCurrent(uint32_t* core, uint32_t* memory) = 0;
    virtual int32_t ClockGet3D(uint32_t* core, uint32_t* memory) = 0;
    virtual int32_t ClockGet3DLimits(uint32_t* coreDefault, uint32_t* coreSecond, uint32_t* coreMax,
                                     uint32_t* memoryDefault, uint32_t* memorySecond, uint32_t* memoryMax) = 0;
    virtual int32_t ThermGetTemperature(int32_t* celsius) = 0;

    // What a real card cannot do answers "not supported" (or "absent") unless a backend says more.
    virtual int32_t Clock2DExists() { return 0; }
    virtual int32_t Clock2DInternalTestExists() { return 0; }
    virtual int32_t ClockGet2D(uint32_t*, uint32_t*) { return board::kUnsupported; }
    virtual int32_t ClockSet2D(uint32_t, uint32_t, int32_t) { return board::kUnsupported; }
    virtual int32_t ClockGet2DLimits(uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*)
    {
        return board::kUnsupported;
    }
    virtual int32_t Clock3DInternalTestExists() { return 0; }
    virtual int32_t ClockSet3D(uint32_t, uint32_t, int32_t) { return board::kUnsupported; }
    virtual int32_t FanSpeedVariable() { return 0; }
    virtual int32_t FanGetSpeed(uint32_t*) { return board::kUnsupported; }
    virtual int32_t FanSetSpeed(uint32_t) { return board::kUnsupported; }
    virtual int32_t DispGetCurrentScanline(uint32_t*) { return board::kUnsupported; }
    // No regulator bus on a real card: the advanced utility then hides its voltage controls.
    virtual uint16_t I2CInit(uint16_t) { return 0; }
    virtual uint16_t I2CAccess32(uint32_t*, uint16_t, uint16_t*, uint16_t) { return board::kUnsupported; }
    virtual int32_t GPIOAccess32(uint32_t*, uint32_t, uint32_t*, uint32_t) { return board::kUnsupported; }
    virtual int32_t PowerGetLimits(uint32_t*, uint32_t*, uint32_t*, uint32_t*) { return board::kUnsupported; }
    virtual int32_t PowerGetDraw(uint32_t*) { return board::kUnsupported; }
    virtual int32_t PowerSetLimit(uint32_t, int32_t) { return board::kUnsupported; }
    virtual int32_t VoltageGetOffset(int32_t*, int32_t*, int32_t*) { return board::kUnsupported; }
    virtual int32_t VoltageSetOffset(int32_t, int32_t) { return board::kUnsupported; }
};

}  // namespace nvgpio
