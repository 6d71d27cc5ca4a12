// The monitor's and the command's way to the board: the GPU utility library bound by name through
// its C interface only, so it works on whichever backend the library drives.
#pragma once

#include "BusLock.h"
#include "nvgpio.h"
#include "platform/os/ModuleLoader.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace monitor {

struct BoardFunctions {
    nvgpio::ClockInitFn ClockInit = nullptr;
    nvgpio::ClockUnInitFn ClockUnInit = nullptr;
    nvgpio::ClockGetCurrentFn ClockGetCurrent = nullptr;
    nvgpio::ClockGet3DFn ClockGet3D = nullptr;
    nvgpio::ClockSet3DFn ClockSet3D = nullptr;
    nvgpio::ClockGet3DLimitsFn ClockGet3DLimits = nullptr;
    nvgpio::Clock3DInternalTestExistsFn Clock3DInternalTestExists = nullptr;
    nvgpio::FanSpeedVariableFn FanSpeedVariable = nullptr;
    nvgpio::FanGetSpeedFn FanGetSpeed = nullptr;
    nvgpio::FanSetSpeedFn FanSetSpeed = nullptr;
    nvgpio::ThermGetTemperatureFn ThermGetTemperature = nullptr;
    nvgpio::I2CInitFn I2CInit = nullptr;
    nvgpio::I2CAccess32Fn I2CAccess32 = nullptr;
    nvgpio::LibraryDescribeFn LibraryDescribe = nullptr;
    nvgpio::LibraryIdentifyFn LibraryIdentify = nullptr;
    nvgpio::PowerGetLimitsFn PowerGetLimits = nullptr;
    nvgpio::PowerGetDrawFn PowerGetDraw = nullptr;
    nvgpio::PowerSetLimitFn PowerSetLimit = nullptr;
    nvgpio::VoltageGetOffsetFn VoltageGetOffset = nullptr;
    nvgpio::VoltageSetOffsetFn VoltageSetOffset = nullptr;
};

// The board in use, as the library names it.
struct BoardIdentity {
    std::string Backend;  // "sim", "hardware"; empty when the library does not say
    std::string Name;     // "Simulated board", "AMD Radeon RX 6800", "No card"
    std::string Driver;   // "sim", "amdgpu", …; empty without a card
    std::string Card;     // slot and ids, "sim"; empty without a card
    bool Simulated() const { return Backend == "sim"; }
    bool NoCard() const { return Backend == "hardware" && Card.empty(); }
};

struct Voltages {
    std::optional<float> Core;
    std::optional<float> Memory;
};

// Runs a piece of board work under the caller's own board lock (the advanced utility's, when the
// monitor lives in its process); the default runs it as it is.
using BoardSerialiser = std::function<void(const std::function<void()>&)>;

class BoardLink {
public:
    // nullptr when the library cannot be loaded; missing entry points fail their calls.
    static std::unique_ptr<BoardLink> Load(platform::ModuleLoader& loader,
                                           const std::filesystem::path& absolutePath,
                                           std::string* error = nullptr);
    ~BoardLink();

    const BoardFunctions& Functions() const { return F; }
    // The library's path; the backend's and card's description for the status line.
    const std::filesystem::path& Path() const { return LibraryPath; }
    // Asked once; a library without nvuLibraryIdentify gives its description as the name only.
    const BoardIdentity& Identity() const;

    struct Clocks {
        uint32_t Core = 0, Memory = 0;
    };
    std::optional<Clocks> CurrentClocks() const;
    std::optional<int32_t> Temperature() const;
    std::optional<uint32_t> FanPercent() const;
    bool FanVariable() const;
    int32_t SetFanPercent(uint32_t percent) const;
    // Both regulators over I2C, each read one transaction under the suite's bus lock. Empty
    // values when the bus or a regulator does not answer, or the bus lock was not had in time
    // (a stop request ends that wait at once).
    Voltages ReadVoltages(const BusWait& wait = {});

private:
    BoardLink() = default;
    std::optional<int32_t> ReadRegulatorCode(uint8_t device, const BusWait& wait, bool& busGivenUp);

    std::unique_ptr<platform::Module> Module;
    std::filesystem::path LibraryPath;
    BoardFunctions F;
    bool I2CReady = false;
    bool I2CTried = false;
    mutable std::optional<BoardIdentity> Identified;
};

// Volts at a regulator code, as the advanced utility's voltage displays show them.
float RegulatorVolts(int32_t code, bool core);

}  // namespace monitor
