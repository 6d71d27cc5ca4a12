#include "GpuLibrary.h"

#include <string_view>

#include <algorithm>

namespace {

// Stand-ins for entry points the library does not export: fail without touching the outputs.
int32_t MissingInit(int32_t) { return MissingEntryPointStatus; }
int32_t MissingNoArgs() { return MissingEntryPointStatus; }
int32_t MissingNoInternalTest() { return 0; }
int32_t MissingPair(uint32_t*, uint32_t*) { return MissingEntryPointStatus; }
int32_t MissingLimits(uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*)
{
    return MissingEntryPointStatus;
}
int32_t MissingSet3D(uint32_t, uint32_t, int32_t) { return MissingEntryPointStatus; }
int32_t MissingOutValue(uint32_t*) { return MissingEntryPointStatus; }
int32_t MissingInValue(uint32_t) { return MissingEntryPointStatus; }
int32_t MissingTemperature(int32_t*) { return MissingEntryPointStatus; }

template <typename Fn>
void Bind(const platform::Module& module, const char* name, Fn& slot, Fn standIn,
          std::vector<std::string>& missing)
{
    slot = reinterpret_cast<Fn>(module.Symbol(name));
    if (slot == nullptr) {
        slot = standIn;
        missing.emplace_back(name);
    }
}

}  // namespace

bool GpuLibrary::Exports(const std::string& entryPoint) const
{
    return std::find(Missing.begin(), Missing.end(), entryPoint) == Missing.end();
}

const GpuClockEntryPoints& GpuLibrary::Unbound()
{
    static const GpuClockEntryPoints unbound{
        &MissingInit,       &MissingNoArgs,         &MissingPair,    &MissingPair,
        &MissingLimits,     &MissingNoInternalTest, &MissingSet3D,   &MissingNoArgs,
        &MissingOutValue,   &MissingInValue,        &MissingTemperature, &MissingOutValue,
    };
    return unbound;
}

GpuLibrary::GpuLibrary(std::unique_ptr<platform::Module> module) : Module(std::move(module)) {}

std::unique_ptr<GpuLibrary> GpuLibrary::Load(platform::ModuleLoader& loader,
                                             const std::filesystem::path& absolutePath)
{
    auto module = loader.Load(absolutePath);
    if (!module)
        return nullptr;
    std::unique_ptr<GpuLibrary> library(new GpuLibrary(std::move(module)));
    const platform::Module& m = *library->Module;
    GpuClockEntryPoints& f = library->Functions;
    auto& missing = library->Missing;
    Bind(m, "nvuClockInit", f.nvuClockInit, &MissingInit, missing);
    Bind(m, "nvuClockUnInit", f.nvuClockUnInit, &MissingNoArgs, missing);
    Bind(m, "nvuClockGetCurrent", f.nvuClockGetCurrent, &MissingPair, missing);
    Bind(m, "nvuClockGet3D", f.nvuClockGet3D, &MissingPair, missing);
    Bind(m, "nvuClockGet3DLimits", f.nvuClockGet3DLimits, &MissingLimits, missing);
    Bind(m, "nvuClock3DInternalTestExists", f.nvuClock3DInternalTestExists,
         &MissingNoInternalTest, missing);
    Bind(m, "nvuClockSet3D", f.nvuClockSet3D, &MissingSet3D, missing);
    Bind(m, "nvuFanSpeedVariable", f.nvuFanSpeedVariable, &MissingNoArgs, missing);
    Bind(m, "nvuFanGetSpeed", f.nvuFanGetSpeed, &MissingOutValue, missing);
    Bind(m, "nvuFanSetSpeed", f.nvuFanSetSpeed, &MissingInValue, missing);
    Bind(m, "nvuThermGetTemperature", f.nvuThermGetTemperature, &MissingTemperature, missing);
    Bind(m, "nvuDispGetCurrentScanline", f.nvuDispGetCurrentScanline, &MissingOutValue, missing);
    return library;
}

std::string GpuLibrary::BoardName(platform::ModuleLoader& loader, const std::filesystem::path& absolutePath)
{
    auto module = loader.Load(absolutePath);
    if (!module)
        return {};
    auto describe = reinterpret_cast<nvgpio::LibraryDescribeFn>(module->Symbol("nvuLibraryDescribe"));
    char text[256] = {};
    if (describe == nullptr || describe(text, sizeof text) != 0)
        return {};
    return text;
}

bool GpuLibrary::SimulatedBoard(platform::ModuleLoader& loader, const std::filesystem::path& absolutePath)
{
    auto module = loader.Load(absolutePath);
    if (!module)
        return false;
    auto identify = reinterpret_cast<nvgpio::LibraryIdentifyFn>(module->Symbol("nvuLibraryIdentify"));
    char text[512] = {};
    return identify != nullptr && identify(text, sizeof text) == 0 &&
           std::string_view(text).starts_with("backend=sim\n");
}

std::string GpuLibrary::BoardVersionLine(platform::ModuleLoader& loader,
                                         const std::filesystem::path& absolutePath)
{
    const std::string board = BoardName(loader, absolutePath);
    return "Board: " + (board.empty() ? std::string("nvgpio.so cannot be loaded") : board) + "\n";
}
