#include "Amdgpu.h"

#include "OdEdits.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace nvgpio::helper {

namespace {

const char* const OdFile = "pp_od_clk_voltage";
const char* const LevelFile = "power_dpm_force_performance_level";
const char* const FanCurvePath = "gpu_od/fan_ctrl/fan_curve";
constexpr std::array KnownLevels{"auto",           "low",          "high",          "manual",
                                 "profile_standard", "profile_min_sclk", "profile_min_mclk", "profile_peak"};

std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

bool IsKnownLevel(const std::string& level)
{
    return std::find(KnownLevels.begin(), KnownLevels.end(), level) != KnownLevels.end();
}

// Every value that would change must lie in the card's range for it.
Answer CheckLevels(const char* name, const std::vector<OdLevel>& from, const std::vector<OdLevel>& to,
                   const std::optional<OdRange>& range, const std::optional<OdRange>& volts)
{
    for (std::size_t i = 0; i < to.size() && i < from.size(); ++i) {
        if (to[i].MHz != from[i].MHz && (!range || !range->Holds(to[i].MHz)))
            return "RANGE " + std::string(name) + " " + std::to_string(to[i].MHz) + " MHz is outside the card's range";
        if (to[i].MilliVolts && to[i].MilliVolts != from[i].MilliVolts && volts && !volts->Holds(*to[i].MilliVolts))
            return "RANGE voltage " + std::to_string(*to[i].MilliVolts) + " mV is outside the card's range";
    }
    return {};
}

const char* const OverdriveOff = "OVERDRIVE overdrive is off: set bit 0x4000 of amdgpu.ppfeaturemask and reboot";

Answer CheckTarget(const OdTable& from, const OdTable& to)
{
    if (!from.Writable()) return OverdriveOff;
    if (to.Sclk.size() != from.Sclk.size() || to.Mclk.size() != from.Mclk.size() ||
        to.SclkOffsetMHz.has_value() != from.SclkOffsetMHz.has_value())
        return "STATE the card's table changed its shape";
    if (Answer a = CheckLevels("core clock", from.Sclk, to.Sclk, from.SclkRange, from.VddcRange); !a.empty()) return a;
    if (Answer a = CheckLevels("memory clock", from.Mclk, to.Mclk, from.MclkRange, from.VddcRange); !a.empty()) return a;
    if (to.SclkOffsetMHz != from.SclkOffsetMHz && (!from.SclkOffsetRange || !from.SclkOffsetRange->Holds(*to.SclkOffsetMHz)))
        return "RANGE core clock offset " + std::to_string(*to.SclkOffsetMHz) + " MHz is outside the card's range";
    return {};
}

// The top of the levels is the 3D clock; on a minimum/maximum pair the minimum follows a
// maximum set below it.
void SetTop(std::vector<OdLevel>& levels, long mhz)
{
    if (levels.empty()) return;
    levels.back().MHz = mhz;
    if (levels.size() == 2 && !levels.front().MilliVolts && levels.front().MHz > mhz) levels.front().MHz = mhz;
}

bool HwmonFanRestorable(const FanState& fan)
{
    return fan.Enable >= 0 && fan.Enable <= 2 && fan.Pwm >= 0 && fan.Pwm <= 255;
}

// Points a write can give the curve: rising, and inside the card's ranges.
bool Writable(const FanCurve& card, const std::vector<FanPoint>& points)
{
    if (!card.CelsiusRange || !card.PercentRange || points.size() != card.Points.size() || !TemperaturesRise(points))
        return false;
    return std::all_of(points.begin(), points.end(), [&](const FanPoint& point) {
        return card.CelsiusRange->Holds(point.Celsius) && card.PercentRange->Holds(point.Percent);
    });
}

bool SameClocks(const OdTable& a, const OdTable& b)
{
    return a.Sclk == b.Sclk && a.Mclk == b.Mclk && a.SclkOffsetMHz == b.SclkOffsetMHz;
}

}  // namespace

