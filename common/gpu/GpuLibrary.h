// The clock utility's binding of the GPU utility library: loaded once, entry points looked up by
// name, kept until the binding is destroyed.
#pragma once

#include "nvgpio.h"
#include "platform/os/ModuleLoader.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct GpuClockEntryPoints {
    nvgpio::ClockInitFn nvuClockInit;
    nvgpio::ClockUnInitFn nvuClockUnInit;
    nvgpio::ClockGetCurrentFn nvuClockGetCurrent;
    nvgpio::ClockGet3DFn nvuClockGet3D;
    nvgpio::ClockGet3DLimitsFn nvuClockGet3DLimits;
    nvgpio::Clock3DInternalTestExistsFn nvuClock3DInternalTestExists;
    nvgpio::ClockSet3DFn nvuClockSet3D;
    nvgpio::FanSpeedVariableFn nvuFanSpeedVariable;
    nvgpio::FanGetSpeedFn nvuFanGetSpeed;
    nvgpio::FanSetSpeedFn nvuFanSetSpeed;
    nvgpio::ThermGetTemperatureFn nvuThermGetTemperature;
    nvgpio::DispGetCurrentScanlineFn nvuDispGetCurrentScanline;
};

// Status the stand-ins for missing entry points return.
inline constexpr int32_t MissingEntryPointStatus = -1;

class GpuLibrary {
public:
    // Loads the library and looks up its twelve clock-utility entry points in the library's
    // documented order. nullptr when the library cannot be loaded. An entry point the library
    // lacks is bound to a stand-in that fails with MissingEntryPointStatus (and reports no
    // internal test), so no call ever goes through a null pointer.
    static std::unique_ptr<GpuLibrary> Load(platform::ModuleLoader& loader,
                                            const std::filesystem::path& absolutePath);

    const GpuClockEntryPoints& EntryPoints() const { return Functions; }
    const std::vector<std::string>& MissingEntryPoints() const { return Missing; }
    bool Exports(const std::string& entryPoint) const;

    // What the library drives ("Simulated board", "AMD Radeon RX 6800 (card1, amdgpu)"), from
    // its nvuLibraryDescribe; empty when the library cannot be loaded or does not say.
    static std::string BoardName(platform::ModuleLoader& loader, const std::filesystem::path& absolutePath);
    // Whether the library drives its simulated board (nvuLibraryIdentify's backend=sim).
    static bool SimulatedBoard(platform::ModuleLoader& loader, const std::filesystem::path& absolutePath);
    // The line --version adds: "Board: <BoardName>", or why there is none.
    static std::string BoardVersionLine(platform::ModuleLoader& loader,
                                        const std::filesystem::path& absolutePath);

    // Entry points that all fail as the stand-ins do: what a caller without a library calls.
    static const GpuClockEntryPoints& Unbound();

private:
    GpuLibrary(std::unique_ptr<platform::Module> module);

    std::unique_ptr<platform::Module> Module;
    GpuClockEntryPoints Functions{};
    std::vector<std::string> Missing;
};
