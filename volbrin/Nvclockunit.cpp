#include "Nvclockunit.h"

#include "common/monitor/EventLog.h"

#include "platform/os/Paths.h"

#include <chrono>

namespace {

constexpr int32_t TryPair = 0;
constexpr int32_t RestorePair = 1;
constexpr int32_t OneCallTest = 2;
constexpr int32_t ApplyPair = 3;

}  // namespace

NvClockControl::NvClockControl(const HardwareServices& services) : Services(services)
{
    BoardGuard guard(Services.Board);
    Services.Board.ClockLibrary.Attach();
    BindClockLibrary();
    ReadLimits(&ClockFields::Clock2DLimits, Library().nvuClockGet2DLimits);
    ReadLimits(&ClockFields::Clock3DLimits, Library().nvuClockGet3DLimits);
}

NvClockControl::~NvClockControl()
{
    BoardGuard guard(Services.Board);
    Services.Board.ClockLibrary.Detach();
}

bool NvClockControl::BindClockLibrary()
{
    auto& binding = Services.Board.ClockLibrary;
    auto module = Services.Loader.Load(BoardLibraryPath(Services));
    // Whatever was bound before is given up: after a failed binding every call fails cleanly.
    binding.Functions = ClockEntryPoints::Unbound();
    binding.Module.reset();
    if (!module) {
        Services.Board.ReportMessage(Services.Dialogs, "Cannot load nvgpio.dll\n");
        return false;
    }
    ClockEntryPoints f = ClockEntryPoints::Unbound();
    const platform::Module& m = *module;
    bool complete = true;
    complete &= ResolveEntryPoint(m, "nvuClockInit", f.nvuClockInit);
    complete &= ResolveEntryPoint(m, "nvuClockUnInit", f.nvuClockUnInit);
    complete &= ResolveEntryPoint(m, "nvuClockGetCurrent", f.nvuClockGetCurrent);
    complete &= ResolveEntryPoint(m, "nvuClock2DExists", f.nvuClock2DExists);
    complete &= ResolveEntryPoint(m, "nvuClock2DInternalTestExists", f.nvuClock2DInternalTestExists);
    complete &= ResolveEntryPoint(m, "nvuClockGet2D", f.nvuClockGet2D);
    complete &= ResolveEntryPoint(m, "nvuClockSet2D", f.nvuClockSet2D);
    ResolveEntryPoint(m, "nvuClockGet2DLimits", f.nvuClockGet2DLimits);  // optional: stand-in fails
    complete &= ResolveEntryPoint(m, "nvuClock3DInternalTestExists", f.nvuClock3DInternalTestExists);
    complete &= ResolveEntryPoint(m, "nvuClockGet3D", f.nvuClockGet3D);
    complete &= ResolveEntryPoint(m, "nvuClockSet3D", f.nvuClockSet3D);
    ResolveEntryPoint(m, "nvuClockGet3DLimits", f.nvuClockGet3DLimits);  // optional: stand-in fails
    complete &= ResolveEntryPoint(m, "nvuFanSpeedVariable", f.nvuFanSpeedVariable);
    complete &= ResolveEntryPoint(m, "nvuFanGetSpeed", f.nvuFanGetSpeed);
    complete &= ResolveEntryPoint(m, "nvuFanSetSpeed", f.nvuFanSetSpeed);
    complete &= ResolveEntryPoint(m, "nvuThermGetTemperature", f.nvuThermGetTemperature);
    complete &= ResolveEntryPoint(m, "nvuDispGetCurrentScanline", f.nvuDispGetCurrentScanline);
    if (!complete)
        return false;  // the library is released with `module`, silently
    binding.Module = std::move(module);
    binding.Functions = f;
    return true;
}

void NvClockControl::ReadLimits(ClockLimits ClockFields::*limits,
                                decltype(ClockEntryPoints::nvuClockGet3DLimits) get)
{
    // The library writes into a copy that then becomes the field, whatever the status says.
    ClockLimits l = Snapshot().*limits;
    get(&l.CoreClockDefault, &l.CoreClockSecond, &l.CoreClockMax, &l.MemoryClockDefault,
        &l.MemoryClockSecond, &l.MemoryClockMax);
    Update([&](ClockFields& f) { f.*limits = l; });
}

int32_t NvClockControl::GetPair(decltype(ClockEntryPoints::nvuClockGet3D) get,
                                uint32_t ClockFields::*core, uint32_t ClockFields::*memory)
{
    ClockFields now = Snapshot();
    uint32_t c = now.*core, m = now.*memory;
    int32_t status = get(&c, &m);
    Update([&](ClockFields& f) {
        f.*core = c;
        f.*memory = m;
        f.LastStatus = status;
    });
    return status;
}