const char* ControlName(Control control)
{
    switch (control) {
    case Control::Clocks: return "clocks";
    case Control::Fan: return "fan";
    case Control::Power: return "power";
    case Control::Offset: return "offset";
    }
    return "?";
}

std::string ErrnoName(int error)
{
    const char* name = ::strerrorname_np(error);
    return name != nullptr ? name : "E" + std::to_string(error);
}

AmdgpuCard::AmdgpuCard(SysfsFiles& files, std::filesystem::path device) : Files(files), Device(std::move(device)) {}

Answer AmdgpuCard::ReadTable(OdTable& table)
{
    FileText text = Files.Read(Device / OdFile);
    if (text.Error == ENOENT) return OverdriveOff;  // the kernel lists no table without overdrive
    if (text.Error != 0)
        return ErrnoName(text.Error) + " reading the clock table: " + std::strerror(text.Error);
    table = ParseOdTable(text.Text);
    if (!table.Clean) return "STATE the card's clock table cannot be read";
    return {};
}

Answer AmdgpuCard::WriteFile(const std::filesystem::path& file, const std::string& text)
{
    const int error = Files.Write(Device / file, text + "\n");
    if (error == 0) return {};
    return ErrnoName(error) + " the kernel refused \"" + text + "\" in " + file.string() + ": " + std::strerror(error);
}

Answer AmdgpuCard::ReadNumber(const std::filesystem::path& file, long& value)
{
    FileText text = Files.Read(Device / file);
    if (text.Error != 0) return ErrnoName(text.Error) + " reading " + file.string() + ": " + std::strerror(text.Error);
    const std::string trimmed = Trimmed(text.Text);
    auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    if (error != std::errc() || end != trimmed.data() + trimmed.size() || trimmed.empty())
        return "STATE " + file.string() + " holds no number";
    return {};
}

