#include "CardMetrics.h"

#include "Exposition.h"
#include "Hwmon.h"
#include "TrialRecord.h"

#include <optional>

namespace gravik::exporter {

namespace {

using nvgpio::OpenedBoard;
using nvgpio::board::kOk;
constexpr MetricType Gauge = MetricType::Gauge;
constexpr MetricType Counter = MetricType::Counter;

// Everything one scrape reads from a board; a missing value could not be read.
struct Reading {
    std::optional<double> CoreHz, MemoryHz, Core3DHz, Memory3DHz;
    std::optional<double> CoreDefaultHz, CoreMaxHz, MemoryDefaultHz, MemoryMaxHz;
    std::optional<double> Celsius, CelsiusLimit, FanRatio, FanRpm;
    std::optional<double> DrawWatts, LimitWatts, LimitDefaultWatts, LimitMinWatts, LimitMaxWatts, OffsetVolts;

    bool AnyValue() const
    {
        return CoreHz || Core3DHz || CoreDefaultHz || Celsius || FanRatio || FanRpm || DrawWatts || LimitWatts;
    }
};

// The critical temperature of the sensor that stands for the core: "edge", else the first.
std::optional<double> CoreSensorLimit(const nvgpio::hw::CardBackend& card)
{
    const auto& sysfs = card.TheSysfs();
    const std::string& hwmon = card.TheCard().HwmonDir;
    if (hwmon.empty()) return std::nullopt;
    std::optional<int> chosen;
    for (int n = 1; n <= 8; ++n) {
        const std::string base = hwmon + "/temp" + std::to_string(n);
        if (!sysfs.Exists(base + "_input")) continue;
        if (sysfs.Line(base + "_label") == "edge") {
            chosen = n;
            break;
        }
        if (!chosen) chosen = n;
    }
    if (!chosen) return std::nullopt;
    auto milli = sysfs.Number(hwmon + "/temp" + std::to_string(*chosen) + "_crit");
    if (!milli || *milli <= 0 || *milli > 1000000) return std::nullopt;
    return static_cast<double>(*milli) / 1000.0;
}

Reading Read(OpenedBoard& opened)
{
    nvgpio::Backend& board = *opened.Board;
    Reading r;
    uint32_t core = 0, memory = 0;
    if (board.ClockGetCurrent(&core, &memory) == kOk) r.CoreHz = core, r.MemoryHz = memory;
    if (board.ClockGet3D(&core, &memory) == kOk) r.Core3DHz = core, r.Memory3DHz = memory;
    uint32_t limits[6] = {};
    if (board.ClockGet3DLimits(&limits[0], &limits[1], &limits[2], &limits[3], &limits[4], &limits[5]) == kOk) {
        r.CoreDefaultHz = limits[0], r.CoreMaxHz = limits[2];
        r.MemoryDefaultHz = limits[3], r.MemoryMaxHz = limits[5];
    }
    int32_t celsius = 0;
    if (board.ThermGetTemperature(&celsius) == kOk) r.Celsius = celsius;
    uint32_t percent = 0;
    if (board.FanGetSpeed(&percent) == kOk && percent <= 100) r.FanRatio = percent / 100.0;
    uint32_t draw = 0, lowest = 0, normal = 0, highest = 0, limit = 0;
    if (board.PowerGetDraw(&draw) == kOk) r.DrawWatts = draw / 1000.0;
    if (board.PowerGetLimits(&lowest, &normal, &highest, &limit) == kOk) {
        r.LimitMinWatts = lowest / 1000.0, r.LimitDefaultWatts = normal / 1000.0;
        r.LimitMaxWatts = highest / 1000.0, r.LimitWatts = limit / 1000.0;
    }
    int32_t offsetLowest = 0, offsetHighest = 0, offset = 0;
    if (board.VoltageGetOffset(&offsetLowest, &offsetHighest, &offset) == kOk) r.OffsetVolts = offset / 1000.0;
    if (opened.Card) {
        if (auto rpm = nvgpio::hw::FanRpm(opened.Card->TheSysfs(), opened.Card->TheCard().HwmonDir)) r.FanRpm = *rpm;
        r.CelsiusLimit = CoreSensorLimit(*opened.Card);
    }
    return r;
}

Labels CardLabels(const OpenedBoard& opened)
{
    return {{"slot", opened.Slot},
            {"name", opened.Name},
            {"driver", opened.Driver},
            {"backend", opened.Simulated ? "sim" : "hardware"}};
}

void Put(Exposition& out, const char* family, MetricType type, const char* help, const Labels& labels,
         const std::optional<double>& value)
{
    if (value) out.Add(family, type, help, labels, *value);
}

void WriteReading(Exposition& out, const Labels& labels, const Reading& r)
{
    Put(out, "gravik_core_clock_hertz", Gauge, "Core clock running now.", labels, r.CoreHz);
    Put(out, "gravik_memory_clock_hertz", Gauge, "Memory clock running now.", labels, r.MemoryHz);
    Put(out, "gravik_core_clock_set_hertz", Gauge, "3D core clock set (the top performance level in force).",
        labels, r.Core3DHz);
    Put(out, "gravik_memory_clock_set_hertz", Gauge, "3D memory clock set (the top performance level in force).",
        labels, r.Memory3DHz);
    Put(out, "gravik_core_clock_default_hertz", Gauge, "The card's default 3D core clock.", labels, r.CoreDefaultHz);
    Put(out, "gravik_core_clock_max_hertz", Gauge, "Highest 3D core clock the card accepts.", labels, r.CoreMaxHz);
    Put(out, "gravik_memory_clock_default_hertz", Gauge, "The card's default 3D memory clock.", labels,
        r.MemoryDefaultHz);
    Put(out, "gravik_memory_clock_max_hertz", Gauge, "Highest 3D memory clock the card accepts.", labels,
        r.MemoryMaxHz);
    Put(out, "gravik_temperature_celsius", Gauge, "Core temperature.", labels, r.Celsius);
    Put(out, "gravik_temperature_limit_celsius", Gauge, "Critical temperature of the core sensor.", labels,
        r.CelsiusLimit);
    Put(out, "gravik_fan_ratio", Gauge, "Fan duty, 0 to 1.", labels, r.FanRatio);
    Put(out, "gravik_fan_rpm", Gauge, "Fan speed in revolutions per minute.", labels, r.FanRpm);
    Put(out, "gravik_power_draw_watts", Gauge, "Power the card draws.", labels, r.DrawWatts);
    Put(out, "gravik_power_limit_watts", Gauge, "Power limit in force.", labels, r.LimitWatts);
    Put(out, "gravik_power_limit_default_watts", Gauge, "The card's default power limit.", labels, r.LimitDefaultWatts);
    Put(out, "gravik_power_limit_min_watts", Gauge, "Lowest power limit the card accepts.", labels, r.LimitMinWatts);
    Put(out, "gravik_power_limit_max_watts", Gauge, "Highest power limit the card accepts.", labels, r.LimitMaxWatts);
    Put(out, "gravik_voltage_offset_volts", Gauge, "Core voltage offset in force (negative: undervolt).", labels,
        r.OffsetVolts);
}

void WriteTrials(Exposition& out, const Labels& labels, const TrialRecord& record)
{
    out.Add("gravik_trials_total", Counter, "Clock trials the root helper ran on the card since boot.", labels,
            static_cast<double>(record.Run));
    out.Add("gravik_trials_failed_total", Counter,
            "Clock trials the root helper had to end itself: deadline passed, client gone, machine down.", labels,
            static_cast<double>(record.Failed));
    out.Add("gravik_trial_in_force", Gauge, "1 while a clock trial is in force on the card.", labels,
            record.InForce ? 1 : 0);
}

}  // namespace

std::string ScrapeBoards(std::vector<OpenedBoard>& boards, const ScrapeSetup& setup)
{
    Exposition out;
    for (OpenedBoard& opened : boards) {
        const Labels labels = CardLabels(opened);
        Labels info = labels;
        info.emplace_back("product", opened.Product);
        out.Add("gravik_board_info", Gauge, "The card and its product name; always 1.", info, 1);
        const Reading reading = Read(opened);
        out.Add("gravik_card_up", Gauge, "1 when the card answered this scrape, 0 when none of its values could be read.",
                labels, reading.AnyValue() ? 1 : 0);
        WriteReading(out, labels, reading);
        if (!opened.Simulated)
            if (auto record = ReadTrialRecord(setup.HelperRunFolder, opened.Slot)) WriteTrials(out, labels, *record);
    }
    return out.Text();
}

}  // namespace gravik::exporter
