#include "FakeGpuLibrary.h"

#include <cassert>
#include <sstream>
#include <stdexcept>

namespace doubles {

struct FakeGpuLibrary::Board {
    std::mutex Mutex;
    uint32_t Core3D = 400'000'000, Memory3D = 350'000'000;
    uint32_t CurrentCore = 400'000'000, CurrentMemory = 350'000'000;
    std::array<uint32_t, 6> Limits3D{400'000'000, 0, 500'000'000, 350'000'000, 0, 450'000'000};
    std::array<uint32_t, 6> Limits2D{250'000'000, 0, 300'000'000, 200'000'000, 0, 250'000'000};
    bool InternalTest = false;
    int32_t Temperature = 45;
    Stability IsStable = [](uint32_t, uint32_t) { return true; };
    bool TrialStable = true;
    std::map<std::string, int32_t> AlwaysFail;
    std::map<std::string, std::deque<int32_t>> NextFail;
    uint16_t I2CInitResult = 1;
    std::deque<uint8_t> I2CReadBytes;
    std::vector<std::string> Calls;

    // The status a call returns when it is not failed by the script.
    int32_t ScriptedStatus(const std::string& name, int32_t natural)
    {
        if (auto next = NextFail.find(name); next != NextFail.end() && !next->second.empty()) {
            int32_t status = next->second.front();
            next->second.pop_front();
            return status;
        }
        if (auto always = AlwaysFail.find(name); always != AlwaysFail.end())
            return always->second;
        return natural;
    }
};

namespace {

FakeGpuLibrary::Board* ActiveBoard = nullptr;
std::mutex ActiveMutex;

template <typename... Values>
std::string Join(const Values&... values)
{
    std::ostringstream line;
    bool first = true;
    ((line << (first ? "" : " ") << values, first = false), ...);
    return line.str();
}

void Log(FakeGpuLibrary::Board& board, std::string line) { board.Calls.push_back(std::move(line)); }

int32_t GetPair(const char* name, uint32_t FakeGpuLibrary::Board::*core,
                uint32_t FakeGpuLibrary::Board::*memory, uint32_t* outCore, uint32_t* outMemory)
{
    auto& b = FakeGpuLibrary::Active();
    std::lock_guard lock(b.Mutex);
    int32_t status = b.ScriptedStatus(name, 0);
    if (status == 0) {
        *outCore = b.*core;
        *outMemory = b.*memory;
    }
    Log(b, status == 0 ? Join(name, "=", status, *outCore, *outMemory) : Join(name, "=", status));
    return status;
}

int32_t GetLimits(const char* name, std::array<uint32_t, 6> FakeGpuLibrary::Board::*limits,
                  uint32_t* a, uint32_t* b2, uint32_t* c, uint32_t* d, uint32_t* e, uint32_t* f)
{
    auto& b = FakeGpuLibrary::Active();
    std::lock_guard lock(b.Mutex);
    int32_t status = b.ScriptedStatus(name, 0);
    uint32_t* outs[] = {a, b2, c, d, e, f};
    std::string line = Join(name, "=", status);
    if (status == 0) {
        for (int i = 0; i < 6; ++i) {
            *outs[i] = (b.*limits)[i];
            line += " " + std::to_string(*outs[i]);
        }
    }
    Log(b, line);
    return status;
}

int32_t NoArgs(const char* name, int32_t natural)
{
    auto& b = FakeGpuLibrary::Active();
    std::lock_guard lock(b.Mutex);
    int32_t status = b.ScriptedStatus(name, natural);
    Log(b, Join(name, "=", status));
    return status;
}

extern "C" {

int32_t FakeClockInit(int32_t value)
{
    auto& b = FakeGpuLibrary::Active();
    std::lock_guard lock(b.Mutex);
    int32_t status = b.ScriptedStatus("nvuClockInit", 0);
    Log(b, Join("nvuClockInit", value, "=", status));
    return status;
}
int32_t FakeClockUnInit() { return NoArgs("nvuClockUnInit", 0); }
int32_t FakeClockGetCurrent(uint32_t* core, uint32_t* memory)
{
    return GetPair("nvuClockGetCurrent", &FakeGpuLibrary::Board::CurrentCore,
                   &FakeGpuLibrary::Board::CurrentMemory, core, memory);
}
int32_t FakeClock2DExists() { return NoArgs("nvuClock2DExists", 1); }
int32_t FakeClock2DInternalTestExists() { return NoArgs("nvuClock2DInternalTestExists", 0); }
int32_t FakeClockGet2D(uint32_t* core, uint32_t* memory)
{
    return GetPair("nvuClockGet2D", &FakeGpuLibrary::Board::CurrentCore,
                   &FakeGpuLibrary::Board::CurrentMemory, core, memory);
}
int32_t FakeClockSet2D(uint32_t core, uint32_t memory, int32_t flag)
{
    auto& b = FakeGpuLibrary::Active();
    std::lock_guard lock(b.Mutex);
    int32_t status = b.ScriptedStatus("nvuClockSet2D", 0);
    Log(b, Join("nvuClockSet2D", core, memory, flag, "=", status));
    return status;
}
int32_t FakeClockGet2DLimits(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d, uint32_t* e,
                             uint32_t* f)
{
    return GetLimits("nvuClockGet2DLimits", &FakeGpuLibrary::Board::Limits2D, a, b, c, d, e, f);
}
int32_t FakeClock3DInternalTestExists()
{
    auto& b = FakeGpuLibrary::Active();
    std::lock_guard lock(b.Mutex);
    int32_t result = b.ScriptedStatus("nvuClock3DInternalTestExists", b.InternalTest ? 1 : 0);
    Log(b, Join("nvuClock3DInternalTestExists", "=", result));
    return result;
}
int32_t FakeClockGet3D(uint32_t* core, uint32_t* memory)
{
    return GetPair("nvuClockGet3D", &FakeGpuLibrary::Board::Core3D,
                   &FakeGpuLibrary::Board::Memory3D, core, memory);
}
int32_t FakeClockSet3D(uint32_t core, uint32_t memory, int32_t flag)
{
    auto& b = FakeGpuLibrary::Active();
    std::lock_guard lock(b.Mutex);
    int32_t natural = 0;
    switch (flag) {
    case 0: b.TrialStable = b.IsStable(core, memory); break;
    case 1: natural = b.TrialStable ? 0 : FakeGpuLibrary::TrialFailedStatus; break;
    case 2: natural = b.IsStable(core, memory) ? 0 : FakeGpuLibrary::TrialFailedStatus; break;
    default: break;
    }
    int32_t status = b.ScriptedStatus("nvuClockSet3D", natural);
    bool changesClocks = flag == 3 || flag == 1 || (flag == 0 && status == 0);
    if (changesClocks) {
        b.Core3D = core;
        b.Memory3D = memory;
    }
    Log(b, Join("nvuClockSet3D", core, memory, flag, "=", status));
    return status;
}
int32_t FakeClockGet3DLimits(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d, uint32_t* e,
                             uint32_t* f)
{
    return GetLimits("nvuClockGet3DLimits", &FakeGpuLibrary::Board::Limits3D, a, b, c, d, e, f);
}
int32_t FakeFanSpeedVariable() { return NoArgs("nvuFanSpeedVariable", 0); }
int32_t FakeFanGetSpeed(uint32_t* percent)
{
    int32_t status = NoArgs("nvuFanGetSpeed", 0);
    if (status == 0)
        *percent = 50;
    return status;
}
int32_t FakeFanSetSpeed(uint32_t percent)
{
    auto& b = FakeGpuLibrary::Active();
    std::lock_guard lock(b.Mutex);
    int32_t status = b.ScriptedStatus("nvuFanSetSpeed", 0);
    Log(b, Join("nvuFanSetSpeed", percent, "=", status));
    return status;
}
int32_t FakeThermGetTemperature(int32_t* celsius)
{
    auto& b = FakeGpuLibrary::Active();
    std::lock_guard lock(b.Mutex);
    int32_t status = b.ScriptedStatus("nvuThermGetTemperature", 0);
    if (status == 0)
        *celsius = b.Temperature;
    Log(b, status == 0 ? Join("nvuThermGetTemperature", "=", status, *celsius)
                       : Join("nvuThermGetTemperature", "=", status));
    return status;
}
int32_t FakeDispGetCurrentScanline(uint32_t* line)
{
    int32_t status = NoArgs("nvuDispGetCurrentScanline", 0);
    if (status == 0)
        *line = 0;
    return status;
}
uint16_t FakeI2CInit(uint16_t value)
{
    auto& b = FakeGpuLibrary::Active();
    std::lock_guard lock(b.Mutex);
    auto result = static_cast<uint16_t>(b.ScriptedStatus("nvuI2CInit", b.I2CInitResult));
    Log(b, Join("nvuI2CInit", value, "=", result));
    return result;
}
uint16_t FakeI2CAccess32(uint32_t* busHandle, uint16_t command, uint16_t* data, uint16_t flags)
{
    auto& b = FakeGpuLibrary::Active();
    std::lock_guard lock(b.Mutex);
    uint16_t input = *data;
    auto status = static_cast<uint16_t>(b.ScriptedStatus("nvuI2CAccess32", 0));
    if (status == 0 && command == 1)
        *busHandle = 1;
    if (status == 0 && command == 4) {
        uint8_t byte = 0;
        if (!b.I2CReadBytes.empty()) {
            byte = b.I2CReadBytes.front();
            b.I2CReadBytes.pop_front();
        }
        *data = byte;
    }
    Log(b, Join("nvuI2CAccess32", command, input, flags, "=", status, *data));
    return status;
}
int32_t FakeGPIOAccess32(uint32_t*, uint32_t command, uint32_t* data, uint32_t flags)
{
    auto& b = FakeGpuLibrary::Active();
    std::lock_guard lock(b.Mutex);
    int32_t status = b.ScriptedStatus("nvuGPIOAccess32", 0);
    Log(b, Join("nvuGPIOAccess32", command, *data, flags, "=", status));
    return status;
}

}  // extern "C"

}  // namespace

FakeGpuLibrary::FakeGpuLibrary() : State(new Board)
{
    std::lock_guard lock(ActiveMutex);
    if (ActiveBoard != nullptr)
        throw std::logic_error("only one FakeGpuLibrary may exist at a time");
    ActiveBoard = State;
}

FakeGpuLibrary::~FakeGpuLibrary()
{
    std::lock_guard lock(ActiveMutex);
    ActiveBoard = nullptr;
    delete State;
}

FakeGpuLibrary::Board& FakeGpuLibrary::Active()
{
    std::lock_guard lock(ActiveMutex);
    assert(ActiveBoard != nullptr && "a fake GPU entry point was called with no FakeGpuLibrary");
    return *ActiveBoard;
}

void FakeGpuLibrary::SetClocks3D(uint32_t core, uint32_t memory)
{
    std::lock_guard lock(State->Mutex);
    State->Core3D = core;
    State->Memory3D = memory;
}

std::pair<uint32_t, uint32_t> FakeGpuLibrary::Clocks3D() const
{
    std::lock_guard lock(State->Mutex);
    return {State->Core3D, State->Memory3D};
}

void FakeGpuLibrary::SetCurrentClocks(uint32_t core, uint32_t memory)
{
    std::lock_guard lock(State->Mutex);
    State->CurrentCore = core;
    State->CurrentMemory = memory;
}

void FakeGpuLibrary::SetLimits3D(const std::array<uint32_t, 6>& limits)
{
    std::lock_guard lock(State->Mutex);
    State->Limits3D = limits;
}

void FakeGpuLibrary::SetLimits2D(const std::array<uint32_t, 6>& limits)
{
    std::lock_guard lock(State->Mutex);
    State->Limits2D = limits;
}

void FakeGpuLibrary::SetInternalTest(bool exists)
{
    std::lock_guard lock(State->Mutex);
    State->InternalTest = exists;
}

void FakeGpuLibrary::SetTemperature(int32_t celsius)
{
    std::lock_guard lock(State->Mutex);
    State->Temperature = celsius;
}

void FakeGpuLibrary::SetStability(Stability isStable)
{
    std::lock_guard lock(State->Mutex);
    State->IsStable = std::move(isStable);
}

void FakeGpuLibrary::SetStableUpTo(uint32_t coreMax, uint32_t memoryMax)
{
    SetStability([=](uint32_t core, uint32_t memory) { return core <= coreMax && memory <= memoryMax; });
}

void FakeGpuLibrary::FailAlways(const std::string& entryPoint, int32_t status)
{
    std::lock_guard lock(State->Mutex);
    if (status == 0)
        State->AlwaysFail.erase(entryPoint);
    else
        State->AlwaysFail[entryPoint] = status;
}

void FakeGpuLibrary::FailNext(const std::string& entryPoint, int32_t status, int times)
{
    std::lock_guard lock(State->Mutex);
    for (int i = 0; i < times; ++i)
        State->NextFail[entryPoint].push_back(status);
}

void FakeGpuLibrary::SetI2CInitResult(uint16_t result)
{
    std::lock_guard lock(State->Mutex);
    State->I2CInitResult = result;
}

void FakeGpuLibrary::QueueI2CReadBytes(std::initializer_list<uint8_t> bytes)
{
    std::lock_guard lock(State->Mutex);
    State->I2CReadBytes.insert(State->I2CReadBytes.end(), bytes);
}

std::vector<std::string> FakeGpuLibrary::Calls() const
{
    std::lock_guard lock(State->Mutex);
    return State->Calls;
}

std::vector<std::string> FakeGpuLibrary::CallsOf(const std::string& entryPoint) const
{
    std::lock_guard lock(State->Mutex);
    std::vector<std::string> calls;
    for (const auto& call : State->Calls)
        if (call.compare(0, entryPoint.size() + 1, entryPoint + " ") == 0)
            calls.push_back(call);
    return calls;
}

void FakeGpuLibrary::ClearCalls()
{
    std::lock_guard lock(State->Mutex);
    State->Calls.clear();
}

FakeModuleLoader::SymbolTable FakeGpuLibrary::Symbols(const std::set<std::string>& without) const
{
    FakeModuleLoader::SymbolTable all{
        {"nvuClockInit", reinterpret_cast<void*>(&FakeClockInit)},
        {"nvuClockUnInit", reinterpret_cast<void*>(&FakeClockUnInit)},
        {"nvuClockGetCurrent", reinterpret_cast<void*>(&FakeClockGetCurrent)},
        {"nvuClock2DExists", reinterpret_cast<void*>(&FakeClock2DExists)},
        {"nvuClock2DInternalTestExists", reinterpret_cast<void*>(&FakeClock2DInternalTestExists)},
        {"nvuClockGet2D", reinterpret_cast<void*>(&FakeClockGet2D)},
        {"nvuClockSet2D", reinterpret_cast<void*>(&FakeClockSet2D)},
        {"nvuClockGet2DLimits", reinterpret_cast<void*>(&FakeClockGet2DLimits)},
        {"nvuClock3DInternalTestExists", reinterpret_cast<void*>(&FakeClock3DInternalTestExists)},
        {"nvuClockGet3D", reinterpret_cast<void*>(&FakeClockGet3D)},
        {"nvuClockSet3D", reinterpret_cast<void*>(&FakeClockSet3D)},
        {"nvuClockGet3DLimits", reinterpret_cast<void*>(&FakeClockGet3DLimits)},
        {"nvuFanSpeedVariable", reinterpret_cast<void*>(&FakeFanSpeedVariable)},
        {"nvuFanGetSpeed", reinterpret_cast<void*>(&FakeFanGetSpeed)},
        {"nvuFanSetSpeed", reinterpret_cast<void*>(&FakeFanSetSpeed)},
        {"nvuThermGetTemperature", reinterpret_cast<void*>(&FakeThermGetTemperature)},
        {"nvuDispGetCurrentScanline", reinterpret_cast<void*>(&FakeDispGetCurrentScanline)},
        {"nvuI2CInit", reinterpret_cast<void*>(&FakeI2CInit)},
        {"nvuI2CAccess32", reinterpret_cast<void*>(&FakeI2CAccess32)},
        {"nvuGPIOAccess32", reinterpret_cast<void*>(&FakeGPIOAccess32)},
    };
    for (const auto& name : without)
        all.erase(name);
    return all;
}

void FakeGpuLibrary::RegisterWith(FakeModuleLoader& loader, const std::set<std::string>& without) const
{
    loader.Register("nvgpio.so", Symbols(without));
}

}  // namespace doubles
