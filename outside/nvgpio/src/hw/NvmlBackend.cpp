#include "NvmlBackend.h"

#include "nvgpio.h"

#include "FileIo.h"
#include "Hwmon.h"
#include "HelperClient.h"
#include "InternalTest.h"
#include "NvmlDeclarations.h"

#include <dlfcn.h>
#include <mutex>

namespace nvgpio::hw {

namespace {

using namespace nvgpio::nvml;

struct Nvml {
    nvmlReturn_t (*Init)() = nullptr;
    nvmlReturn_t (*HandleByPciBusId)(const char*, nvmlDevice_t*) = nullptr;
    nvmlReturn_t (*ClockInfo)(nvmlDevice_t, int, unsigned*) = nullptr;
    nvmlReturn_t (*MaxClockInfo)(nvmlDevice_t, int, unsigned*) = nullptr;
    nvmlReturn_t (*Temperature)(nvmlDevice_t, int, unsigned*) = nullptr;
    nvmlReturn_t (*NumFans)(nvmlDevice_t, unsigned*) = nullptr;
    nvmlReturn_t (*FanSpeedV2)(nvmlDevice_t, unsigned, unsigned*) = nullptr;
    nvmlReturn_t (*FanSpeed)(nvmlDevice_t, unsigned*) = nullptr;
    nvmlReturn_t (*ClockOffsets)(nvmlDevice_t, nvmlClockOffset_v1_t*) = nullptr;
    nvmlReturn_t (*GpcVfOffset)(nvmlDevice_t, int*) = nullptr;
    nvmlReturn_t (*GpcVfRange)(nvmlDevice_t, int*, int*) = nullptr;
    nvmlReturn_t (*MemVfOffset)(nvmlDevice_t, int*) = nullptr;
    nvmlReturn_t (*MemVfRange)(nvmlDevice_t, int*, int*) = nullptr;
    nvmlReturn_t (*EventSetCreate)(nvmlEventSet_t*) = nullptr;
    nvmlReturn_t (*RegisterEvents)(nvmlDevice_t, unsigned long long, nvmlEventSet_t) = nullptr;
    nvmlReturn_t (*EventSetWait)(nvmlEventSet_t, nvmlEventData_t*, unsigned) = nullptr;
    nvmlReturn_t (*EventSetFree)(nvmlEventSet_t) = nullptr;
    nvmlReturn_t (*PowerConstraints)(nvmlDevice_t, unsigned*, unsigned*) = nullptr;
    nvmlReturn_t (*PowerDefault)(nvmlDevice_t, unsigned*) = nullptr;
    nvmlReturn_t (*PowerLimit)(nvmlDevice_t, unsigned*) = nullptr;
    nvmlReturn_t (*PowerUsage)(nvmlDevice_t, unsigned*) = nullptr;
};

struct PowerLimits {
    unsigned Minimum = 0, Default = 0, Maximum = 0, Current = 0;
};

int32_t StatusOf(nvmlReturn_t result)
{
    switch (result) {
    case NVML_SUCCESS: return board::kOk;
    case NVML_ERROR_NOT_SUPPORTED:
    case NVML_ERROR_NO_PERMISSION: return board::kUnsupported;
    case NVML_ERROR_GPU_IS_LOST: return board::kNoBoard;
    default: return board::kFailed;
    }
}

// A critical Xid error (a fault the driver had to deal with: a hung engine, a reset, a card off
// the bus) or a lost card, seen through NVML's reading calls, which need no privileges. A driver without the event calls, or a
// card that does not report the event type, can only tell of a lost card.
class XidWatch final : public ResetWatch {
public:
    XidWatch(const Nvml& nvml, nvmlDevice_t device) : Calls(nvml), Device(device)
    {
        if (!Calls.EventSetCreate || !Calls.RegisterEvents || !Calls.EventSetWait || !Calls.EventSetFree) return;
        if (Calls.EventSetCreate(&Set) != NVML_SUCCESS) {
            Set = nullptr;
            return;
        }
        if (Calls.RegisterEvents(Device, nvmlEventTypeXidCriticalError, Set) != NVML_SUCCESS) Free();
    }
    ~XidWatch() override { Free(); }
    XidWatch(const XidWatch&) = delete;
    XidWatch& operator=(const XidWatch&) = delete;

