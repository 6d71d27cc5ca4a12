// Loads the real nvgpio.so from the program folder and gives every test its own temporary
// board file, state file, call log and fixed "now".
#pragma once

#include "nvgpio.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nvgpiotest {

struct Library {
    void* Handle = nullptr;
    nvgpio::ClockInitFn ClockInit;
    nvgpio::ClockUnInitFn ClockUnInit;
    nvgpio::ClockGetCurrentFn ClockGetCurrent;
    nvgpio::Clock2DExistsFn Clock2DExists;
    nvgpio::Clock2DInternalTestExistsFn Clock2DInternalTestExists;
    nvgpio::ClockGet2DFn ClockGet2D;
    nvgpio::ClockSet2DFn ClockSet2D;
    nvgpio::ClockGet2DLimitsFn ClockGet2DLimits;
    nvgpio::Clock3DInternalTestExistsFn Clock3DInternalTestExists;
    nvgpio::ClockGet3DFn ClockGet3D;
    nvgpio::ClockSet3DFn ClockSet3D;
    nvgpio::ClockGet3DLimitsFn ClockGet3DLimits;
    nvgpio::FanSpeedVariableFn FanSpeedVariable;
    nvgpio::FanGetSpeedFn FanGetSpeed;
    nvgpio::FanSetSpeedFn FanSetSpeed;
    nvgpio::ThermGetTemperatureFn ThermGetTemperature;
    nvgpio::DispGetCurrentScanlineFn DispGetCurrentScanline;
    nvgpio::I2CInitFn I2CInit;
    nvgpio::I2CAccess32Fn I2CAccess32;
    nvgpio::GPIOAccess32Fn GPIOAccess32;
    nvgpio::PowerGetLimitsFn PowerGetLimits;
    nvgpio::PowerGetDrawFn PowerGetDraw;
    nvgpio::PowerSetLimitFn PowerSetLimit;
    nvgpio::VoltageGetOffsetFn VoltageGetOffset;
    nvgpio::VoltageSetOffsetFn VoltageSetOffset;

    // Opens the library at path and binds every entry point; aborts the test program on failure.
    static Library Open(const std::string& path);
    static Library& Dist();  // the program folder's nvgpio.so, opened once
};

struct Pair {
    uint32_t Core = 0, Memory = 0;
    bool operator==(const Pair&) const = default;
};
void PrintTo(const Pair& pair, std::ostream* out);

constexpr uint32_t MHz(uint32_t mhz) { return mhz * 1000000u; }

struct ProgramRun {
    int ExitCode = -1;
    std::string Output;  // stdout and stderr together
};

// Starts a program with the current environment and waits for it.
ProgramRun RunProgram(const std::vector<std::string>& argv);
// Starts a program without waiting; Wait returns its exit code.
int StartProgram(const std::vector<std::string>& argv);
int WaitProgram(int pid);

std::string SimPath();
std::string ClientPath();
std::string ReadText(const std::string& path);
std::vector<std::string> ReadLines(const std::string& path);

class BoardTest : public ::testing::Test {
protected:
    static constexpr int64_t kStartMs = 1765600000000;

    void SetUp() override;
    void TearDown() override;

    std::string Path(const std::string& name) const { return Folder + "/" + name; }
    void WriteBoard(const std::string& text);
    void SetNow(int64_t ms);
    void Advance(int64_t ms) { SetNow(NowMs + ms); }
    ProgramRun Sim(const std::vector<std::string>& args);

    Pair Get3D();
    int32_t Temperature();  // the sensor reading; fails the test when the read fails

    // One register transaction of the voltage regulators, exactly as the advanced utility
    // sends it; the status of the first failing byte, else of the last.
    uint16_t WriteRegister(uint8_t address, uint8_t code);
    uint16_t ReadRegister(uint8_t address, uint16_t& code);

    Library& Lib = Library::Dist();
    std::string Folder;
    int64_t NowMs = kStartMs;
};

}  // namespace nvgpiotest