void NvClockControl::ReadCurrentClocks()
{
    BoardGuard guard(Services.Board);
    Update([](ClockFields& f) { f.CurrentCoreClock = f.CurrentMemoryClock = 0; });
    if (GetPair(Library().nvuClockGetCurrent, &ClockFields::CurrentCoreClock,
                &ClockFields::CurrentMemoryClock) != 0)
        Services.Board.ReportMessage(Services.Dialogs, " Clock Get Current failed");
}

void NvClockControl::ReadClocks3D()
{
    BoardGuard guard(Services.Board);
    if (GetPair(Library().nvuClockGet3D, &ClockFields::CoreClock3D, &ClockFields::MemoryClock3D) != 0)
        Services.Board.ReportMessage(Services.Dialogs, " Clock Get 3D failed ");
}

void NvClockControl::ReadClockLimits()
{
    BoardGuard guard(Services.Board);
    ReadLimits(&ClockFields::Clock3DLimits, Library().nvuClockGet3DLimits);
}

bool NvClockControl::ReadTemperature()
{
    BoardGuard guard(Services.Board);
    Update([](ClockFields& f) { f.Temperature = 0; });
    int32_t celsius = 0;
    int32_t status = Library().nvuThermGetTemperature(&celsius);
    Update([&](ClockFields& f) {
        f.LastStatus = status;
        f.Temperature = status == 0 ? celsius : 0;
    });
    return status == 0;
}

int32_t NvClockControl::SetClocks3D(uint32_t core, uint32_t memory)
{
    BoardGuard guard(Services.Board);
    int32_t status = GetPair(Library().nvuClockGet3D, &ClockFields::SavedCoreClock3D,
                             &ClockFields::SavedMemoryClock3D);
    if (status != 0) {
        Services.Board.ReportMessage(Services.Dialogs, "Clock Get 3D Error ! ");
        return status;
    }
    status = Library().nvuClockSet3D(core, memory, ApplyPair);
    Update([&](ClockFields& f) { f.LastStatus = status; });
    if (status != 0)
        Services.Board.ReportMessage(Services.Dialogs, "Clock Set 3D Error !");
    return status;
}

bool NvClockControl::TestClocks(uint32_t core, uint32_t memory)
{
    const bool passed = TryClocks(core, memory);
    monitor::RecordEvent(monitor::kEventTest, std::to_string(core / 1'000'000) + "/" +
                                                  std::to_string(memory / 1'000'000) + " MHz " +
                                                  (passed ? "passed" : "failed"));
    return passed;
}

bool NvClockControl::TryClocks(uint32_t core, uint32_t memory)
{
    BoardGuard guard(Services.Board);
    if (Library().nvuClock3DInternalTestExists() != 0) {
        int32_t status = Library().nvuClockSet3D(core, memory, OneCallTest);
        Update([&](ClockFields& f) { f.TestStatus = status; });
        return status == 0;
    }
    if (GetPair(Library().nvuClockGet3D, &ClockFields::SavedCoreClock3D,
                &ClockFields::SavedMemoryClock3D) != 0)
        return false;
    int32_t status = Library().nvuClockSet3D(core, memory, TryPair);
    Update([&](ClockFields& f) { f.LastStatus = status; });
    if (status != 0)
        return false;
    Update([](ClockFields& f) { f.TestStatus = 0; });
    Services.Clock.Sleep(std::chrono::milliseconds(1000));
    ClockFields saved = Snapshot();
    status = Library().nvuClockSet3D(saved.SavedCoreClock3D, saved.SavedMemoryClock3D, RestorePair);
    Update([&](ClockFields& f) { f.LastStatus = status; });
    return status == 0;
}

NvClockControl::ClockFields NvClockControl::Snapshot() const
{
    std::lock_guard lock(FieldsMutex);
    return Fields;
}

int32_t NvClockControl::TestStatus() const { return Snapshot().TestStatus; }
int32_t NvClockControl::LastStatus() const { return Snapshot().LastStatus; }
uint32_t NvClockControl::SavedCoreClock3D() const { return Snapshot().SavedCoreClock3D; }
uint32_t NvClockControl::SavedMemoryClock3D() const { return Snapshot().SavedMemoryClock3D; }
uint32_t NvClockControl::CurrentCoreClock() const { return Snapshot().CurrentCoreClock; }
uint32_t NvClockControl::CurrentMemoryClock() const { return Snapshot().CurrentMemoryClock; }
uint32_t NvClockControl::CoreClock3D() const { return Snapshot().CoreClock3D; }
uint32_t NvClockControl::MemoryClock3D() const { return Snapshot().MemoryClock3D; }
ClockLimits NvClockControl::Clock2DLimits() const { return Snapshot().Clock2DLimits; }
ClockLimits NvClockControl::Clock3DLimits() const { return Snapshot().Clock3DLimits; }
int32_t NvClockControl::Temperature() const { return Snapshot().Temperature; }
