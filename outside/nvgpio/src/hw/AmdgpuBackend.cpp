#include "AmdgpuBackend.h"

#include "FileIo.h"
#include "Hwmon.h"

#include <cstdio>

namespace nvgpio::hw {

namespace {

constexpr int64_t kOverdriveBit = 0x4000;

const char* LayoutName(OdLayout layout)
{
    switch (layout) {
    case OdLayout::PerLevel: return "clock and voltage per level";
    case OdLayout::MinMax: return "minimum and maximum clock";
    case OdLayout::Offset: return "clock offset";
    case OdLayout::None: break;
    }
    return "none";
}

std::string MHzText(std::optional<int64_t> mhz) { return mhz ? std::to_string(*mhz) + " MHz" : "unknown"; }

}  // namespace

ClockDefaults AmdgpuClocks::AsDefaults() const
{
    ClockDefaults defaults;
    defaults.CoreTopMHz = Core3DMHz.value_or(0);
    defaults.MemoryTopMHz = Memory3DMHz.value_or(0);
    bool pairs = OverdriveOn && Od.Layout != OdLayout::Offset;
    defaults.CoreLowMHz = (pairs ? Od.LowSclkMHz() : std::nullopt).value_or(Sclk.Low().value_or(defaults.CoreTopMHz));
    defaults.MemoryLowMHz =
        (OverdriveOn ? Od.LowMclkMHz() : std::nullopt).value_or(Mclk.Low().value_or(defaults.MemoryTopMHz));
    return defaults;
}

AmdgpuClocks ReadAmdgpuClocks(const Sysfs& sysfs, const std::string& deviceDir)
{
    AmdgpuClocks clocks;
    clocks.Od = ParseOdTable(sysfs.Read(deviceDir + "/pp_od_clk_voltage").value_or(""));
    clocks.Sclk = ParseDpmLevels(sysfs.Read(deviceDir + "/pp_dpm_sclk").value_or(""));
    clocks.Mclk = ParseDpmLevels(sysfs.Read(deviceDir + "/pp_dpm_mclk").value_or(""));
    clocks.OverdriveOn = clocks.Od.HasRange && clocks.Od.Layout != OdLayout::None;
    bool tableClocks = clocks.OverdriveOn && clocks.Od.Layout != OdLayout::Offset;
    clocks.Core3DMHz = (tableClocks ? clocks.Od.TopSclkMHz() : std::nullopt);
    if (!clocks.Core3DMHz) clocks.Core3DMHz = clocks.Sclk.Top();
    clocks.Memory3DMHz = (clocks.OverdriveOn ? clocks.Od.TopMclkMHz() : std::nullopt);
    if (!clocks.Memory3DMHz) clocks.Memory3DMHz = clocks.Mclk.Top();
    return clocks;
}

AmdgpuClocks AmdgpuBackend::Read() const { return ReadAmdgpuClocks(sysfs_, card_.DeviceDir); }

ClockDefaults AmdgpuBackend::Defaults(const AmdgpuClocks& now) const
{
    std::lock_guard guard(mutex_);
    // Kept tops outside the card's own range are another card's (or a damaged file's).
    const auto fits = [&](const ClockDefaults& kept) {
        const bool pairs = now.Od.Layout != OdLayout::Offset;
        if (pairs && now.Od.SclkRange && !now.Od.SclkRange->Holds(kept.CoreTopMHz)) return false;
        return !(now.Od.MclkRange && !now.Od.Mclk.empty() && !now.Od.MclkRange->Holds(kept.MemoryTopMHz));
    };
    if (!defaults_) defaults_ = KeepDefaults(card_.Slot, card_.Key(), now.AsDefaults(), fits);
    return *defaults_;
}

std::string AmdgpuBackend::OverdriveAdvice() const
{
    auto mask = sysfs_.Number("sys/module/amdgpu/parameters/ppfeaturemask");
    char value[32] = "0xfff7ffff";
    if (mask && *mask >= 0 && *mask <= 0xffffffffLL)
        std::snprintf(value, sizeof value, "0x%llx", static_cast<unsigned long long>(*mask | kOverdriveBit));
    return std::string("overdrive is off (bit 0x4000 of the amdgpu.ppfeaturemask kernel option). To turn it on, add "
                       "amdgpu.ppfeaturemask=") +
           value + " to the kernel command line, or the line \"options amdgpu ppfeaturemask=" + value +
           "\" to /etc/modprobe.d/amdgpu.conf, then reboot";
}

void AmdgpuBackend::SayWhenOverdriveOff(const AmdgpuClocks& now) const
{
    if (!now.OverdriveOn)
        board::SayOnce("nvgpio: " + card_.Name + " (amdgpu): clocks are read-only: " + OverdriveAdvice() + ".");
}

int32_t AmdgpuBackend::ClockInit(int32_t reserved)
{
    int32_t status = CardBackend::ClockInit(reserved);
    if (status == board::kOk) SayWhenOverdriveOff(Read());
    return status;
}

int32_t AmdgpuBackend::ClockGetCurrent(uint32_t* core, uint32_t* memory)
{
    if (!core || !memory) return board::kInvalid;
    auto coreHz = FrequencyHz(sysfs_, card_.HwmonDir, 1);
    auto memoryHz = FrequencyHz(sysfs_, card_.HwmonDir, 2);
    if (!coreHz || !memoryHz) {
        AmdgpuClocks now = Read();
        if (!coreHz && now.Sclk.CurrentMHz) coreHz = *now.Sclk.CurrentMHz * 1000000;
        if (!memoryHz && now.Mclk.CurrentMHz) memoryHz = *now.Mclk.CurrentMHz * 1000000;
    }
    if (!coreHz || !memoryHz) return board::kNotReady;
    *core = ApiHzFromHz(*coreHz);
    *memory = ApiHzFromHz(*memoryHz);
    return board::kOk;
}

int32_t AmdgpuBackend::ClockGet3D(uint32_t* core, uint32_t* memory)
{
    if (!core || !memory) return board::kInvalid;
    AmdgpuClocks now = Read();
    if (!now.Core3DMHz || !now.Memory3DMHz) return board::kNotReady;
    *core = ApiHzFromMHz(*now.Core3DMHz);
    *memory = ApiHzFromMHz(*now.Memory3DMHz);
    return board::kOk;
}

int32_t AmdgpuBackend::ClockGet3DLimits(uint32_t* coreDefault, uint32_t* coreSecond, uint32_t* coreMax,
                                        uint32_t* memoryDefault, uint32_t* memorySecond, uint32_t* memoryMax)
{
    uint32_t* outs[6] = {coreDefault, coreSecond, coreMax, memoryDefault, memorySecond, memoryMax};
    for (uint32_t* out : outs)
        if (out == nullptr) return board::kInvalid;
    AmdgpuClocks now = Read();
    if (!now.Core3DMHz || !now.Memory3DMHz) return board::kNotReady;
    ClockDefaults defaults = Defaults(now);
    // Read-only clocks: the default is also the maximum, so no control can move.
    int64_t coreMost = defaults.CoreTopMHz, memoryMost = defaults.MemoryTopMHz;
    if (now.OverdriveOn) {
        if (now.Od.Layout == OdLayout::Offset && now.Od.SclkOffsetRange)
            coreMost = defaults.CoreTopMHz + now.Od.SclkOffsetRange->High;
        else if (now.Od.SclkRange)
            coreMost = now.Od.SclkRange->High;
        if (now.Od.MclkRange && !now.Od.Mclk.empty()) memoryMost = now.Od.MclkRange->High;
    }
    return PutLimits(ApiHzFromMHz(defaults.CoreTopMHz), ApiHzFromMHz(defaults.CoreLowMHz),
                     ApiHzFromMHz(std::max(coreMost, defaults.CoreTopMHz)), ApiHzFromMHz(defaults.MemoryTopMHz),
                     ApiHzFromMHz(defaults.MemoryLowMHz),
                     ApiHzFromMHz(std::max(memoryMost, defaults.MemoryTopMHz)), outs);
}

int32_t AmdgpuBackend::ThermGetTemperature(int32_t* celsius)
{
    if (!celsius) return board::kInvalid;
    auto reading = CoreTemperature(sysfs_, card_.HwmonDir);
    if (!reading) return board::kUnsupported;
    *celsius = *reading;
    return board::kOk;
}

int32_t AmdgpuBackend::FanSpeedVariable()
{
    bool pwm = !card_.HwmonDir.empty() && sysfs_.Exists(card_.HwmonDir + "/pwm1_enable");
    return pwm || sysfs_.Exists(card_.DeviceDir + "/gpu_od/fan_ctrl/fan_curve");
}

int32_t AmdgpuBackend::FanGetSpeed(uint32_t* percent)
{
    if (!percent) return board::kInvalid;
    // A card set only through its fan curve has no duty to read: its speed is the RPM within the
    // fan's own range, where the kernel gives one.
    auto duty = FanPercent(sysfs_, card_.HwmonDir);
    if (!duty) duty = FanPercentOfRange(sysfs_, card_.HwmonDir);
    if (!duty) return board::kUnsupported;
    *percent = *duty;
    return board::kOk;
}

std::vector<std::string> AmdgpuBackend::Report() const
{
    AmdgpuClocks now = Read();
    std::vector<std::string> lines;
    if (now.OverdriveOn) {
        lines.push_back(std::string("overdrive: on (") + LayoutName(now.Od.Layout) + ")");
        if (now.Od.SclkRange)
            lines.push_back("core range: " + std::to_string(now.Od.SclkRange->Low) + " … " +
                            std::to_string(now.Od.SclkRange->High) + " MHz");
        if (now.Od.SclkOffsetRange)
            lines.push_back("core offset: " + MHzText(now.Od.SclkOffsetMHz) + ", range " +
                            std::to_string(now.Od.SclkOffsetRange->Low) + " … " +
                            std::to_string(now.Od.SclkOffsetRange->High) + " MHz");
        if (now.Od.MclkRange)
            lines.push_back("memory range: " + std::to_string(now.Od.MclkRange->Low) + " … " +
                            std::to_string(now.Od.MclkRange->High) + " MHz");
        bool clamped = (now.Od.SclkRange && now.Od.SclkRange->High > kLargestApiMHz) ||
                       (now.Od.MclkRange && now.Od.MclkRange->High > kLargestApiMHz);
        if (clamped) lines.push_back("note: clocks above 4294 MHz are shown as 4294 MHz (the library counts in 32-bit Hz)");
        lines.push_back("set clocks: " + WriteAdvice());
    } else {
        lines.push_back("overdrive: off");
        lines.push_back("set clocks: no (" + OverdriveAdvice() + ")");
    }
    const bool settable = (!card_.HwmonDir.empty() && sysfs_.Exists(card_.HwmonDir + "/pwm1_enable")) ||
                          sysfs_.Exists(card_.DeviceDir + "/gpu_od/fan_ctrl/fan_curve");
    lines.push_back("set fan: " + (settable ? WriteAdvice() : std::string("no (the card has no pwm1 fan control)")));
    return lines;
}

}  // namespace nvgpio::hw
