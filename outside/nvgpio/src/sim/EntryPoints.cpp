// The entry points of the simulated board (exported through its backend). Every call runs under
// the process's mutex and the state file's lock, so threads and processes see one board, and
// appends its log line.
#include "nvgpio.h"

#include "Board.h"
#include "CallLog.h"
#include "I2CBus.h"
#include "StateFile.h"

#include <cmath>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

using namespace nvgpio::board;

namespace {

using Values = std::vector<long long>;

struct Process {
    std::mutex Mutex;
    I2CBus Bus;
    int InitCount = 0;
};

Process& TheProcess()
{
    static Process process;
    return process;
}

// The folder of the module holding this code (the library, or a program that links the board in):
// the default board file lies beside it.
std::string LibraryFolder()
{
    static const std::string folder = [] {
        Dl_info info{};
        if (::dladdr(reinterpret_cast<void*>(&TheProcess), &info) == 0 || info.dli_fname == nullptr)
            return std::string();
        std::string path = info.dli_fname;
        auto slash = path.rfind('/');
        return slash == std::string::npos ? std::string() : path.substr(0, slash);
    }();
    return folder;
}

// Runs one call: a fault injected for the entry point answers instead of the body; a board that
// cannot be reached answers noBoard. outputs gives the values logged after the status; faulted,
// when given, turns an injected status into the result.
template <class Result = int32_t, class Body, class Outputs>
Result Run(const char* name, const Values& inputs, Result noBoard, Body body, Outputs outputs,
           Result (*faulted)(int32_t) = nullptr)
{
    Process& process = TheProcess();
    std::lock_guard guard(process.Mutex);
    Result result = noBoard;
    auto log = [&]() noexcept {
        try {
            AppendCallLine(FormatCallLine(NowMs(), static_cast<long>(::getpid()), name, inputs,
                                          static_cast<long long>(result), outputs(result)));
        } catch (...) {
            // A line that cannot be built is left out of the log; the call itself stands.
        }
    };
    bool reached = false;
    // Nothing may unwind into a C caller: running out of memory counts as an unusable board.
    try {
        BoardDescription board = LoadBoard(LibraryFolder());
        reached = WithState(
            StatePath(), board,
            [&](BoardState& state) {
                if (auto fault = FaultFor(board, state, name))
                    result = faulted ? faulted(*fault) : static_cast<Result>(*fault);
                else
                    result = static_cast<Result>(body(board, state, process));
                UpdateThrottle(board, state);
            },
            log);
    } catch (...) {
        reached = false;
    }
    if (!reached) {
        result = noBoard;
        log();
    }
    return result;
}

Values None(long long) { return {}; }

// The trial, test and apply of a clock pair, shared by the 3D and the 2D clocks.
int32_t SetClocks(const BoardDescription& board, BoardState& state, ClockDomain& domain,
                  ClockPair pair, int32_t flag, ClockPair lowest, ClockPair highest, bool internalTest)
{
    if (flag < 0 || flag > 3) return kInvalid;
    if (flag != 1 && (pair.Core < lowest.Core || pair.Memory < lowest.Memory)) ++state.WrappedClocks;
    if (pair.Core < lowest.Core || pair.Core > highest.Core || pair.Memory < lowest.Memory ||
        pair.Memory > highest.Memory)
        return kInvalid;
    switch (flag) {
    case 0:
        domain.Applied = pair;
        domain.TrialActive = true;
        domain.TrialStable = IsStable(board, state, pair);
        return kOk;
    case 1: {
        if (!domain.TrialActive) {
            domain.Applied = pair;
            return kOutOfOrder;
        }
        // The trial pair must have held from its start until now, at the present temperature.
        bool stable = domain.TrialStable && IsStable(board, state, domain.Applied);
        domain.Applied = pair;
        domain.TrialActive = false;
        return stable ? kOk : kFailed;
    }
    case 2:
        if (!internalTest) return kUnsupported;
        return IsStable(board, state, pair) ? kOk : kFailed;
    default:
        domain.Applied = pair;
        domain.TrialActive = false;
        return kOk;
    }
}

// The trial, test and keeping of a power limit or voltage offset: like a clock pair's, the trial
// is judged by whether the 3D clocks in force stay stable under the new value.
template <class Value>
int32_t SetSetting(const BoardDescription& board, BoardState& state, SettingTrial& trial, Value& setting,
                   Value value, int32_t flag)
{
    switch (flag) {
    case 0:
        setting = value;
        trial.Active = true;
        trial.Stable = IsStable(board, state, state.Clocks3D.Applied);
        return kOk;
    case 1: {
        if (!trial.Active) {
            setting = value;
            return kOutOfOrder;
        }
        bool stable = trial.Stable && IsStable(board, state, state.Clocks3D.Applied);
        setting = value;
        trial.Active = false;
        return stable ? kOk : kFailed;
    }
    case 2: {
        if (!board.InternalTest) return kUnsupported;
        Value before = setting;
        setting = value;
        bool stable = IsStable(board, state, state.Clocks3D.Applied);
        setting = before;
        return stable ? kOk : kFailed;
    }
    case 3:
        setting = value;
        trial.Active = false;
        return kOk;
    default:
        return kInvalid;
    }
}

struct Limits {
    ClockPair Default, Second, Max;
};

// 3D: lowest clock is the 2D clock; 2D: from the 2D clock up to the 3D default.
Limits Limits3D(const BoardDescription& b)
{
    return {{b.CoreDefaultHz(), b.MemoryDefaultHz()}, {b.Core2DHz(), b.Memory2DHz()}, {b.CoreMaxHz(), b.MemoryMaxHz()}};
}

Limits Limits2D(const BoardDescription& b)
{
    return {{b.Core2DHz(), b.Memory2DHz()}, {b.Core2DHz(), b.Memory2DHz()}, {b.CoreDefaultHz(), b.MemoryDefaultHz()}};
}

int32_t GetLimits(const Limits& limits, uint32_t* coreDefault, uint32_t* coreSecond, uint32_t* coreMax,
                  uint32_t* memoryDefault, uint32_t* memorySecond, uint32_t* memoryMax)
{
    if (!coreDefault || !coreSecond || !coreMax || !memoryDefault || !memorySecond || !memoryMax)
        return kInvalid;
    *coreDefault = limits.Default.Core;
    *coreSecond = limits.Second.Core;
    *coreMax = limits.Max.Core;
    *memoryDefault = limits.Default.Memory;
    *memorySecond = limits.Second.Memory;
    *memoryMax = limits.Max.Memory;
    return kOk;
}

auto PairOutputs(const uint32_t* core, const uint32_t* memory)
{
    return [=](int32_t status) { return status == kOk ? Values{*core, *memory} : Values{}; };
}

}  // namespace