    bool CardWasReset() override { return XidSince() || Lost(); }

private:
    bool XidSince()
    {
        if (Set == nullptr) return false;
        nvmlEventData_t data{};
        // Timeout 0: only what has come already; anything but "nothing came" counts.
        const nvmlReturn_t result = Calls.EventSetWait(Set, &data, 0);
        return result == NVML_SUCCESS || result == NVML_ERROR_GPU_IS_LOST;
    }

    bool Lost() const
    {
        unsigned mhz = 0;
        return Calls.ClockInfo && Calls.ClockInfo(Device, NVML_CLOCK_GRAPHICS, &mhz) == NVML_ERROR_GPU_IS_LOST;
    }

    void Free()
    {
        if (Set != nullptr) Calls.EventSetFree(Set);
        Set = nullptr;
    }

    const Nvml& Calls;
    nvmlDevice_t Device;
    nvmlEventSet_t Set = nullptr;
};

struct Offset {
    int Current = 0, Lowest = 0, Highest = 0;
};

class NvmlBackend final : public CardBackend {
public:
    NvmlBackend(const Sysfs& sysfs, const Card& card, const char* library) : CardBackend(sysfs, card)
    {
        Open(library);
    }

    int32_t ClockInit(int32_t reserved) override
    {
        int32_t status = CardBackend::ClockInit(reserved);
        if (status != board::kOk) return status;
        SayProblem();
        return device_ ? board::kOk : board::kUnsupported;
    }

    int32_t ClockGetCurrent(uint32_t* core, uint32_t* memory) override
    {
        if (!core || !memory) return board::kInvalid;
        return Pair(nvml_.ClockInfo, core, memory, 0, 0);
    }

    int32_t ClockGet3D(uint32_t* core, uint32_t* memory) override
    {
        if (!core || !memory) return board::kInvalid;
        Offset gpc = GpcOffset().value_or(Offset{}), mem = MemoryOffset().value_or(Offset{});
        return Pair(nvml_.MaxClockInfo, core, memory, gpc.Current, mem.Current);
    }

    int32_t ClockGet3DLimits(uint32_t* coreDefault, uint32_t* coreSecond, uint32_t* coreMax,
                             uint32_t* memoryDefault, uint32_t* memorySecond, uint32_t* memoryMax) override
    {
        uint32_t* outs[6] = {coreDefault, coreSecond, coreMax, memoryDefault, memorySecond, memoryMax};
        for (uint32_t* out : outs)
            if (out == nullptr) return board::kInvalid;
        unsigned core = 0, memory = 0;
        if (int32_t status = MaxClocks(core, memory); status != board::kOk) return status;
        // The maximum clocks at offset 0 are the defaults; the offset range bounds them. Memory
        // offsets count at double data rate.
        Offset gpc = GpcOffset().value_or(Offset{}), mem = MemoryOffset().value_or(Offset{});
        int64_t c = core, m = memory;
        return PutLimits(ApiHzFromMHz(c), ApiHzFromMHz(CoreClockAt(c, gpc.Lowest)), ApiHzFromMHz(CoreClockAt(c, gpc.Highest)),
                         ApiHzFromMHz(m), ApiHzFromMHz(MemoryClockAt(m, mem.Lowest)), ApiHzFromMHz(MemoryClockAt(m, mem.Highest)),
                         outs);
    }

    int32_t ThermGetTemperature(int32_t* celsius) override
    {
        if (!celsius) return board::kInvalid;
        if (!device_ || !nvml_.Temperature) return board::kUnsupported;
        unsigned value = 0;
        int32_t status = StatusOf(nvml_.Temperature(device_, NVML_TEMPERATURE_GPU, &value));
        if (status == board::kOk) *celsius = static_cast<int32_t>(std::min(value, 1000u));
        return status;
    }

    int32_t FanSpeedVariable() override { return Fans() > 0; }

    int32_t FanGetSpeed(uint32_t* percent) override
    {
        if (!percent) return board::kInvalid;
        if (!device_) return board::kUnsupported;
        unsigned value = 0;
        nvmlReturn_t result = NVML_ERROR_NOT_SUPPORTED;
        if (nvml_.FanSpeedV2) result = nvml_.FanSpeedV2(device_, 0, &value);
        else if (nvml_.FanSpeed) result = nvml_.FanSpeed(device_, &value);
        int32_t status = StatusOf(result);
        if (status == board::kOk) *percent = std::min(value, 100u);
        return status;
    }

