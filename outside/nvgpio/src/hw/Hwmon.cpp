#include "Hwmon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace nvgpio::hw {

namespace {

// Millidegrees beyond this are no reading of a card (the driver's error values included).
constexpr int64_t kLargestMilliC = 1000000;
// 100 kW: anything beyond is no reading of a graphics card.
constexpr int64_t kLargestMicrowatts = 100000000000;

std::optional<int32_t> Celsius(const Sysfs& sysfs, const std::string& file)
{
    auto milli = sysfs.Number(file);
    if (!milli || *milli < -kLargestMilliC || *milli > kLargestMilliC) return std::nullopt;
    return static_cast<int32_t>(std::lround(static_cast<double>(*milli) / 1000.0));
}

}  // namespace

std::vector<Temperature> Temperatures(const Sysfs& sysfs, const std::string& hwmon)
{
    std::vector<Temperature> found;
    if (hwmon.empty()) return found;
    for (int n = 1; n <= 8; ++n) {
        std::string base = hwmon + "/temp" + std::to_string(n);
        auto celsius = Celsius(sysfs, base + "_input");
        if (!celsius) continue;
        std::string label = sysfs.Line(base + "_label").value_or("temp" + std::to_string(n));
        found.push_back({label, *celsius});
    }
    return found;
}

std::optional<int32_t> CoreTemperature(const Sysfs& sysfs, const std::string& hwmon)
{
    auto all = Temperatures(sysfs, hwmon);
    auto edge = std::find_if(all.begin(), all.end(), [](const Temperature& t) { return t.Label == "edge"; });
    if (edge != all.end()) return edge->Celsius;
    // Without an edge sensor the first one stands for the core (xe numbers its package sensor 2).
    if (all.empty()) return std::nullopt;
    return all.front().Celsius;
}

std::optional<uint32_t> FanPercent(const Sysfs& sysfs, const std::string& hwmon)
{
    if (hwmon.empty()) return std::nullopt;
    auto duty = sysfs.Number(hwmon + "/pwm1");
    int64_t most = sysfs.Number(hwmon + "/pwm1_max").value_or(255);
    if (!duty || most <= 0 || most > 65535 || *duty < 0 || *duty > most) return std::nullopt;
    return static_cast<uint32_t>((*duty * 100 + most / 2) / most);
}

std::optional<int64_t> FanRpm(const Sysfs& sysfs, const std::string& hwmon)
{
    if (hwmon.empty()) return std::nullopt;
    auto rpm = sysfs.Number(hwmon + "/fan1_input");
    if (!rpm || *rpm < 0 || *rpm > 1000000) return std::nullopt;
    return rpm;
}

std::optional<uint32_t> FanPercentOfRange(const Sysfs& sysfs, const std::string& hwmon)
{
    auto rpm = FanRpm(sysfs, hwmon);
    if (!rpm) return std::nullopt;
    auto low = sysfs.Number(hwmon + "/fan1_min"), high = sysfs.Number(hwmon + "/fan1_max");
    if (!low || !high || *low < 0 || *high <= *low || *high > 1000000) return std::nullopt;
    const int64_t within = std::clamp(*rpm, *low, *high) - *low;
    return static_cast<uint32_t>((within * 100 + (*high - *low) / 2) / (*high - *low));
}

std::optional<int64_t> FanMode(const Sysfs& sysfs, const std::string& hwmon)
{
    if (hwmon.empty()) return std::nullopt;
    return sysfs.Number(hwmon + "/pwm1_enable");
}

std::optional<int64_t> FrequencyHz(const Sysfs& sysfs, const std::string& hwmon, int n)
{
    if (hwmon.empty()) return std::nullopt;
    auto hz = sysfs.Number(hwmon + "/freq" + std::to_string(n) + "_input");
    if (!hz || *hz < 0) return std::nullopt;
    return hz;
}

std::optional<PowerCap> ReadPowerCap(const Sysfs& sysfs, const std::string& hwmon)
{
    if (hwmon.empty()) return std::nullopt;
    auto read = [&](const char* name) -> std::optional<int64_t> {
        auto value = sysfs.Number(hwmon + "/" + name);
        if (!value || *value < 0 || *value > kLargestMicrowatts) return std::nullopt;
        return value;
    };
    auto current = read("power1_cap"), maximum = read("power1_cap_max");
    if (!current || !maximum) return std::nullopt;
    PowerCap cap{*current, read("power1_cap_min").value_or(0), read("power1_cap_default").value_or(*current), *maximum};
    if (cap.MinimumUw > cap.MaximumUw) return std::nullopt;
    return cap;
}

std::optional<int64_t> PowerDrawUw(const Sysfs& sysfs, const std::string& hwmon)
{
    if (hwmon.empty()) return std::nullopt;
    for (const char* name : {"/power1_average", "/power1_input"}) {
        auto value = sysfs.Number(hwmon + name);
        if (value && *value >= 0 && *value <= kLargestMicrowatts) return value;
    }
    return std::nullopt;
}

uint32_t ApiMilliwatts(int64_t microwatts) { return static_cast<uint32_t>(std::clamp<int64_t>(microwatts / 1000, 0, UINT32_MAX)); }

uint32_t ApiHzFromMHz(int64_t mhz) { return static_cast<uint32_t>(std::clamp<int64_t>(mhz, 0, kLargestApiMHz) * 1000000); }

uint32_t ApiHzFromHz(int64_t hz) { return static_cast<uint32_t>(std::clamp<int64_t>(hz, 0, kLargestApiMHz * 1000000)); }

}  // namespace nvgpio::hw
