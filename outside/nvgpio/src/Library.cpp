// The exported entry points: each hands its call to the backend chosen at the library's first
// call (the simulated board or the card in the machine).
#include "nvgpio.h"

#include "Backend.h"
#include "sim/SimBackend.h"
#include "hw/Choice.h"

#include <cstdlib>
#include <cstring>

namespace {

// Only the test build reads the device tree from another root; the installed library always
// reads the machine's own.
std::string SysfsRoot()
{
#ifdef NVGPIO_TEST_SYSFS_ROOT
    if (const char* root = std::getenv("NVGPIO_SYSFS_ROOT"); root != nullptr && root[0] == '/') return root;
#endif
    return "/";
}

nvgpio::Backend& Active()
{
    static const std::unique_ptr<nvgpio::Backend> backend = [] {
        try {
            return nvgpio::hw::ChooseBackend(nvgpio::hw::CurrentBackendChoice(),
                                             nvgpio::hw::Sysfs(SysfsRoot()), nvgpio::MakeSimBackend);
        } catch (...) {
            // Nothing may unwind into a C caller; the simulated board needs no probing.
            return nvgpio::MakeSimBackend();
        }
    }();
    return *backend;
}

// Calls a backend operation without letting an exception reach the C caller.
template <class Result, class Call>
Result Guarded(Result failed, Call call) noexcept
{
    try {
        return call(Active());
    } catch (...) {
        return failed;
    }
}

constexpr int32_t kFailed = nvgpio::board::kNoBoard;

int32_t CopyOut(const std::string& value, char* text, uint32_t size)
{
    if (text == nullptr || size == 0) return nvgpio::board::kInvalid;
    const std::size_t length = std::min<std::size_t>(value.size(), size - 1);
    std::memcpy(text, value.data(), length);
    text[length] = '\0';
    return nvgpio::board::kOk;
}

}  // namespace