    // Writes go through nvgpio-helper, which turns the pair into the driver's clock offsets and
    // checks them against its ranges.
    int32_t ClockUnInit() override
    {
        std::lock_guard guard(writeMutex_);
        helper_.reset();  // the helper puts back a running trial and a fixed fan
        fanFixed_ = false;
        return board::kOk;
    }

    int32_t ClockSet3D(uint32_t core, uint32_t memory, int32_t flag) override
    {
        if (flag < 0 || flag > 3) return board::kInvalid;
        if (flag == 2) return InternalTest(core / 1000000, memory / 1000000);
        if (flag == 3 && !(helper_ && helper_->TrialExpired()) &&
            CardBackend::ClockSet3D(core, memory, flag) == board::kOk)
            return board::kOk;
        if (!device_) {
            SayProblem();
            return board::kUnsupported;
        }
        std::lock_guard guard(writeMutex_);
        return Helper().SetClocks3D(core, memory, flag, fanFixed_);
    }

    int32_t Clock3DInternalTestExists() override { return device_ && InternalTestAvailable() ? 1 : 0; }

    int32_t FanSetSpeed(uint32_t percent) override
    {
        const bool automatic = percent == NVGPIO_FAN_AUTOMATIC;
        if (percent > 100 && !automatic) return board::kInvalid;
        if (Fans() == 0) return board::kUnsupported;
        std::lock_guard guard(writeMutex_);
        const HelperReply reply = Helper().Fan(automatic ? std::nullopt : std::optional<uint32_t>(percent));
        if (reply.Ok) fanFixed_ = !automatic;
        return StatusOf(reply);
    }

    // Milliwatts, as NVML counts them; no core voltage offset on these cards (status 3).
    int32_t PowerGetLimits(uint32_t* minimum, uint32_t* fallback, uint32_t* maximum, uint32_t* current) override
    {
        if (!minimum || !fallback || !maximum || !current) return board::kInvalid;
        PowerLimits limits;
        if (int32_t status = ReadPowerLimits(limits); status != board::kOk) return status;
        *minimum = limits.Minimum;
        *fallback = limits.Default;
        *maximum = limits.Maximum;
        *current = limits.Current;
        return board::kOk;
    }

    int32_t PowerGetDraw(uint32_t* milliwatts) override
    {
        if (!milliwatts) return board::kInvalid;
        if (!device_ || !nvml_.PowerUsage) return board::kUnsupported;
        unsigned value = 0;
        int32_t status = StatusOf(nvml_.PowerUsage(device_, &value));
        if (status == board::kOk) *milliwatts = value;
        return status;
    }

    int32_t PowerSetLimit(uint32_t milliwatts, int32_t flag) override
    {
        if (flag < 0 || flag > 3) return board::kInvalid;
        PowerLimits limits;
        if (int32_t status = ReadPowerLimits(limits); status != board::kOk) return status;
        // Flag 1 writes nothing of its own: it ends the trial, which puts back the limit before it.
        if (flag != 1 && (milliwatts < limits.Minimum || milliwatts > limits.Maximum)) return board::kInvalid;
        if (flag == 3 && milliwatts == limits.Current && !(helper_ && helper_->TrialExpired())) return board::kOk;
        const std::string change = "POWER " + std::to_string(milliwatts);
        std::lock_guard guard(writeMutex_);
        if (flag != 2) return Helper().SetByFlag(change, flag, fanFixed_);
        XidWatch resets(nvml_, device_);
        return RunInternalTest(Helper(), change, "a power limit of " + std::to_string(milliwatts) + " mW", resets,
                               fanFixed_);
    }

