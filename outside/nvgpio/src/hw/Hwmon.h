// The hwmon sensors of a card: temperatures, fan duty and speed, clock frequencies.
#pragma once

#include "Sysfs.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nvgpio::hw {

struct Temperature {
    std::string Label;  // "edge", "junction", "mem", or "temp2" when unlabelled
    int32_t Celsius = 0;
};

// Every temperature sensor, in sensor order.
std::vector<Temperature> Temperatures(const Sysfs& sysfs, const std::string& hwmon);
// The core temperature: the sensor labelled "edge", else the first sensor.
std::optional<int32_t> CoreTemperature(const Sysfs& sysfs, const std::string& hwmon);

// Fan duty in percent of pwm1_max (255 when the card does not say).
std::optional<uint32_t> FanPercent(const Sysfs& sysfs, const std::string& hwmon);
std::optional<int64_t> FanRpm(const Sysfs& sysfs, const std::string& hwmon);
// The fan's RPM as a percentage of its range (fan1_min … fan1_max); nothing without a range.
std::optional<uint32_t> FanPercentOfRange(const Sysfs& sysfs, const std::string& hwmon);
// pwm1_enable: 0 full speed, 1 manual, 2 automatic.
std::optional<int64_t> FanMode(const Sysfs& sysfs, const std::string& hwmon);

// freqN_input in Hz.
std::optional<int64_t> FrequencyHz(const Sysfs& sysfs, const std::string& hwmon, int n);

// power1_cap and its range, in microwatts as the card gives them. Nothing without power1_cap and
// power1_cap_max; the default is the limit in force where the kernel has no power1_cap_default.
struct PowerCap {
    int64_t CurrentUw = 0, MinimumUw = 0, DefaultUw = 0, MaximumUw = 0;
};
std::optional<PowerCap> ReadPowerCap(const Sysfs& sysfs, const std::string& hwmon);
// The board's draw in microwatts: power1_average (older cards), else power1_input.
std::optional<int64_t> PowerDrawUw(const Sysfs& sysfs, const std::string& hwmon);
// Microwatts as the API's milliwatts, never wrapped.
uint32_t ApiMilliwatts(int64_t microwatts);

// Hz in the API's unsigned 32 bits: clocks above 4294 MHz are held at 4294 MHz, never wrapped.
inline constexpr int64_t kLargestApiMHz = 4294;
uint32_t ApiHzFromMHz(int64_t mhz);
uint32_t ApiHzFromHz(int64_t hz);

}  // namespace nvgpio::hw
