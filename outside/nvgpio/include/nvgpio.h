// GPU utility library interface: the entry points of nvgpio.so, with C linkage.
// Every function returns a status, 0 for success, except nvuI2CInit (non-zero is success).
// Clocks are in Hz, temperatures in whole degrees Celsius.
#pragma once

#include <cstdint>

extern "C" {

int32_t nvuClockInit(int32_t reserved);
int32_t nvuClockUnInit(void);
int32_t nvuClockGetCurrent(uint32_t* core, uint32_t* memory);
int32_t nvuClock2DExists(void);
int32_t nvuClock2DInternalTestExists(void);
int32_t nvuClockGet2D(uint32_t* core, uint32_t* memory);
int32_t nvuClockSet2D(uint32_t core, uint32_t memory, int32_t flag);
int32_t nvuClockGet2DLimits(uint32_t* coreDefault, uint32_t* coreSecond, uint32_t* coreMax,
                            uint32_t* memoryDefault, uint32_t* memorySecond, uint32_t* memoryMax);
int32_t nvuClock3DInternalTestExists(void);
int32_t nvuClockGet3D(uint32_t* core, uint32_t* memory);
// flag 0: put the pair in force for a trial; 1: put the given (saved) pair back, 0 when the trial
// pair was stable; 2: test the pair in one call without changing the clocks; 3: apply the pair.
int32_t nvuClockSet3D(uint32_t core, uint32_t memory, int32_t flag);
int32_t nvuClockGet3DLimits(uint32_t* coreDefault, uint32_t* coreSecond, uint32_t* coreMax,
                            uint32_t* memoryDefault, uint32_t* memorySecond, uint32_t* memoryMax);
int32_t nvuFanSpeedVariable(void);
int32_t nvuFanGetSpeed(uint32_t* percent);
// percent 0 … 100 holds the fan at that speed; NVGPIO_FAN_AUTOMATIC gives it back to the board's
// own control (a real card's automatic mode, the simulated board's reset speed).
int32_t nvuFanSetSpeed(uint32_t percent);
#define NVGPIO_FAN_AUTOMATIC 0xFFFFFFFFu
int32_t nvuThermGetTemperature(int32_t* celsius);
int32_t nvuDispGetCurrentScanline(uint32_t* line);

// I2C: nvuI2CInit(1) prepares the bus, non-zero result is success. nvuI2CAccess32 commands:
// 1 open (fills *busHandle), 2 close, 3 write the low byte of *data, 4 read one byte into the low
// byte of *data. Flags: 0x01 start before the byte, 0x02 stop after it, 0x04 acknowledge,
// 0x40 / 0x80 port bits. Result 0 is success.
uint16_t nvuI2CInit(uint16_t value);
uint16_t nvuI2CAccess32(uint32_t* busHandle, uint16_t command, uint16_t* data, uint16_t flags);
int32_t nvuGPIOAccess32(uint32_t* handle, uint32_t command, uint32_t* data, uint32_t flags);

// Power limit in milliwatts. flag as for nvuClockSet3D: 0 trial (the helper puts the limit
// before it back by itself at the trial's deadline), 1 put back the limit before the trial,
// 3 keep; 2, where nvuClock3DInternalTestExists is non-zero, tries the value under the library's
// own test and puts the one before back (0: it passed). Status 3 where the card has no such
// control, 2 out of the card's own range (refused, nothing written).
int32_t nvuPowerGetLimits(uint32_t* minimumMilliwatts, uint32_t* defaultMilliwatts,
                          uint32_t* maximumMilliwatts, uint32_t* currentMilliwatts);
int32_t nvuPowerGetDraw(uint32_t* milliwatts);
int32_t nvuPowerSetLimit(uint32_t milliwatts, int32_t flag);
// Core voltage offset in millivolts (negative is an undervolt).
int32_t nvuVoltageGetOffset(int32_t* minimumMillivolts, int32_t* maximumMillivolts,
                            int32_t* currentMillivolts);
int32_t nvuVoltageSetOffset(int32_t millivolts, int32_t flag);

// What the library drives, as the user is told it: "Simulated board", "AMD Radeon RX 6800 (card1,
// amdgpu)". Copies at most size - 1 bytes and a terminating NUL; 0 on success.
int32_t nvuLibraryDescribe(char* text, uint32_t size);
// The same for programs, one "key=value" line each: backend (sim or hardware), name, driver
// (sim for the simulated board, empty without a card), card (PCI slot and vendor:device:
// subsystem vendor:subsystem ids, "sim" for the simulated board, empty without a card). Copies
// as nvuLibraryDescribe does; 0 on success.
int32_t nvuLibraryIdentify(char* text, uint32_t size);

}  // extern "C"

// Pointer types for binding by name.
namespace nvgpio {
using ClockInitFn = decltype(&nvuClockInit);
using ClockUnInitFn = decltype(&nvuClockUnInit);
using ClockGetCurrentFn = decltype(&nvuClockGetCurrent);
using Clock2DExistsFn = decltype(&nvuClock2DExists);
using Clock2DInternalTestExistsFn = decltype(&nvuClock2DInternalTestExists);
using ClockGet2DFn = decltype(&nvuClockGet2D);
using ClockSet2DFn = decltype(&nvuClockSet2D);
using ClockGet2DLimitsFn = decltype(&nvuClockGet2DLimits);
using Clock3DInternalTestExistsFn = decltype(&nvuClock3DInternalTestExists);
using ClockGet3DFn = decltype(&nvuClockGet3D);
using ClockSet3DFn = decltype(&nvuClockSet3D);
using ClockGet3DLimitsFn = decltype(&nvuClockGet3DLimits);
using FanSpeedVariableFn = decltype(&nvuFanSpeedVariable);
using FanGetSpeedFn = decltype(&nvuFanGetSpeed);
using FanSetSpeedFn = decltype(&nvuFanSetSpeed);
using ThermGetTemperatureFn = decltype(&nvuThermGetTemperature);
using DispGetCurrentScanlineFn = decltype(&nvuDispGetCurrentScanline);
using I2CInitFn = decltype(&nvuI2CInit);
using I2CAccess32Fn = decltype(&nvuI2CAccess32);
using GPIOAccess32Fn = decltype(&nvuGPIOAccess32);
using LibraryDescribeFn = decltype(&nvuLibraryDescribe);
using PowerGetLimitsFn = decltype(&nvuPowerGetLimits);
using PowerGetDrawFn = decltype(&nvuPowerGetDraw);
using PowerSetLimitFn = decltype(&nvuPowerSetLimit);
using VoltageGetOffsetFn = decltype(&nvuVoltageGetOffset);
using VoltageSetOffsetFn = decltype(&nvuVoltageSetOffset);
using LibraryIdentifyFn = decltype(&nvuLibraryIdentify);
}  // namespace nvgpio