namespace nvgpio::sim {

int32_t nvuClockInit(int32_t reserved)
{
    return Run("nvuClockInit", {reserved}, int32_t{kNoBoard},
               [](const BoardDescription& board, BoardState& state, Process& process) -> int32_t {
                   if (auto fault = FaultFor(board, state, kInitFails)) return *fault;
                   ++process.InitCount;
                   return kOk;
               },
               None);
}

int32_t nvuClockUnInit(void)
{
    return Run("nvuClockUnInit", {}, int32_t{kNoBoard},
               [](const BoardDescription&, BoardState&, Process& process) -> int32_t {
                   if (process.InitCount == 0) return kNotReady;
                   --process.InitCount;
                   return kOk;
               },
               None);
}

int32_t nvuClockGetCurrent(uint32_t* core, uint32_t* memory)
{
    // The processor runs its 3D clocks (or the trial pair) whenever the board is reachable, the
    // core held down while the draw would exceed the power limit.
    return Run("nvuClockGetCurrent", {}, int32_t{kNoBoard},
               [=](const BoardDescription& board, BoardState& state, Process&) -> int32_t {
                   if (!core || !memory) return kInvalid;
                   *core = EffectiveCoreHz(board, state);
                   *memory = state.Clocks3D.Applied.Memory;
                   return kOk;
               },
               PairOutputs(core, memory));
}

int32_t nvuClock2DExists(void)
{
    return Run("nvuClock2DExists", {}, int32_t{0},
               [](const BoardDescription& board, BoardState&, Process&) -> int32_t { return board.Has2D; },
               None);
}

int32_t nvuClock2DInternalTestExists(void)
{
    return Run("nvuClock2DInternalTestExists", {}, int32_t{0},
               [](const BoardDescription& board, BoardState&, Process&) -> int32_t {
                   return board.Has2D && board.InternalTest;
               },
               None);
}

int32_t nvuClockGet2D(uint32_t* core, uint32_t* memory)
{
    return Run("nvuClockGet2D", {}, int32_t{kNoBoard},
               [=](const BoardDescription& board, BoardState& state, Process&) -> int32_t {
                   if (!board.Has2D) return kUnsupported;
                   if (!core || !memory) return kInvalid;
                   *core = state.Clocks2D.Applied.Core;
                   *memory = state.Clocks2D.Applied.Memory;
                   return kOk;
               },
               PairOutputs(core, memory));
}

int32_t nvuClockSet2D(uint32_t core, uint32_t memory, int32_t flag)
{
    return Run("nvuClockSet2D", {core, memory, flag}, int32_t{kNoBoard},
               [=](const BoardDescription& board, BoardState& state, Process&) -> int32_t {
                   if (!board.Has2D) return kUnsupported;
                   Limits limits = Limits2D(board);
                   return SetClocks(board, state, state.Clocks2D, {core, memory}, flag, limits.Second,
                                    limits.Max, board.InternalTest);
               },
               None);
}

int32_t nvuClockGet2DLimits(uint32_t* coreDefault, uint32_t* coreSecond, uint32_t* coreMax,
                            uint32_t* memoryDefault, uint32_t* memorySecond, uint32_t* memoryMax)
{
    return Run("nvuClockGet2DLimits", {}, int32_t{kNoBoard},
               [=](const BoardDescription& board, BoardState&, Process&) -> int32_t {
                   if (!board.Has2D) return kUnsupported;
                   return GetLimits(Limits2D(board), coreDefault, coreSecond, coreMax, memoryDefault,
                                    memorySecond, memoryMax);
               },
               [=](int32_t status) {
                   return status == kOk ? Values{*coreDefault, *coreSecond, *coreMax, *memoryDefault,
                                                 *memorySecond, *memoryMax}
                                        : Values{};
               });
}

int32_t nvuClock3DInternalTestExists(void)
{
    return Run("nvuClock3DInternalTestExists", {}, int32_t{0},
               [](const BoardDescription& board, BoardState&, Process&) -> int32_t { return board.InternalTest; },
               None);
}

int32_t nvuClockGet3D(uint32_t* core, uint32_t* memory)
{
    return Run("nvuClockGet3D", {}, int32_t{kNoBoard},
               [=](const BoardDescription&, BoardState& state, Process&) -> int32_t {
                   if (!core || !memory) return kInvalid;
                   *core = state.Clocks3D.Applied.Core;
                   *memory = state.Clocks3D.Applied.Memory;
                   return kOk;
               },
               PairOutputs(core, memory));
}

int32_t nvuClockSet3D(uint32_t core, uint32_t memory, int32_t flag)
{
    return Run("nvuClockSet3D", {core, memory, flag}, int32_t{kNoBoard},
               [=](const BoardDescription& board, BoardState& state, Process&) -> int32_t {
                   Limits limits = Limits3D(board);
                   return SetClocks(board, state, state.Clocks3D, {core, memory}, flag, limits.Second,
                                    limits.Max, board.InternalTest);
               },
               None);
}

int32_t nvuClockGet3DLimits(uint32_t* coreDefault, uint32_t* coreSecond, uint32_t* coreMax,
                            uint32_t* memoryDefault, uint32_t* memorySecond, uint32_t* memoryMax)
{
    return Run("nvuClockGet3DLimits", {}, int32_t{kNoBoard},
               [=](const BoardDescription& board, BoardState&, Process&) -> int32_t {
                   return GetLimits(Limits3D(board), coreDefault, coreSecond, coreMax, memoryDefault,
                                    memorySecond, memoryMax);
               },
               [=](int32_t status) {
                   return status == kOk ? Values{*coreDefault, *coreSecond, *coreMax, *memoryDefault,
                                                 *memorySecond, *memoryMax}
                                        : Values{};
               });
}

int32_t nvuFanSpeedVariable(void)
{
    return Run("nvuFanSpeedVariable", {}, int32_t{0},
               [](const BoardDescription& board, BoardState&, Process&) -> int32_t { return board.FanVariable; },
               None);
}

int32_t nvuFanGetSpeed(uint32_t* percent)
{
    return Run("nvuFanGetSpeed", {}, int32_t{kNoBoard},
               [=](const BoardDescription&, BoardState& state, Process&) -> int32_t {
                   if (!percent) return kInvalid;
                   *percent = static_cast<uint32_t>(state.FanPercent);
                   return kOk;
               },
               [=](int32_t status) { return status == kOk ? Values{*percent} : Values{}; });
}

int32_t nvuFanSetSpeed(uint32_t percent)
{
    return Run("nvuFanSetSpeed", {percent}, int32_t{kNoBoard},
               [=](const BoardDescription& board, BoardState& state, Process&) -> int32_t {
                   if (!board.FanVariable) return kUnsupported;
                   if (percent == NVGPIO_FAN_AUTOMATIC) {
                       state.FanPercent = board.FanPercent;  // the board's own control: its reset speed
                       return kOk;
                   }
                   if (percent > 100) return kInvalid;
                   state.FanPercent = static_cast<int>(percent);
                   return kOk;
               },
               None);
}

int32_t nvuThermGetTemperature(int32_t* celsius)
{
    return Run("nvuThermGetTemperature", {}, int32_t{kNoBoard},
               [=](const BoardDescription& board, BoardState& state, Process&) -> int32_t {
                   if (!celsius) return kInvalid;
                   if (!SensorPresent(board, state)) return kUnsupported;
                   *celsius = static_cast<int32_t>(std::lround(state.TemperatureC));
                   return kOk;
               },
               [=](int32_t status) { return status == kOk ? Values{*celsius} : Values{}; });
}

int32_t nvuDispGetCurrentScanline(uint32_t* line)
{
    return Run("nvuDispGetCurrentScanline", {}, int32_t{kNoBoard},
               [=](const BoardDescription& board, BoardState&, Process&) -> int32_t {
                   if (!line) return kInvalid;
                   auto frameUs = static_cast<int64_t>(std::llround(1e6 / board.RefreshHz));
                   int64_t intoFrame = NowUs() % frameUs;
                   *line = static_cast<uint32_t>(intoFrame * board.TotalLines / frameUs);
                   return kOk;
               },
               [=](int32_t status) { return status == kOk ? Values{*line} : Values{}; });
}

uint16_t nvuI2CInit(uint16_t value)
{
    return Run<uint16_t>("nvuI2CInit", {value}, uint16_t{0},
                         [=](const BoardDescription& board, BoardState& state, Process& process) -> uint16_t {
                             if (value != 1 || FaultFor(board, state, kInitFails)) return 0;
                             process.Bus.Prepare();
                             return 1;
                         },
                         None, [](int32_t) -> uint16_t { return 0; });
}

uint16_t nvuI2CAccess32(uint32_t* busHandle, uint16_t command, uint16_t* data, uint16_t flags)
{
    Values inputs{command, data ? *data : 0, flags};
    return Run<uint16_t>("nvuI2CAccess32", inputs, uint16_t{kNoBoard},
                         [=](const BoardDescription& board, BoardState& state, Process& process) {
                             return process.Bus.Access(board, state, busHandle, command, data, flags);
                         },
                         [=](uint16_t) { return data ? Values{*data} : Values{}; });
}

int32_t nvuGPIOAccess32(uint32_t* handle, uint32_t command, uint32_t* data, uint32_t flags)
{
    (void)handle;  // one GPIO block: the handle selects nothing
    Values inputs{command, data ? *data : 0, flags};
    return Run("nvuGPIOAccess32", inputs, int32_t{kNoBoard},
               [=](const BoardDescription&, BoardState& state, Process&) -> int32_t {
                   if (!data) return kInvalid;
                   if (command == 1) *data = state.GpioLines;
                   else if (command == 2) state.GpioLines = *data;
                   else return kInvalid;
                   return kOk;
               },
               [=](int32_t) { return data ? Values{*data} : Values{}; });
}

}  // namespace nvgpio::sim

