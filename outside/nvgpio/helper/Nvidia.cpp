#include "Nvidia.h"

#include "NvmlDeclarations.h"

#include <algorithm>
#include <charconv>
#include <dlfcn.h>
#include <initializer_list>
#include <sstream>
#include <vector>

namespace nvgpio::helper {

namespace {

using namespace nvgpio::nvml;

constexpr unsigned MostFans = 16;

struct Api {
    nvmlReturn_t (*Init)() = nullptr;
    nvmlReturn_t (*HandleByPciBusId)(const char*, nvmlDevice_t*) = nullptr;
    const char* (*ErrorString)(nvmlReturn_t) = nullptr;
    nvmlReturn_t (*MaxClockInfo)(nvmlDevice_t, int, unsigned*) = nullptr;
    nvmlReturn_t (*GetClockOffsets)(nvmlDevice_t, nvmlClockOffset_v1_t*) = nullptr;
    nvmlReturn_t (*SetClockOffsets)(nvmlDevice_t, nvmlClockOffset_v1_t*) = nullptr;
    nvmlReturn_t (*GpcOffset)(nvmlDevice_t, int*) = nullptr;
    nvmlReturn_t (*GpcRange)(nvmlDevice_t, int*, int*) = nullptr;
    nvmlReturn_t (*SetGpcOffset)(nvmlDevice_t, int) = nullptr;
    nvmlReturn_t (*MemOffset)(nvmlDevice_t, int*) = nullptr;
    nvmlReturn_t (*MemRange)(nvmlDevice_t, int*, int*) = nullptr;
    nvmlReturn_t (*SetMemOffset)(nvmlDevice_t, int) = nullptr;
    nvmlReturn_t (*NumFans)(nvmlDevice_t, unsigned*) = nullptr;
    nvmlReturn_t (*FanSpeed)(nvmlDevice_t, unsigned, unsigned*) = nullptr;
    nvmlReturn_t (*FanPolicy)(nvmlDevice_t, unsigned, unsigned*) = nullptr;
    nvmlReturn_t (*SetFanSpeed)(nvmlDevice_t, unsigned, unsigned) = nullptr;
    nvmlReturn_t (*SetDefaultFanSpeed)(nvmlDevice_t, unsigned) = nullptr;
    nvmlReturn_t (*PowerConstraints)(nvmlDevice_t, unsigned*, unsigned*) = nullptr;
    nvmlReturn_t (*PowerLimit)(nvmlDevice_t, unsigned*) = nullptr;
    nvmlReturn_t (*SetPowerLimit)(nvmlDevice_t, unsigned) = nullptr;
};

// The driver's status by its documented name, as the kernel's errors are answered by theirs.
std::string StatusName(nvmlReturn_t result)
{
    switch (result) {
    case 1: return "NVML_ERROR_UNINITIALIZED";
    case 2: return "NVML_ERROR_INVALID_ARGUMENT";
    case NVML_ERROR_NO_PERMISSION: return "NVML_ERROR_NO_PERMISSION";
    case 6: return "NVML_ERROR_NOT_FOUND";
    case NVML_ERROR_GPU_IS_LOST: return "NVML_ERROR_GPU_IS_LOST";
    default: return "NVML_ERROR_" + std::to_string(result);
    }
}

struct Offset {
    int Current = 0, Lowest = 0, Highest = 0;
};

class NvidiaCard final : public CardDevice {
public:
    NvidiaCard(const Api& api, nvmlDevice_t device) : Nvml(api), Device(device) {}

    Answer Read(CardState& state) override
    {
        Offset core, memory;
        if (Answer a = ReadOffset(NVML_CLOCK_GRAPHICS, core); !a.empty()) return a;
        if (Answer a = ReadOffset(NVML_CLOCK_MEM, memory); !a.empty()) return a;
        state.Level = "nvidia";
        state.TableText = std::to_string(core.Current) + " " + std::to_string(memory.Current);
        state.Fans.clear();
        for (unsigned fan = 0; fan < Fans(); ++fan) {
            FanState fanState;
            if (Answer a = ReadFan(fan, fanState); !a.empty()) return a;
            state.Fans.push_back(fanState);
        }
        state.PowerLimit.reset();
        unsigned limit = 0;
        if (Nvml.PowerLimit && Nvml.PowerLimit(Device, &limit) == NVML_SUCCESS) state.PowerLimit = limit;
        return {};
    }