extern "C" {

int32_t nvuClockInit(int32_t reserved)
{
    return Guarded(kFailed, [&](nvgpio::Backend& b) { return b.ClockInit(reserved); });
}

int32_t nvuClockUnInit(void)
{
    return Guarded(kFailed, [&](nvgpio::Backend& b) { return b.ClockUnInit(); });
}

int32_t nvuClockGetCurrent(uint32_t* core, uint32_t* memory)
{
    return Guarded(kFailed, [&](nvgpio::Backend& b) { return b.ClockGetCurrent(core, memory); });
}

int32_t nvuClock2DExists(void)
{
    return Guarded(0, [&](nvgpio::Backend& b) { return b.Clock2DExists(); });
}

int32_t nvuClock2DInternalTestExists(void)
{
    return Guarded(0, [&](nvgpio::Backend& b) { return b.Clock2DInternalTestExists(); });
}

int32_t nvuClockGet2D(uint32_t* core, uint32_t* memory)
{
    return Guarded(kFailed, [&](nvgpio::Backend& b) { return b.ClockGet2D(core, memory); });
}

int32_t nvuClockSet2D(uint32_t core, uint32_t memory, int32_t flag)
{
    return Guarded(kFailed, [&](nvgpio::Backend& b) { return b.ClockSet2D(core, memory, flag); });
}

int32_t nvuClockGet2DLimits(uint32_t* coreDefault, uint32_t* coreSecond, uint32_t* coreMax,
                            uint32_t* memoryDefault, uint32_t* memorySecond, uint32_t* memoryMax)
{
    return Guarded(kFailed, [&](nvgpio::Backend& b) {
        return b.ClockGet2DLimits(coreDefault, coreSecond, coreMax, memoryDefault, memorySecond, memoryMax);
    });
}

int32_t nvuClock3DInternalTestExists(void)
{
    return Guarded(0, [&](nvgpio::Backend& b) { return b.Clock3DInternalTestExists(); });
}

int32_t nvuClockGet3D(uint32_t* core, uint32_t* memory)
{
    return Guarded(kFailed, [&](nvgpio::Backend& b) { return b.ClockGet3D(core, memory); });
}

int32_t nvuClockSet3D(uint32_t core, uint32_t memory, int32_t flag)
{
    return Guarded(kFailed, [&](nvgpio::Backend& b) { return b.ClockSet3D(core, memory, flag); });
}

int32_t nvuClockGet3DLimits(uint32_t* coreDefault, uint32_t* coreSecond, uint32_t* coreMax,
                            uint32_t* memoryDefault, uint32_t* memorySecond, uint32_t* memoryMax)
{
    return Guarded(kFailed, [&](nvgpio::Backend& b) {
        return b.ClockGet3DLimits(coreDefault, coreSecond, coreMax, memoryDefault, memorySecond, memoryMax);
    });
}

int32_t nvuFanSpeedVariable(void)
{
    return Guarded(0, [&](nvgpio::Backend& b) { return b.FanSpeedVariable(); });
}

int32_t nvuFanGetSpeed(uint32_t* percent)
{
    return Guarded(kFailed, [&](nvgpio::Backend& b) { return b.FanGetSpeed(percent); });
}

int32_t nvuFanSetSpeed(uint32_t percent)
{
    return Guarded(kFailed, [&](nvgpio::Backend& b) { return b.FanSetSpeed(percent); });
}

int32_t nvuThermGetTemperature(int32_t* celsius)
{
    return Guarded(kFailed, [&](nvgpio::Backend& b) { return b.ThermGetTemperature(celsius); });
}

int32_t nvuDispGetCurrentScanline(uint32_t* line)
{
    return Guarded(kFailed, [&](nvgpio::Backend& b) { return b.DispGetCurrentScanline(line); });
}

uint16_t nvuI2CInit(uint16_t value)
{
    return Guarded(uint16_t{0}, [&](nvgpio::Backend& b) { return b.I2CInit(value); });
}

uint16_t nvuI2CAccess32(uint32_t* busHandle, uint16_t command, uint16_t* data, uint16_t flags)
{
    return Guarded(uint16_t{nvgpio::board::kNoBoard},
                   [&](nvgpio::Backend& b) { return b.I2CAccess32(busHandle, command, data, flags); });
}

int32_t nvuGPIOAccess32(uint32_t* handle, uint32_t command, uint32_t* data, uint32_t flags)
{
    return Guarded(kFailed, [&](nvgpio::Backend& b) { return b.GPIOAccess32(handle, command, data, flags); });
}

int32_t nvuPowerGetLimits(uint32_t* minimumMilliwatts, uint32_t* defaultMilliwatts, uint32_t* maximumMilliwatts,
                          uint32_t* currentMilliwatts)
{
    return Guarded(kFailed, [&](nvgpio::Backend& b) {
        return b.PowerGetLimits(minimumMilliwatts, defaultMilliwatts, maximumMilliwatts, currentMilliwatts);
    });
}

int32_t nvuPowerGetDraw(uint32_t* milliwatts)
{
    return Guarded(kFailed, [&](nvgpio::Backend& b) { return b.PowerGetDraw(milliwatts); });
}

int32_t nvuPowerSetLimit(uint32_t milliwatts, int32_t flag)
{
    return Guarded(kFailed, [&](nvgpio::Backend& b) { return b.PowerSetLimit(milliwatts, flag); });
}

int32_t nvuVoltageGetOffset(int32_t* minimumMillivolts, int32_t* maximumMillivolts, int32_t* currentMillivolts)
{
    return Guarded(kFailed, [&](nvgpio::Backend& b) {
        return b.VoltageGetOffset(minimumMillivolts, maximumMillivolts, currentMillivolts);
    });
}

int32_t nvuVoltageSetOffset(int32_t millivolts, int32_t flag)
{
    return Guarded(kFailed, [&](nvgpio::Backend& b) { return b.VoltageSetOffset(millivolts, flag); });
}

int32_t nvuLibraryDescribe(char* text, uint32_t size)
{
    return Guarded(kFailed, [&](nvgpio::Backend& b) { return CopyOut(b.Describe(), text, size); });
}

int32_t nvuLibraryIdentify(char* text, uint32_t size)
{
    return Guarded(kFailed, [&](nvgpio::Backend& b) {
        const nvgpio::Backend::Identity id = b.Identify();
        return CopyOut("backend=" + id.Backend + "\nname=" + id.Name + "\ndriver=" + id.Driver +
                           "\ncard=" + id.Card + "\n",
                       text, size);
    });
}

}  // extern "C"
