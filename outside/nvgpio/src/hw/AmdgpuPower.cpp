// The power limit and core voltage offset of an AMD card: read from hwmon and the overdrive
// table, checked against the card's own range here and again by nvgpio-helper, which writes them.
#include "AmdgpuBackend.h"
#include "CoreDumpWatch.h"
#include "Hwmon.h"
#include "InternalTest.h"
#include "VddgfxOffset.h"

namespace nvgpio::hw {

namespace {

std::optional<amdgpu::VddgfxOffset> ReadOffset(const Sysfs& sysfs, const Card& card)
{
    auto table = sysfs.Read(card.DeviceDir + "/pp_od_clk_voltage");
    return table ? amdgpu::ParseVddgfxOffset(*table) : std::nullopt;
}

}  // namespace

int32_t AmdgpuBackend::PowerGetLimits(uint32_t* minimum, uint32_t* fallback, uint32_t* maximum, uint32_t* current)
{
    if (!minimum || !fallback || !maximum || !current) return board::kInvalid;
    auto cap = ReadPowerCap(sysfs_, card_.HwmonDir);
    if (!cap) return board::kUnsupported;
    *minimum = ApiMilliwatts(cap->MinimumUw);
    *fallback = ApiMilliwatts(cap->DefaultUw);
    *maximum = ApiMilliwatts(cap->MaximumUw);
    *current = ApiMilliwatts(cap->CurrentUw);
    return board::kOk;
}

int32_t AmdgpuBackend::PowerGetDraw(uint32_t* milliwatts)
{
    if (!milliwatts) return board::kInvalid;
    auto draw = PowerDrawUw(sysfs_, card_.HwmonDir);
    if (!draw) return board::kUnsupported;
    *milliwatts = ApiMilliwatts(*draw);
    return board::kOk;
}

int32_t AmdgpuBackend::PowerSetLimit(uint32_t milliwatts, int32_t flag)
{
    if (flag < 0 || flag > 3) return board::kInvalid;
    auto cap = ReadPowerCap(sysfs_, card_.HwmonDir);
    if (!cap) return board::kUnsupported;
    const int64_t microwatts = int64_t{milliwatts} * 1000;
    // Flag 1 writes nothing of its own: it ends the trial, which puts back the limit before it.
    if (flag != 1 && (microwatts < cap->MinimumUw || microwatts > cap->MaximumUw)) return board::kInvalid;
    if (flag == 3 && microwatts == cap->CurrentUw && !(helper_ && helper_->TrialExpired())) return board::kOk;
    return ChangeByFlag("POWER " + std::to_string(milliwatts), "a power limit of " + std::to_string(milliwatts) + " mW",
                        flag);
}

int32_t AmdgpuBackend::VoltageGetOffset(int32_t* minimum, int32_t* maximum, int32_t* current)
{
    if (!minimum || !maximum || !current) return board::kInvalid;
    auto offset = ReadOffset(sysfs_, card_);
    if (!offset) return board::kUnsupported;
    *minimum = static_cast<int32_t>(offset->Lowest());
    *maximum = static_cast<int32_t>(offset->Highest());
    *current = static_cast<int32_t>(offset->CurrentMv);
    return board::kOk;
}

int32_t AmdgpuBackend::VoltageSetOffset(int32_t millivolts, int32_t flag)
{
    if (flag < 0 || flag > 3) return board::kInvalid;
    auto offset = ReadOffset(sysfs_, card_);
    if (!offset) return board::kUnsupported;
    if (flag != 1 && !offset->Allows(millivolts)) return board::kInvalid;
    if (flag == 3 && millivolts == offset->CurrentMv && !(helper_ && helper_->TrialExpired())) return board::kOk;
    return ChangeByFlag("OFFSET " + std::to_string(millivolts),
                        "a core voltage offset of " + std::to_string(millivolts) + " mV", flag);
}

int32_t AmdgpuBackend::ChangeByFlag(const std::string& change, const std::string& what, int32_t flag)
{
    std::lock_guard guard(writeMutex_);
    if (flag != 2) return Helper().SetByFlag(change, flag, fanFixed_);
    CoreDumpWatch resets(sysfs_);
    return RunInternalTest(Helper(), change, what, resets, fanFixed_);
}

}  // namespace nvgpio::hw