    Answer SetPowerLimit(long milliwatts) override
    {
        if (!Nvml.PowerConstraints || !Nvml.PowerLimit || !Nvml.SetPowerLimit)
            return "UNSUPPORTED the driver offers no power limit";
        unsigned lowest = 0, highest = 0;
        if (Answer a = Check(Nvml.PowerConstraints(Device, &lowest, &highest), "reading the power limits"); !a.empty())
            return a;
        if (milliwatts < static_cast<long>(lowest) || milliwatts > static_cast<long>(highest))
            return "RANGE power limit " + std::to_string(milliwatts) + " mW is outside the card's " +
                   std::to_string(lowest) + " … " + std::to_string(highest) + " mW";
        return WritePowerLimit(static_cast<unsigned>(milliwatts));
    }

    Answer SetClocks(long coreMhz, long memoryMhz) override
    {
        unsigned coreDefault = 0, memoryDefault = 0;
        if (!Nvml.MaxClockInfo) return "UNSUPPORTED the driver reports no default clocks";
        if (Answer a = Check(Nvml.MaxClockInfo(Device, NVML_CLOCK_GRAPHICS, &coreDefault), "reading the default clocks"); !a.empty()) return a;
        if (Answer a = Check(Nvml.MaxClockInfo(Device, NVML_CLOCK_MEM, &memoryDefault), "reading the default clocks"); !a.empty()) return a;
        Offset core, memory;
        if (Answer a = ReadOffset(NVML_CLOCK_GRAPHICS, core); !a.empty()) return a;
        if (Answer a = ReadOffset(NVML_CLOCK_MEM, memory); !a.empty()) return a;
        const long coreOffset = CoreOffsetFor(coreMhz, coreDefault);
        const long memoryOffset = MemoryOffsetFor(memoryMhz, memoryDefault);
        // Both are checked before either is written: a refused pair changes nothing.
        if (coreOffset < core.Lowest || coreOffset > core.Highest)
            return "RANGE core " + std::to_string(coreMhz) + " MHz is outside " +
                   std::to_string(CoreClockAt(coreDefault, core.Lowest)) + " … " +
                   std::to_string(CoreClockAt(coreDefault, core.Highest)) + " MHz";
        if (memoryOffset < memory.Lowest || memoryOffset > memory.Highest)
            return "RANGE memory " + std::to_string(memoryMhz) + " MHz is outside " +
                   std::to_string(MemoryClockAt(memoryDefault, memory.Lowest)) + " … " +
                   std::to_string(MemoryClockAt(memoryDefault, memory.Highest)) + " MHz";
        if (Answer a = WriteOffset(NVML_CLOCK_GRAPHICS, static_cast<int>(coreOffset)); !a.empty()) return a;
        return WriteOffset(NVML_CLOCK_MEM, static_cast<int>(memoryOffset));
    }

    Answer SetFan(std::optional<long> percent) override
    {
        if (percent && (*percent < 0 || *percent > 100)) return "RANGE fan speed is outside 0 … 100 %";
        const unsigned fans = Fans();
        if (fans == 0 || !Nvml.SetFanSpeed || !Nvml.SetDefaultFanSpeed) return "UNSUPPORTED the card's fans cannot be set";
        for (unsigned fan = 0; fan < fans; ++fan) {
            const nvmlReturn_t result = percent ? Nvml.SetFanSpeed(Device, fan, static_cast<unsigned>(*percent))
                                                : Nvml.SetDefaultFanSpeed(Device, fan);
            if (Answer a = Check(result, "setting the fan speed"); !a.empty()) return a;
        }
        return {};
    }

    // Writes only what differs from the card now.
    Answer Restore(const CardState& state, Control control) override
    {
        long core = 0, memory = 0;
        if (!Offsets(state, core, memory)) return "STATE the snapshot is not an NVIDIA card's";
        // A card that cannot be read now gets everything written.
        CardState now;
        const bool known = Read(now).empty();
        switch (control) {
        case Control::Clocks: return RestoreOffsets(core, memory, known, now);
        case Control::Fan: return RestoreFans(state, known, now);
        case Control::Power:
            if (!state.PowerLimit || (known && now.PowerLimit == state.PowerLimit)) return {};
            return WritePowerLimit(static_cast<unsigned>(*state.PowerLimit));
        case Control::Offset: return {};
        }
        return "STATE unknown control";
    }

private:
    Answer WritePowerLimit(unsigned milliwatts)
    {
        if (!Nvml.SetPowerLimit) return "UNSUPPORTED the driver offers no power limit";
        return Check(Nvml.SetPowerLimit(Device, milliwatts), "setting the power limit");
    }