namespace nvgpio::sim {

int32_t nvuPowerGetLimits(uint32_t* minimum, uint32_t* fallback, uint32_t* maximum, uint32_t* current)
{
    return Run("nvuPowerGetLimits", {}, int32_t{kNoBoard},
               [=](const BoardDescription& board, BoardState& state, Process&) -> int32_t {
                   if (!board.PowerControl) return kUnsupported;
                   if (!minimum || !fallback || !maximum || !current) return kInvalid;
                   *minimum = board.PowerMinimumMw();
                   *fallback = board.PowerDefaultMw();
                   *maximum = board.PowerMaximumMw();
                   *current = state.PowerLimitMw;
                   return kOk;
               },
               [=](int32_t status) {
                   return status == kOk ? Values{*minimum, *fallback, *maximum, *current} : Values{};
               });
}

int32_t nvuPowerGetDraw(uint32_t* milliwatts)
{
    return Run("nvuPowerGetDraw", {}, int32_t{kNoBoard},
               [=](const BoardDescription& board, BoardState& state, Process&) -> int32_t {
                   if (!milliwatts) return kInvalid;
                   *milliwatts = static_cast<uint32_t>(std::llround(PowerDrawW(board, state) * 1000));
                   return kOk;
               },
               [=](int32_t status) { return status == kOk ? Values{*milliwatts} : Values{}; });
}

int32_t nvuPowerSetLimit(uint32_t milliwatts, int32_t flag)
{
    return Run("nvuPowerSetLimit", {milliwatts, flag}, int32_t{kNoBoard},
               [=](const BoardDescription& board, BoardState& state, Process&) -> int32_t {
                   if (!board.PowerControl) return kUnsupported;
                   if (milliwatts < board.PowerMinimumMw() || milliwatts > board.PowerMaximumMw()) return kInvalid;
                   return SetSetting(board, state, state.PowerTrial, state.PowerLimitMw, milliwatts, flag);
               },
               None);
}

int32_t nvuVoltageGetOffset(int32_t* minimum, int32_t* maximum, int32_t* current)
{
    return Run("nvuVoltageGetOffset", {}, int32_t{kNoBoard},
               [=](const BoardDescription& board, BoardState& state, Process&) -> int32_t {
                   if (!board.OffsetControl) return kUnsupported;
                   if (!minimum || !maximum || !current) return kInvalid;
                   *minimum = board.OffsetMinimumMV;
                   *maximum = board.OffsetMaximumMV;
                   *current = state.OffsetMv;
                   return kOk;
               },
               [=](int32_t status) { return status == kOk ? Values{*minimum, *maximum, *current} : Values{}; });
}

int32_t nvuVoltageSetOffset(int32_t millivolts, int32_t flag)
{
    return Run("nvuVoltageSetOffset", {millivolts, flag}, int32_t{kNoBoard},
               [=](const BoardDescription& board, BoardState& state, Process&) -> int32_t {
                   if (!board.OffsetControl) return kUnsupported;
                   if (millivolts < board.OffsetMinimumMV || millivolts > board.OffsetMaximumMV) return kInvalid;
                   return SetSetting(board, state, state.OffsetTrial, state.OffsetMv, int{millivolts}, flag);
               },
               None);
}

}  // namespace nvgpio::sim
