#include "KernelLikeFiles.h"
#include "VddgfxOffset.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <sstream>

namespace helper_tests {

namespace fs = std::filesystem;
using namespace nvgpio;
using namespace nvgpio::helper;

namespace {

bool Resetting(const fs::path& file)
{
    for (fs::path folder = file.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
        if (fs::exists(folder / "fake_resetting")) return true;
        if (fs::exists(folder / "pp_od_clk_voltage")) return false;  // the card's own folder
    }
    return false;
}

std::optional<long> Number(const std::string& word)
{
    long value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

std::string Level(const std::vector<OdLevel>& levels, std::size_t i)
{
    std::string line = std::to_string(levels[i].Index) + ":        " + std::to_string(levels[i].MHz) + "Mhz";
    if (levels[i].MilliVolts) line += "        " + std::to_string(*levels[i].MilliVolts) + "mV";
    return line + "\n";
}

int EditLevels(std::vector<OdLevel>& levels, const std::optional<OdRange>& range, const std::optional<OdRange>& volts,
               const std::vector<std::string>& words)
{
    auto index = words.size() >= 3 ? Number(words[1]) : std::nullopt;
    auto mhz = words.size() >= 3 ? Number(words[2]) : std::nullopt;
    // The kernel names a level by the number it prints ("1:" may be the only memory level).
    auto named = std::find_if(levels.begin(), levels.end(), [&](const OdLevel& l) { return index && l.Index == *index; });
    if (!index || !mhz || named == levels.end() || !range || !range->Holds(*mhz)) return EINVAL;
    const bool withVolts = levels.front().MilliVolts.has_value();
    if (words.size() != (withVolts ? 4u : 3u)) return EINVAL;
    OdLevel& level = *named;
    if (withVolts) {
        auto mv = Number(words[3]);
        if (!mv || (volts && !volts->Holds(*mv))) return EINVAL;
        level.MilliVolts = *mv;
    }
    const long previous = level.MHz;
    level.MHz = *mhz;
    if (!withVolts && levels.size() == 2 && levels[0].MHz > levels[1].MHz) {
        level.MHz = previous;
        return EINVAL;
    }
    return 0;
}

// One command per write, at most 127 bytes: the command without its line end, or nothing.
std::optional<std::string> SingleCommand(std::string_view text)
{
    if (text.size() > 127) return std::nullopt;
    std::string command(text);
    if (!command.empty() && command.back() == '\n') command.pop_back();
    if (command.find('\n') != std::string::npos) return std::nullopt;
    return command;
}

std::vector<std::string> Words(const std::string& command)
{
    std::istringstream stream(command);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

// The table as printed, with its core voltage offset (`offset`, or the one in force) and range
// kept, which the clock table's own form does not hold.
std::string WithOffset(std::string rendered, const std::string& committed, std::optional<long> offset)
{
    auto now = nvgpio::amdgpu::ParseVddgfxOffset(committed);
    if (!now) return rendered;
    const std::string section = "OD_VDDGFX_OFFSET:\n" + std::to_string(offset.value_or(now->CurrentMv)) + "mV\n";
    const auto range = rendered.find("OD_RANGE:");
    rendered.insert(range == std::string::npos ? rendered.size() : range, section);
    if (now->LowestMv && now->HighestMv)
        rendered += "VDDGFX_OFFSET:    " + std::to_string(*now->LowestMv) + "mv          " +
                    std::to_string(*now->HighestMv) + "mv\n";
    return rendered;
}

// power1_cap outside the card's own limits is refused by the kernel.
bool PowerCapAllowed(const fs::path& file, std::string_view text, RealSysfsFiles& real)
{
    auto value = Number(std::string(text.substr(0, text.find('\n'))));
    auto bound = [&](const char* name) -> std::optional<long> {
        const auto words = Words(real.Read(file.parent_path() / name).Text);
        return words.empty() ? std::nullopt : Number(words[0]);
    };
    return value && *value >= bound("power1_cap_min").value_or(0) && *value <= bound("power1_cap_max").value_or(0);
}

bool HasFanCurve(const fs::path& hwmonFile)
{
    return fs::exists(hwmonFile.parent_path().parent_path().parent_path() / "gpu_od/fan_ctrl/fan_curve");
}

}  // namespace

std::string RenderFanCurve(const FanCurve& curve)
{
    std::string text = "OD_FAN_CURVE:\n";
    for (std::size_t i = 0; i < curve.Points.size(); ++i)
        text += std::to_string(i) + ": " + std::to_string(curve.Points[i].Celsius) + "C " +
                std::to_string(curve.Points[i].Percent) + "%\n";
    if (curve.CelsiusRange && curve.PercentRange)
        text += "OD_RANGE:\nFAN_CURVE(hotspot temp): " + std::to_string(curve.CelsiusRange->Low) + "C " +
                std::to_string(curve.CelsiusRange->High) + "C\nFAN_CURVE(fan speed): " +
                std::to_string(curve.PercentRange->Low) + "% " + std::to_string(curve.PercentRange->High) + "%\n";
    return text;
}

std::string RenderOdTable(const OdTable& table)
{
    std::string text;
    if (!table.Sclk.empty()) {
        text += "OD_SCLK:\n";
        for (std::size_t i = 0; i < table.Sclk.size(); ++i) text += Level(table.Sclk, i);
    }
    if (table.SclkOffsetMHz) text += "OD_SCLK_OFFSET:\n" + std::to_string(*table.SclkOffsetMHz) + "Mhz\n";
    if (!table.Mclk.empty()) {
        text += "OD_MCLK:\n";
        for (std::size_t i = 0; i < table.Mclk.size(); ++i) text += Level(table.Mclk, i);
    }
    if (table.Writable()) {
        text += "OD_RANGE:\n";
        auto range = [&](const char* name, const std::optional<OdRange>& r, const char* unit) {
            if (r) text += std::string(name) + "     " + std::to_string(r->Low) + unit + "       " + std::to_string(r->High) + unit + "\n";
        };
        range("SCLK:", table.SclkRange, "Mhz");
        range("SCLK_OFFSET:", table.SclkOffsetRange, "Mhz");
        range("MCLK:", table.MclkRange, "Mhz");
        range("VDDC:", table.VddcRange, "mV");
    }
    return text;
}

FileText KernelLikeFiles::Read(const fs::path& file)
{
    if (Resetting(file)) return {EPERM, {}};
    return Real.Read(file);
}

std::vector<std::string> KernelLikeFiles::List(const fs::path& folder) { return Real.List(folder); }

int KernelLikeFiles::Write(const fs::path& file, std::string_view text)
{
    if (Resetting(file)) return EPERM;
    if (file.filename() == "pp_od_clk_voltage") return EditTable(file, text);
    if (file.filename() == "fan_curve") return EditFanCurve(file, text);
    if ((file.filename() == "pwm1" || file.filename() == "pwm1_enable") && HasFanCurve(file)) return EINVAL;
    if (file.filename() == "power1_cap" && !PowerCapAllowed(file, text, Real)) return EINVAL;
    const int error = Real.Write(file, text);
    if (error == 0) Writes.push_back({file.filename().string(), std::string(text)});
    return error;
}

int KernelLikeFiles::EditTable(const fs::path& file, std::string_view text)
{
    const auto single = SingleCommand(text);
    if (!single) return EINVAL;
    const std::string& command = *single;
    const std::string level = Real.Read(file.parent_path() / "power_dpm_force_performance_level").Text;
    if (level.rfind("manual", 0) != 0) return EINVAL;
    const FileText committed = Real.Read(file);
    const OdTable table = ParseOdTable(committed.Text);
    if (committed.Error != 0 || !table.Clean || !table.Writable()) return EINVAL;
    if (!Pending.contains(file)) Pending[file] = table;
    OdTable& pending = Pending[file];

    const std::vector<std::string> words = Words(command);
    int error = EINVAL;
    if (words == std::vector<std::string>{"c"}) {
        std::optional<long> offset;
        if (auto pendingOffset = PendingOffsets.find(file); pendingOffset != PendingOffsets.end())
            offset = pendingOffset->second;
        error = Real.Write(file, WithOffset(RenderOdTable(pending), committed.Text, offset));
        Pending.erase(file);
        PendingOffsets.erase(file);
    } else if (!words.empty() && words[0] == "vo") {
        auto offset = nvgpio::amdgpu::ParseVddgfxOffset(committed.Text);
        auto mv = words.size() == 2 ? Number(words[1]) : std::nullopt;
        if (offset && offset->LowestMv && mv && offset->Allows(*mv)) {
            PendingOffsets[file] = *mv;
            error = 0;
        }
    } else if (!words.empty() && words[0] == "s" && pending.SclkOffsetMHz) {
        auto offset = words.size() == 2 ? Number(words[1]) : std::nullopt;
        if (offset && pending.SclkOffsetRange && pending.SclkOffsetRange->Holds(*offset)) {
            pending.SclkOffsetMHz = *offset;
            error = 0;
        }
    } else if (!words.empty() && words[0] == "s" && !pending.Sclk.empty()) {
        error = EditLevels(pending.Sclk, pending.SclkRange, pending.VddcRange, words);
    } else if (!words.empty() && words[0] == "m" && !pending.Mclk.empty()) {
        error = EditLevels(pending.Mclk, pending.MclkRange, pending.VddcRange, words);
    }
    if (error == 0) Writes.push_back({file.filename().string(), std::string(text)});
    return error;
}

int KernelLikeFiles::EditFanCurve(const fs::path& file, std::string_view text)
{
    const auto command = SingleCommand(text);
    if (!command) return EINVAL;
    const FileText committed = Real.Read(file);
    auto curve = ParseFanCurve(committed.Text);
    if (committed.Error != 0 || !curve || !curve->CelsiusRange || !curve->PercentRange) return EINVAL;
    if (!PendingCurves.contains(file)) PendingCurves[file] = *curve;
    FanCurve& pending = PendingCurves[file];

    const std::vector<std::string> words = Words(*command);
    int error = EINVAL;
    if (words == std::vector<std::string>{"c"}) {
        error = Real.Write(file, RenderFanCurve(pending));
        PendingCurves.erase(file);
    } else if (words == std::vector<std::string>{"r"}) {
        auto defaults = ParseFanCurve(Real.Read(file.parent_path() / "fake_default_fan_curve").Text);
        if (defaults && defaults->Points.size() == pending.Points.size()) {
            pending.Points = defaults->Points;
            error = 0;
        }
    } else if (words.size() == 3) {
        auto point = Number(words[0]);
        auto celsius = Number(words[1]);
        auto percent = Number(words[2]);
        if (point && celsius && percent && *point >= 0 && static_cast<std::size_t>(*point) < pending.Points.size() &&
            pending.CelsiusRange->Holds(*celsius) && pending.PercentRange->Holds(*percent)) {
            FanCurve edited = pending;
            edited.Points[static_cast<std::size_t>(*point)] = {*celsius, *percent};
            if (TemperaturesRise(edited.Points)) {
                pending = edited;
                error = 0;
            }
        }
    }
    if (error == 0) Writes.push_back({file.filename().string(), std::string(text)});
    return error;
}

}  // namespace helper_tests