std::optional<std::filesystem::path> AmdgpuCard::Hwmon()
{
    std::vector<std::string> names = Files.List(Device / "hwmon");
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        if (name.size() > 5 && name.starts_with("hwmon") &&
            std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::filesystem::path("hwmon") / name;
    return std::nullopt;
}

Answer AmdgpuCard::Read(CardState& state)
{
    FileText level = Files.Read(Device / LevelFile);
    if (level.Error != 0) return ErrnoName(level.Error) + " reading the performance level: " + std::strerror(level.Error);
    state.Level = Trimmed(level.Text);
    FileText table = Files.Read(Device / OdFile);
    if (table.Error != 0 && table.Error != ENOENT)
        return ErrnoName(table.Error) + " reading the clock table: " + std::strerror(table.Error);
    if (table.Error == 0 && !ParseOdTable(table.Text).Clean) return "STATE the card's clock table cannot be read";
    state.TableText = table.Error == 0 ? table.Text : "";  // none: overdrive is off
    state.Fans.clear();
    state.FanCurve.clear();
    // A card with a fan curve refuses pwm1: its curve is the fan's whole state.
    if (FanCurveFile()) {
        FanCurve curve;
        if (Answer a = ReadFanCurve(curve); !a.empty()) return a;
        state.FanCurveDefault = curve.CelsiusRange && curve.PercentRange && !Writable(curve, curve.Points);
        if (!state.FanCurveDefault) state.FanCurve = curve.Points;
    } else if (auto fan = ReadHwmonFan()) {
        state.Fans.push_back(*fan);
    }
    return ReadPowerAndOffset(state);
}

std::optional<FanState> AmdgpuCard::ReadHwmonFan()
{
    auto hwmon = Hwmon();
    if (!hwmon) return std::nullopt;
    FanState fan;
    long enable = 0;
    if (!ReadNumber(*hwmon / "pwm1_enable", enable).empty() || !ReadNumber(*hwmon / "pwm1", fan.Pwm).empty())
        return std::nullopt;
    fan.Enable = static_cast<int>(enable);
    return fan;
}

std::optional<FileText> AmdgpuCard::FanCurveFile()
{
    FileText text = Files.Read(Device / FanCurvePath);
    if (text.Error == ENOENT) return std::nullopt;
    return text;
}

Answer AmdgpuCard::ReadFanCurve(FanCurve& curve)
{
    auto text = FanCurveFile();
    if (!text) return "UNSUPPORTED the card has no fan curve";
    if (text->Error != 0) return ErrnoName(text->Error) + " reading the fan curve: " + std::strerror(text->Error);
    auto parsed = ParseFanCurve(text->Text);
    if (!parsed) return "STATE the card's fan curve cannot be read";
    curve = *parsed;
    return {};
}

Answer AmdgpuCard::WriteTable(const OdTable& current, const OdTable& target)
{
    if (Answer a = CheckTarget(current, target); !a.empty()) return a;
    std::vector<std::string> commands = EditCommands(current, target);
    if (commands.empty()) return {};
    FileText level = Files.Read(Device / LevelFile);
    if (level.Error != 0) return ErrnoName(level.Error) + " reading the performance level: " + std::strerror(level.Error);
    if (Trimmed(level.Text) != "manual")
        if (Answer a = WriteFile(LevelFile, "manual"); !a.empty()) return a;
    commands.push_back("c");
    for (const std::string& command : commands)
        if (Answer a = WriteFile(OdFile, command); !a.empty()) return a;
    OdTable readBack;
    if (Answer a = ReadTable(readBack); !a.empty()) return a;
    if (!SameClocks(readBack, target)) return "READBACK the card did not take the clocks";
    return {};
}

Answer AmdgpuCard::TopSclkAtNoOffset(const OdTable& table, long& mhz)
{
    FileText levels = Files.Read(Device / "pp_dpm_sclk");
    if (levels.Error != 0) return ErrnoName(levels.Error) + " reading pp_dpm_sclk: " + std::strerror(levels.Error);
    const auto top = ParseDpmLevels(levels.Text).Top();
    if (!top) return "STATE pp_dpm_sclk cannot be read";
    mhz = *top - table.SclkOffsetMHz.value_or(0);
    return {};
}

Answer AmdgpuCard::SetClocks(long coreMhz, long memoryMhz)
{
    OdTable current;
    if (Answer a = ReadTable(current); !a.empty()) return a;
    if (!current.Writable()) return CheckTarget(current, current);
    if (current.Layout == OdLayout::None) return "STATE the card's clock table lists no clocks";
    OdTable target = current;
    if (current.SclkOffsetMHz) {
        long base = 0;
        if (Answer a = TopSclkAtNoOffset(current, base); !a.empty()) return a;
        target.SclkOffsetMHz = coreMhz - base;
        if (!current.SclkOffsetRange || !current.SclkOffsetRange->Holds(*target.SclkOffsetMHz))
            return "RANGE core clock " + std::to_string(coreMhz) + " MHz is outside the card's range";
    } else {
        if (current.Sclk.empty() || !current.SclkRange || !current.SclkRange->Holds(coreMhz))
            return "RANGE core clock " + std::to_string(coreMhz) + " MHz is outside the card's range";
        SetTop(target.Sclk, coreMhz);
    }
    if (!current.Mclk.empty()) {
        if (!current.MclkRange || !current.MclkRange->Holds(memoryMhz))
            return "RANGE memory clock " + std::to_string(memoryMhz) + " MHz is outside the card's range";
        SetTop(target.Mclk, memoryMhz);
    }
    return WriteTable(current, target);
}

Answer AmdgpuCard::SetFan(std::optional<long> percent)
{
    if (percent && (*percent < 0 || *percent > 100))
        return "RANGE fan speed " + std::to_string(*percent) + " % is outside 0 … 100";
    if (FanCurveFile()) return SetFanCurve(percent);
    return SetHwmonFan(percent);
}

Answer AmdgpuCard::SetHwmonFan(std::optional<long> percent)
{
    auto hwmon = Hwmon();
    // A passively cooled card has a hwmon folder but no fan in it.
    if (!hwmon || Files.Read(Device / *hwmon / "pwm1_enable").Error == ENOENT)
        return "UNSUPPORTED the card has no fan control";
    if (!percent) return WriteFile(*hwmon / "pwm1_enable", "2");
    long max = 0;
    if (Answer a = ReadNumber(*hwmon / "pwm1_max", max); !a.empty()) return a;
    if (max < 1 || max > 255) return "STATE pwm1_max is outside 1 … 255";
    const long pwm = (*percent * max + 50) / 100;
    // The card's own lowest duty, where it names one.
    long min = 0;
    if (Files.Read(Device / *hwmon / "pwm1_min").Error == 0) {
        if (Answer a = ReadNumber(*hwmon / "pwm1_min", min); !a.empty()) return a;
        if (pwm < min) return "RANGE fan speed " + std::to_string(*percent) + " % is below the card's lowest";
    }
    if (Answer a = WriteFile(*hwmon / "pwm1_enable", "1"); !a.empty()) return a;
    return WriteFile(*hwmon / "pwm1", std::to_string(pwm));
}

// A fixed speed is a flat curve: every point at the percent, the temperatures spread over the
// card's range because the kernel wants them rising. Automatic is the kernel's own curve back.
Answer AmdgpuCard::SetFanCurve(std::optional<long> percent)
{
    FanCurve current;
    if (Answer a = ReadFanCurve(current); !a.empty()) return a;
    if (!percent) {
        if (Answer a = WriteFile(FanCurvePath, "r"); !a.empty()) return a;
        return WriteFile(FanCurvePath, "c");
    }
    if (!current.CelsiusRange || !current.PercentRange || current.Points.empty()) return OverdriveOff;
    // A curve of points no write could give (a freshly booted card) is first made the card's own.
    if (!Writable(current, current.Points)) {
        if (Answer a = WriteFile(FanCurvePath, "r"); !a.empty()) return a;
        if (Answer a = WriteFile(FanCurvePath, "c"); !a.empty()) return a;
        if (Answer a = ReadFanCurve(current); !a.empty()) return a;
    }
    const OdRange speed = *current.PercentRange, heat = *current.CelsiusRange;
    const std::string asked = "RANGE fan speed " + std::to_string(*percent) + " % is ";
    if (*percent < speed.Low) return asked + "below the card's lowest (" + std::to_string(speed.Low) + " %)";
    if (*percent > speed.High) return asked + "above the card's highest (" + std::to_string(speed.High) + " %)";
    const long last = static_cast<long>(current.Points.size()) - 1;
    std::vector<FanPoint> flat;
    for (long i = 0; i <= last; ++i)
        flat.push_back({last == 0 ? heat.Low : heat.Low + (heat.High - heat.Low) * i / last, *percent});
    return WriteFanCurve(current, flat);
}

// Every point checked against the card's ranges before the first write, then one point per
// write, "c", and the card's answer read back.
Answer AmdgpuCard::WriteFanCurve(const FanCurve& current, const std::vector<FanPoint>& points)
{
    if (!current.CelsiusRange || !current.PercentRange) return OverdriveOff;
    if (points.size() != current.Points.size()) return "STATE the card's fan curve changed its shape";
    if (!TemperaturesRise(points)) return "RANGE the fan curve's temperatures must rise from point to point";
    for (const FanPoint& point : points) {
        if (!current.CelsiusRange->Holds(point.Celsius))
            return "RANGE fan curve temperature " + std::to_string(point.Celsius) + " C is outside the card's range";
        if (!current.PercentRange->Holds(point.Percent))
            return "RANGE fan speed " + std::to_string(point.Percent) + " % is outside the card's range";
    }
    std::vector<std::string> commands = FanCurveCommands(current.Points, points);
    commands.push_back("c");
    for (const std::string& command : commands)
        if (Answer a = WriteFile(FanCurvePath, command); !a.empty()) return a;
    FanCurve readBack;
    if (Answer a = ReadFanCurve(readBack); !a.empty()) return a;
    if (readBack.Points != points) return "READBACK the card did not take the fan curve";
    return {};
}

Answer AmdgpuCard::Restore(const CardState& state, Control control)
{
    switch (control) {
    case Control::Clocks: return RestoreClocks(state);
    case Control::Fan: return RestoreFan(state);
    // A snapshot without the value (an older helper's, or a card without it) has nothing to put back.
    case Control::Power: return RestorePower(state);
    case Control::Offset: return RestoreOffset(state);
    }
    return "STATE unknown control";
}

Answer AmdgpuCard::RestoreClocks(const CardState& state)
{
    const OdTable wanted = ParseOdTable(state.TableText);
    const bool table = !state.TableText.empty();  // none: overdrive was off
    if (!wanted.Clean || !IsKnownLevel(state.Level)) return "STATE the snapshot cannot be read";
    OdTable current;
    Answer answer;
    if (table) answer = ReadTable(current);
    if (table && answer.empty() && !SameClocks(current, wanted)) answer = WriteTable(current, wanted);
    FileText level = Files.Read(Device / LevelFile);
    if (level.Error == 0 && Trimmed(level.Text) != state.Level)
        if (Answer a = WriteFile(LevelFile, state.Level); answer.empty()) answer = a;
    return answer;
}

Answer AmdgpuCard::RestoreFan(const CardState& state)
{
    if (state.FanCurveDefault) {
        if (Answer a = WriteFile(FanCurvePath, "r"); !a.empty()) return a;
        return WriteFile(FanCurvePath, "c");
    }
    if (!state.FanCurve.empty()) {
        FanCurve now;
        Answer a = ReadFanCurve(now);
        if (a.empty() && now.Points != state.FanCurve) a = WriteFanCurve(now, state.FanCurve);
        return a;
    }
    if (!state.Fans.empty()) return RestoreHwmonFan(state.Fans.front());
    return {};
}

Answer AmdgpuCard::CheckRestorable(const CardState& state, Control control)
{
    if (control == Control::Clocks) {
        if (!IsKnownLevel(state.Level))
            return "STATE the performance level \"" + state.Level + "\" is not one this helper can put back";
        if (!ParseOdTable(state.TableText).Clean) return "STATE the card's clock table cannot be read";
        return {};
    }
    // A limit is a number written back; the offset is put back with the level it was set at.
    if (control == Control::Power) return {};
    if (control == Control::Offset)
        return !state.OffsetMv || IsKnownLevel(state.Level)
                   ? Answer()
                   : "STATE the performance level \"" + state.Level + "\" is not one this helper can put back";
    for (const FanState& fan : state.Fans)
        if (!HwmonFanRestorable(fan)) return "STATE the card's fan mode cannot be put back";
    if (!state.FanCurve.empty()) {
        FanCurve now;
        if (Answer a = ReadFanCurve(now); !a.empty()) return a;
        if (!Writable(now, state.FanCurve)) return "STATE the card's fan curve cannot be put back";
    }
    return {};
}

Answer AmdgpuCard::RestoreHwmonFan(const FanState& fan)
{
    if (!HwmonFanRestorable(fan)) return "STATE the snapshot cannot be read";
    auto hwmon = Hwmon();
    if (!hwmon || ReadHwmonFan() == fan) return {};
    if (fan.Enable != 1) return WriteFile(*hwmon / "pwm1_enable", std::to_string(fan.Enable));
    if (Answer a = WriteFile(*hwmon / "pwm1_enable", "1"); !a.empty()) return a;
    return WriteFile(*hwmon / "pwm1", std::to_string(fan.Pwm));
}

}  // namespace nvgpio::helper
