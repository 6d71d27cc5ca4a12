#include "OtherBackend.h"

#include "Hwmon.h"

namespace nvgpio::hw {

namespace {

std::string CardDir(const Card& card) { return "sys/class/drm/" + card.Name; }

std::optional<int64_t> Mhz(const Sysfs& sysfs, const std::string& file)
{
    auto value = sysfs.Number(file);
    if (!value || *value < 0 || *value > 1000000) return std::nullopt;
    return value;
}

}  // namespace

CoreFrequencies ReadCoreFrequencies(const Sysfs& sysfs, const Card& card)
{
    CoreFrequencies f;
    if (card.Driver == "i915") {
        const std::string dir = CardDir(card);
        f.ActualMHz = Mhz(sysfs, dir + "/gt_act_freq_mhz");
        f.MaxMHz = Mhz(sysfs, dir + "/gt_max_freq_mhz");
        f.LowestMHz = Mhz(sysfs, dir + "/gt_RPn_freq_mhz");
        f.HardwareMaxMHz = Mhz(sysfs, dir + "/gt_RP0_freq_mhz");
    } else if (card.Driver == "xe") {
        const std::string dir = card.DeviceDir + "/tile0/gt0/freq0";
        f.ActualMHz = Mhz(sysfs, dir + "/act_freq");
        f.MaxMHz = Mhz(sysfs, dir + "/max_freq");
        f.LowestMHz = Mhz(sysfs, dir + "/rpn_freq");
        f.HardwareMaxMHz = Mhz(sysfs, dir + "/rp0_freq");
        if (!f.MaxMHz) f.MaxMHz = f.HardwareMaxMHz;
    }
    return f;
}

// These cards share system memory or hide their memory clock: the memory clock reads 0.
int32_t OtherBackend::ClockGetCurrent(uint32_t* core, uint32_t* memory)
{
    if (!core || !memory) return board::kInvalid;
    auto f = ReadCoreFrequencies(sysfs_, card_);
    if (!f.ActualMHz) return board::kUnsupported;
    *core = ApiHzFromMHz(*f.ActualMHz);
    *memory = 0;
    return board::kOk;
}

int32_t OtherBackend::ClockGet3D(uint32_t* core, uint32_t* memory)
{
    if (!core || !memory) return board::kInvalid;
    auto f = ReadCoreFrequencies(sysfs_, card_);
    if (!f.MaxMHz) return board::kUnsupported;
    *core = ApiHzFromMHz(*f.MaxMHz);
    *memory = 0;
    return board::kOk;
}

int32_t OtherBackend::ClockGet3DLimits(uint32_t* coreDefault, uint32_t* coreSecond, uint32_t* coreMax,
                                       uint32_t* memoryDefault, uint32_t* memorySecond, uint32_t* memoryMax)
{
    uint32_t* outs[6] = {coreDefault, coreSecond, coreMax, memoryDefault, memorySecond, memoryMax};
    auto f = ReadCoreFrequencies(sysfs_, card_);
    if (!f.MaxMHz) {
        for (uint32_t* out : outs)
            if (out == nullptr) return board::kInvalid;
        return board::kUnsupported;
    }
    // Nothing can be set: the clock in force is default and maximum alike.
    uint32_t top = ApiHzFromMHz(*f.MaxMHz);
    return PutLimits(top, ApiHzFromMHz(f.LowestMHz.value_or(*f.MaxMHz)), top, 0, 0, 0, outs);
}

int32_t OtherBackend::ClockSet3D(uint32_t, uint32_t, int32_t flag)
{
    return flag < 0 || flag > 3 ? board::kInvalid : board::kUnsupported;
}

int32_t OtherBackend::ThermGetTemperature(int32_t* celsius)
{
    if (!celsius) return board::kInvalid;
    auto reading = CoreTemperature(sysfs_, card_.HwmonDir);
    if (!reading) return board::kUnsupported;
    *celsius = *reading;
    return board::kOk;
}

int32_t OtherBackend::FanGetSpeed(uint32_t* percent)
{
    if (!percent) return board::kInvalid;
    auto duty = FanPercent(sysfs_, card_.HwmonDir);
    if (!duty) return board::kUnsupported;
    *percent = *duty;
    return board::kOk;
}

int32_t OtherBackend::PowerGetDraw(uint32_t* milliwatts)
{
    if (!milliwatts) return board::kInvalid;
    auto draw = PowerDrawUw(sysfs_, card_.HwmonDir);
    if (!draw) return board::kUnsupported;
    *milliwatts = ApiMilliwatts(*draw);
    return board::kOk;
}

std::vector<std::string> OtherBackend::Report() const
{
    std::vector<std::string> lines;
    auto f = ReadCoreFrequencies(sysfs_, card_);
    if (f.HardwareMaxMHz) lines.push_back("core hardware maximum: " + std::to_string(*f.HardwareMaxMHz) + " MHz");
    if (!f.ActualMHz) lines.push_back("core clock: not shown by the " + card_.Driver + " driver");
    lines.push_back("set clocks: no (the " + card_.Driver + " driver is read only here)");
    lines.push_back("set fan: no (the " + card_.Driver + " driver is read only here)");
    return lines;
}

}  // namespace nvgpio::hw