    // Offsets the driver handed out before are put back even if its range has since narrowed.
    Answer RestoreOffsets(long core, long memory, bool known, const CardState& now)
    {
        long coreNow = 0, memoryNow = 0;
        Offsets(now, coreNow, memoryNow);
        Answer answer;
        if (!known || core != coreNow) answer = WriteOffset(NVML_CLOCK_GRAPHICS, static_cast<int>(core));
        if (!known || memory != memoryNow) {
            if (Answer a = WriteOffset(NVML_CLOCK_MEM, static_cast<int>(memory)); answer.empty()) answer = a;
        }
        return answer;
    }

    // Each fan back to its own policy and speed. A snapshot with a single fan (written by an
    // older helper) held fan 0's state for them all.
    Answer RestoreFans(const CardState& state, bool known, const CardState& now)
    {
        Answer answer;
        const unsigned fans = Fans();
        for (unsigned fan = 0; fan < fans; ++fan) {
            const FanState* wanted = fan < state.Fans.size()   ? &state.Fans[fan]
                                     : state.Fans.size() == 1 ? &state.Fans.front()
                                                              : nullptr;
            if (wanted == nullptr) break;
            if (known && fan < now.Fans.size() && SameFan(*wanted, now.Fans[fan])) continue;
            if (Answer a = RestoreFan(fan, *wanted); answer.empty()) answer = a;
        }
        return answer;
    }

    Answer ReadFan(unsigned fan, FanState& state) const
    {
        unsigned policy = NVML_FAN_POLICY_TEMPERATURE_CONTINOUS_SW, percent = 0;
        if (Nvml.FanPolicy) {
            if (Answer a = Check(Nvml.FanPolicy(Device, fan, &policy), "reading the fan policy"); !a.empty()) return a;
        }
        if (Nvml.FanSpeed) {
            if (Answer a = Check(Nvml.FanSpeed(Device, fan, &percent), "reading the fan speed"); !a.empty()) return a;
        }
        state = FanState{policy == NVML_FAN_POLICY_MANUAL ? 1 : 2, static_cast<long>(std::min(percent, 100u))};
        return {};
    }

    Answer RestoreFan(unsigned fan, const FanState& state) const
    {
        if (!Nvml.SetFanSpeed || !Nvml.SetDefaultFanSpeed) return "UNSUPPORTED the card's fans cannot be set";
        const auto percent = static_cast<unsigned>(std::clamp(state.Pwm, 0L, 100L));
        const nvmlReturn_t result =
            state.Enable == 1 ? Nvml.SetFanSpeed(Device, fan, percent) : Nvml.SetDefaultFanSpeed(Device, fan);
        return Check(result, "putting back the fan");
    }

    static bool Offsets(const CardState& state, long& core, long& memory)
    {
        std::istringstream table(state.TableText);
        return state.Level == "nvidia" && (table >> core >> memory) && (table >> std::ws).eof();
    }

    // Under automatic control the speed is the driver's, not ours.
    static bool SameFan(const FanState& a, const FanState& b)
    {
        return a.Enable == b.Enable && (a.Enable != 1 || a.Pwm == b.Pwm);
    }

    // NVML's status as the protocol answers it: a word the library maps, then the driver's text.
    Answer Check(nvmlReturn_t result, const std::string& what) const
    {
        if (result == NVML_SUCCESS) return {};
        const char* text = Nvml.ErrorString ? Nvml.ErrorString(result) : nullptr;
        const std::string said = text ? text : "NVML error " + std::to_string(result);
        if (result == NVML_ERROR_NOT_SUPPORTED) return "UNSUPPORTED " + what + ": " + said;
        return StatusName(result) + " " + what + ": " + said;
    }

    Answer ReadOffset(int type, Offset& offset) const
    {
        if (Nvml.GetClockOffsets) {
            nvmlClockOffset_v1_t info{kClockOffsetV1, type, NVML_PSTATE_0, 0, 0, 0};
            if (Answer a = Check(Nvml.GetClockOffsets(Device, &info), "reading the clock offsets"); !a.empty()) return a;
            offset = {info.clockOffsetMHz, info.minClockOffsetMHz, info.maxClockOffsetMHz};
        } else {
            auto current = type == NVML_CLOCK_GRAPHICS ? Nvml.GpcOffset : Nvml.MemOffset;
            auto range = type == NVML_CLOCK_GRAPHICS ? Nvml.GpcRange : Nvml.MemRange;
            if (!current || !range) return "UNSUPPORTED the driver reports no clock offsets";
            if (Answer a = Check(current(Device, &offset.Current), "reading the clock offsets"); !a.empty()) return a;
            if (Answer a = Check(range(Device, &offset.Lowest, &offset.Highest), "reading the clock offsets"); !a.empty()) return a;
        }
        if (offset.Lowest > offset.Highest) return "STATE the driver reports an empty offset range";
        return {};
    }