    std::vector<std::string> Report() const override
    {
        std::vector<std::string> lines;
        if (!device_) {
            lines.push_back("NVML: " + problem_);
            return lines;
        }
        lines.push_back("NVML: loaded");
        lines.push_back("fans: " + std::to_string(Fans()));
        if (auto gpc = GpcOffset())
            lines.push_back("core offset: " + std::to_string(gpc->Current) + " MHz, range " +
                            std::to_string(gpc->Lowest) + " … " + std::to_string(gpc->Highest) + " MHz");
        if (auto mem = MemoryOffset())
            lines.push_back("memory offset: " + std::to_string(mem->Current) + " MHz, range " +
                            std::to_string(mem->Lowest) + " … " + std::to_string(mem->Highest) +
                            " MHz (double data rate)");
        lines.push_back("set clocks: " + HelperWriteAdvice());
        lines.push_back("set fan: " + (Fans() > 0 ? HelperWriteAdvice() : std::string("no (the card reports no fans)")));
        return lines;
    }

private:
    void Open(const char* library)
    {
        module_ = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
        if (module_ == nullptr) {
            problem_ = std::string(library) + " cannot be loaded (no NVIDIA driver library)";
            return;
        }
        Bind(module_, nvml_.Init, {"nvmlInit_v2", "nvmlInit"});
        Bind(module_, nvml_.HandleByPciBusId, {"nvmlDeviceGetHandleByPciBusId_v2", "nvmlDeviceGetHandleByPciBusId"});
        Bind(module_, nvml_.ClockInfo, {"nvmlDeviceGetClockInfo"});
        Bind(module_, nvml_.MaxClockInfo, {"nvmlDeviceGetMaxClockInfo"});
        Bind(module_, nvml_.Temperature, {"nvmlDeviceGetTemperature"});
        Bind(module_, nvml_.NumFans, {"nvmlDeviceGetNumFans"});
        Bind(module_, nvml_.FanSpeedV2, {"nvmlDeviceGetFanSpeed_v2"});
        Bind(module_, nvml_.FanSpeed, {"nvmlDeviceGetFanSpeed"});
        Bind(module_, nvml_.ClockOffsets, {"nvmlDeviceGetClockOffsets"});
        Bind(module_, nvml_.GpcVfOffset, {"nvmlDeviceGetGpcClkVfOffset"});
        Bind(module_, nvml_.GpcVfRange, {"nvmlDeviceGetGpcClkMinMaxVfOffset"});
        Bind(module_, nvml_.MemVfOffset, {"nvmlDeviceGetMemClkVfOffset"});
        Bind(module_, nvml_.MemVfRange, {"nvmlDeviceGetMemClkMinMaxVfOffset"});
        Bind(module_, nvml_.EventSetCreate, {"nvmlEventSetCreate"});
        Bind(module_, nvml_.RegisterEvents, {"nvmlDeviceRegisterEvents"});
        Bind(module_, nvml_.EventSetWait, {"nvmlEventSetWait_v2", "nvmlEventSetWait"});
        Bind(module_, nvml_.EventSetFree, {"nvmlEventSetFree"});
        Bind(module_, nvml_.PowerConstraints, {"nvmlDeviceGetPowerManagementLimitConstraints"});
        Bind(module_, nvml_.PowerDefault, {"nvmlDeviceGetPowerManagementDefaultLimit"});
        Bind(module_, nvml_.PowerLimit, {"nvmlDeviceGetPowerManagementLimit"});
        Bind(module_, nvml_.PowerUsage, {"nvmlDeviceGetPowerUsage"});
        if (!nvml_.Init || !nvml_.HandleByPciBusId) {
            problem_ = std::string(library) + " lacks nvmlInit or nvmlDeviceGetHandleByPciBusId";
            return;
        }
        nvmlReturn_t result = nvml_.Init();
        if (result == NVML_SUCCESS) result = nvml_.HandleByPciBusId(card_.Slot.c_str(), &device_);
        if (result != NVML_SUCCESS) {
            device_ = nullptr;
            problem_ = "the driver refused (NVML error " + std::to_string(result) + ")";
        }
    }

    HelperClient& Helper()
    {
        if (!helper_) helper_ = std::make_unique<HelperClient>(card_.Slot);
        return *helper_;
    }

    // A trial of the pair under the renderer's load (InternalTest.h); the helper connection is
    // held for the whole test, so no other write of this process comes between.
    int32_t InternalTest(uint32_t coreMhz, uint32_t memoryMhz)
    {
        if (!device_) {
            SayProblem();
            return board::kUnsupported;
        }
        std::lock_guard guard(writeMutex_);
        XidWatch resets(nvml_, device_);
        return RunInternalTest(Helper(), coreMhz, memoryMhz, resets, fanFixed_);
    }