    Answer WriteOffset(int type, int offset) const
    {
        if (Nvml.SetClockOffsets) {
            nvmlClockOffset_v1_t info{kClockOffsetV1, type, NVML_PSTATE_0, offset, 0, 0};
            return Check(Nvml.SetClockOffsets(Device, &info), "setting the clock offset");
        }
        auto set = type == NVML_CLOCK_GRAPHICS ? Nvml.SetGpcOffset : Nvml.SetMemOffset;
        if (!set) return "UNSUPPORTED the driver cannot set clock offsets";
        return Check(set(Device, offset), "setting the clock offset");
    }

    unsigned Fans() const
    {
        unsigned count = 0;
        if (Nvml.NumFans && Nvml.NumFans(Device, &count) == NVML_SUCCESS) return std::min(count, MostFans);
        return 0;
    }

    Api Nvml;
    nvmlDevice_t Device;
};

}  // namespace

std::unique_ptr<CardDevice> OpenNvidiaCard(const std::string& library, const std::string& slot, Answer& why)
{
    // Kept loaded for the life of the process: the driver's library is not meant to be unloaded.
    void* module = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        why = "UNSUPPORTED the NVIDIA driver's library cannot be loaded";
        return nullptr;
    }
    Api api;
    Bind(module, api.Init, {"nvmlInit_v2", "nvmlInit"});
    Bind(module, api.HandleByPciBusId, {"nvmlDeviceGetHandleByPciBusId_v2", "nvmlDeviceGetHandleByPciBusId"});
    Bind(module, api.ErrorString, {"nvmlErrorString"});
    Bind(module, api.MaxClockInfo, {"nvmlDeviceGetMaxClockInfo"});
    Bind(module, api.PowerConstraints, {"nvmlDeviceGetPowerManagementLimitConstraints"});
    Bind(module, api.PowerLimit, {"nvmlDeviceGetPowerManagementLimit"});
    Bind(module, api.SetPowerLimit, {"nvmlDeviceSetPowerManagementLimit"});
    Bind(module, api.GetClockOffsets, {"nvmlDeviceGetClockOffsets"});
    Bind(module, api.SetClockOffsets, {"nvmlDeviceSetClockOffsets"});
    Bind(module, api.GpcOffset, {"nvmlDeviceGetGpcClkVfOffset"});
    Bind(module, api.GpcRange, {"nvmlDeviceGetGpcClkMinMaxVfOffset"});
    Bind(module, api.SetGpcOffset, {"nvmlDeviceSetGpcClkVfOffset"});
    Bind(module, api.MemOffset, {"nvmlDeviceGetMemClkVfOffset"});
    Bind(module, api.MemRange, {"nvmlDeviceGetMemClkMinMaxVfOffset"});
    Bind(module, api.SetMemOffset, {"nvmlDeviceSetMemClkVfOffset"});
    Bind(module, api.NumFans, {"nvmlDeviceGetNumFans"});
    Bind(module, api.FanSpeed, {"nvmlDeviceGetFanSpeed_v2"});
    Bind(module, api.FanPolicy, {"nvmlDeviceGetFanControlPolicy_v2"});
    Bind(module, api.SetFanSpeed, {"nvmlDeviceSetFanSpeed_v2"});
    Bind(module, api.SetDefaultFanSpeed, {"nvmlDeviceSetDefaultFanSpeed_v2"});
    // Both offset calls of one generation, or neither: a half pair could not put a card back.
    if (!(api.GetClockOffsets && api.SetClockOffsets)) api.GetClockOffsets = nullptr, api.SetClockOffsets = nullptr;
    nvmlDevice_t device = nullptr;
    nvmlReturn_t result = api.Init && api.HandleByPciBusId ? api.Init() : NVML_ERROR_NOT_SUPPORTED;
    if (result == NVML_SUCCESS) result = api.HandleByPciBusId(slot.c_str(), &device);
    if (result != NVML_SUCCESS || device == nullptr) {
        const char* text = api.ErrorString ? api.ErrorString(result) : nullptr;
        why = StatusName(result) + " the driver does not know the card: " +
              (text ? text : "NVML error " + std::to_string(result));
        return nullptr;
    }
    return std::make_unique<NvidiaCard>(api, device);
}

}  // namespace nvgpio::helper