    void SayProblem() const
    {
        if (!device_) board::SayOnce("nvgpio: " + card_.Name + " (nvidia): " + problem_);
    }

    int32_t Pair(nvmlReturn_t (*read)(nvmlDevice_t, int, unsigned*), uint32_t* core, uint32_t* memory,
                 int64_t coreOffset, int64_t memoryOffset)
    {
        if (!device_ || !read) return board::kUnsupported;
        unsigned c = 0, m = 0;
        int32_t status = StatusOf(read(device_, NVML_CLOCK_GRAPHICS, &c));
        if (status == board::kOk) status = StatusOf(read(device_, NVML_CLOCK_MEM, &m));
        if (status != board::kOk) return status;
        *core = ApiHzFromMHz(CoreClockAt(c, coreOffset));
        *memory = ApiHzFromMHz(MemoryClockAt(m, memoryOffset));
        return board::kOk;
    }

    int32_t MaxClocks(unsigned& core, unsigned& memory) const
    {
        if (!device_ || !nvml_.MaxClockInfo) return board::kUnsupported;
        int32_t status = StatusOf(nvml_.MaxClockInfo(device_, NVML_CLOCK_GRAPHICS, &core));
        return status == board::kOk ? StatusOf(nvml_.MaxClockInfo(device_, NVML_CLOCK_MEM, &memory)) : status;
    }

    std::optional<Offset> OffsetOf(int type, nvmlReturn_t (*old)(nvmlDevice_t, int*),
                                   nvmlReturn_t (*oldRange)(nvmlDevice_t, int*, int*)) const
    {
        if (!device_) return std::nullopt;
        if (nvml_.ClockOffsets) {
            nvmlClockOffset_v1_t info{kClockOffsetV1, type, NVML_PSTATE_0, 0, 0, 0};
            if (nvml_.ClockOffsets(device_, &info) == NVML_SUCCESS && info.minClockOffsetMHz <= info.maxClockOffsetMHz)
                return Offset{info.clockOffsetMHz, info.minClockOffsetMHz, info.maxClockOffsetMHz};
        }
        Offset offset;
        if (old && oldRange && old(device_, &offset.Current) == NVML_SUCCESS &&
            oldRange(device_, &offset.Lowest, &offset.Highest) == NVML_SUCCESS && offset.Lowest <= offset.Highest)
            return offset;
        return std::nullopt;
    }

    std::optional<Offset> GpcOffset() const { return OffsetOf(NVML_CLOCK_GRAPHICS, nvml_.GpcVfOffset, nvml_.GpcVfRange); }
    std::optional<Offset> MemoryOffset() const { return OffsetOf(NVML_CLOCK_MEM, nvml_.MemVfOffset, nvml_.MemVfRange); }

    int32_t ReadPowerLimits(PowerLimits& limits) const
    {
        if (!device_ || !nvml_.PowerConstraints || !nvml_.PowerDefault || !nvml_.PowerLimit)
            return board::kUnsupported;
        int32_t status = StatusOf(nvml_.PowerConstraints(device_, &limits.Minimum, &limits.Maximum));
        if (status == board::kOk) status = StatusOf(nvml_.PowerDefault(device_, &limits.Default));
        if (status == board::kOk) status = StatusOf(nvml_.PowerLimit(device_, &limits.Current));
        if (status == board::kOk && limits.Minimum > limits.Maximum) return board::kUnsupported;
        return status;
    }

    unsigned Fans() const
    {
        unsigned count = 0;
        if (device_ && nvml_.NumFans && nvml_.NumFans(device_, &count) == NVML_SUCCESS) return std::min(count, 64u);
        return 0;
    }

    void* module_ = nullptr;
    Nvml nvml_;
    nvmlDevice_t device_ = nullptr;
    std::string problem_;
    std::mutex writeMutex_;
    std::unique_ptr<HelperClient> helper_;
    bool fanFixed_ = false;
};

}  // namespace

std::unique_ptr<CardBackend> MakeNvmlBackend(const Sysfs& sysfs, const Card& card, const char* library)
{
    return std::make_unique<NvmlBackend>(sysfs, card, library);
}

}  // namespace nvgpio::hw
