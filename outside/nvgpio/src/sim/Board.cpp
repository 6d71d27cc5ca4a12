#include "Board.h"
#include "FileIo.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <unistd.h>

namespace nvgpio::board {

namespace {

constexpr std::array kEntryPoints = {
    "nvuClockInit", "nvuClockUnInit", "nvuClockGetCurrent", "nvuClock2DExists",
    "nvuClock2DInternalTestExists", "nvuClockGet2D", "nvuClockSet2D", "nvuClockGet2DLimits",
    "nvuClock3DInternalTestExists", "nvuClockGet3D", "nvuClockSet3D", "nvuClockGet3DLimits",
    "nvuFanSpeedVariable", "nvuFanGetSpeed", "nvuFanSetSpeed", "nvuThermGetTemperature",
    "nvuDispGetCurrentScanline", "nvuI2CInit", "nvuI2CAccess32", "nvuGPIOAccess32",
    "nvuPowerGetLimits", "nvuPowerGetDraw", "nvuPowerSetLimit", "nvuVoltageGetOffset", "nvuVoltageSetOffset",
};

constexpr long long kMaxClockHz = std::numeric_limits<uint32_t>::max();
constexpr long long kMinClockHz = 1000000;
// Clocks in MHz that still fit 32 bits in Hz.
constexpr double kMaxClockMHz = 4294.0;

uint32_t HzFromMHz(double mhz)
{
    double hz = std::round(mhz * 1e6);
    return static_cast<uint32_t>(std::clamp(hz, 1.0, double(std::numeric_limits<uint32_t>::max())));
}

std::string FormatDouble(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string ShortNumber(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

void ReadFaults(const Ini& ini, bool keepMasks, std::map<std::string, int32_t>& faults,
                std::vector<std::string>& problems)
{
    RangeReader reader(ini, problems);
    for (const auto& [key, value] : ini.Entries("Faults")) {
        auto name = CanonicalFaultName(key);
        if (!name) {
            reader.Problem("Faults", key, value, "names no entry point or condition");
            continue;
        }
        long long status = 0;
        std::size_t before = problems.size();
        reader.Whole("Faults", key, status, std::numeric_limits<int32_t>::min(),
                     std::numeric_limits<int32_t>::max());
        if (problems.size() != before) continue;
        if (status != 0 || keepMasks) faults[*name] = static_cast<int32_t>(status);
    }
}

void ReadDomain(RangeReader& reader, const char* suffix, ClockDomain& domain)
{
    auto key = [&](const char* name) { return std::string(name) + suffix; };
    // No board runs at less than a megahertz; 0 Hz would read back as a success.
    reader.Whole("Clocks", key("Core"), domain.Applied.Core, kMinClockHz, kMaxClockHz);
    reader.Whole("Clocks", key("Memory"), domain.Applied.Memory, kMinClockHz, kMaxClockHz);
    reader.Flag("Clocks", key("Trial"), domain.TrialActive);
    reader.Flag("Clocks", key("TrialStable"), domain.TrialStable);
}

void WriteDomain(Ini& ini, const char* suffix, const ClockDomain& domain)
{
    auto key = [&](const char* name) { return std::string(name) + suffix; };
    ini.Set("Clocks", key("Core"), std::to_string(domain.Applied.Core));
    ini.Set("Clocks", key("Memory"), std::to_string(domain.Applied.Memory));
    ini.Set("Clocks", key("Trial"), domain.TrialActive ? "1" : "0");
    ini.Set("Clocks", key("TrialStable"), domain.TrialStable ? "1" : "0");
}

void ReadTrial(RangeReader& reader, const char* section, SettingTrial& trial)
{
    reader.Flag(section, "Trial", trial.Active);
    reader.Flag(section, "TrialStable", trial.Stable);
}

void WriteTrial(Ini& ini, const char* section, const SettingTrial& trial)
{
    ini.Set(section, "Trial", trial.Active ? "1" : "0");
    ini.Set(section, "TrialStable", trial.Stable ? "1" : "0");
}

uint32_t MwFromW(double watts) { return static_cast<uint32_t>(std::llround(watts * 1000)); }

// The square of the supply voltage against the start code's: dynamic power goes with f * V^2.
double SquaredVoltageRatio(const BoardDescription& board, const BoardState& state, bool core)
{
    int start = core ? board.CoreStartCode : board.MemoryStartCode;
    double volts = VoltsFromCode(core ? state.CoreCode : state.MemoryCode, core);
    if (core) volts += state.OffsetMv / 1000.0;
    double ratio = volts / VoltsFromCode(start, core);
    return ratio * ratio;
}

void ReadWrites(RangeReader& reader, const char* name, WriteRecord& record)
{
    std::string prefix = name;
    record.Count = 0;
    reader.Whole("Regulators", prefix + "Writes", record.Count, 0, std::numeric_limits<long long>::max());
    record.Last.clear();
    reader.WholeList("Regulators", prefix + "Written", record.Last, 0, 63);
    while (record.Last.size() > WriteRecord::kKept) record.Last.pop_front();
}

void WriteWrites(Ini& ini, const char* name, const WriteRecord& record)
{
    std::string prefix = name;
    std::string list;
    for (int code : record.Last) {
        if (!list.empty())
            list += ',';
        list += std::to_string(code);
    }
    ini.Set("Regulators", prefix + "Writes", std::to_string(record.Count));
    ini.Set("Regulators", prefix + "Written", list);
}

}  // namespace

uint32_t BoardDescription::CoreDefaultHz() const { return HzFromMHz(CoreDefaultMHz); }
uint32_t BoardDescription::CoreMaxHz() const { return HzFromMHz(CoreMaxMHz); }
uint32_t BoardDescription::MemoryDefaultHz() const { return HzFromMHz(MemoryDefaultMHz); }
uint32_t BoardDescription::MemoryMaxHz() const { return HzFromMHz(MemoryMaxMHz); }
uint32_t BoardDescription::Core2DHz() const { return HzFromMHz(Core2DMHz); }
uint32_t BoardDescription::Memory2DHz() const { return HzFromMHz(Memory2DMHz); }
uint32_t BoardDescription::PowerMinimumMw() const { return MwFromW(PowerMinimumW); }
uint32_t BoardDescription::PowerDefaultMw() const { return MwFromW(PowerDefaultW); }
uint32_t BoardDescription::PowerMaximumMw() const { return MwFromW(PowerMaximumW); }

std::optional<std::string> CanonicalFaultName(std::string_view name)
{
    for (const char* entry : kEntryPoints)
        if (EqualNoCase(entry, name)) return std::string(entry);
    for (const char* condition : {kInitFails, kSensorAbsent, kRegulatorsAbsent})
        if (EqualNoCase(condition, name)) return std::string(condition);
    return std::nullopt;
}

void RangeReader::Problem(std::string_view section, std::string_view key, const std::string& value,
                          const std::string& why)
{
    std::string problem = "[";
    problem.append(section).append("] ").append(key).append("=").append(value).append(" ").append(why);
    problems_.push_back(std::move(problem));
}

void RangeReader::Real(std::string_view section, std::string_view key, double& field, double lowest,
                       double highest)
{
    auto text = ini_.Get(section, key);
    if (!text) return;
    auto value = ParseDouble(*text);
    if (!value)
        Problem(section, key, *text, "is not a number");
    else if (*value < lowest || *value > highest)
        Problem(section, key, *text, "is outside " + ShortNumber(lowest) + " to " + ShortNumber(highest));
    else
        field = *value;
}

void RangeReader::Whole(std::string_view section, std::string_view key, long long& field, long long lowest,
                        long long highest)
{
    auto text = ini_.Get(section, key);
    if (!text) return;
    auto value = ParseInt(*text);
    if (!value)
        Problem(section, key, *text, "is not a whole number");
    else if (*value < lowest || *value > highest)
        Problem(section, key, *text, "is outside " + std::to_string(lowest) + " to " + std::to_string(highest));
    else
        field = *value;
}

void RangeReader::Flag(std::string_view section, std::string_view key, bool& field)
{
    long long value = field ? 1 : 0;
    Whole(section, key, value, 0, 1);
    field = value != 0;
}

void RangeReader::WholeList(std::string_view section, std::string_view key, std::deque<int>& field,
                            int lowest, int highest)
{
    auto text = ini_.Get(section, key);
    if (!text || text->empty()) return;
    std::deque<int> values;
    std::istringstream items(*text);
    for (std::string item; std::getline(items, item, ',');) {
        auto value = ParseInt(item);
        if (!value || *value < lowest || *value > highest) {
            Problem(section, key, *text, "holds an entry that is not a whole number from " +
                                             std::to_string(lowest) + " to " + std::to_string(highest));
            return;
        }
        values.push_back(static_cast<int>(*value));
    }
    field = std::move(values);
}

BoardDescription ReadBoard(const Ini& ini, std::string source, std::vector<std::string>& problems)
{
    BoardDescription b;
    b.Source = std::move(source);
    RangeReader reader(ini, problems);
    if (auto id = ini.Get("Board", "DeviceId")) {
        bool hex = id->size() == 4 && std::all_of(id->begin(), id->end(), [](unsigned char c) {
                       return std::isxdigit(c) != 0;
                   });
        if (hex) b.DeviceId = *id;
        else reader.Problem("Board", "DeviceId", *id, "is not four hexadecimal digits");
    }
    reader.Real("Board", "CoreDefaultMHz", b.CoreDefaultMHz, 1, kMaxClockMHz);
    reader.Real("Board", "CoreMaxMHz", b.CoreMaxMHz, 1, kMaxClockMHz);
    reader.Real("Board", "MemoryDefaultMHz", b.MemoryDefaultMHz, 1, kMaxClockMHz);
    reader.Real("Board", "MemoryMaxMHz", b.MemoryMaxMHz, 1, kMaxClockMHz);
    reader.Real("Board", "Core2DMHz", b.Core2DMHz, 1, kMaxClockMHz);
    reader.Real("Board", "Memory2DMHz", b.Memory2DMHz, 1, kMaxClockMHz);
    reader.Flag("Board", "Has2D", b.Has2D);
    reader.Flag("Board", "InternalTest", b.InternalTest);
    // A maximum below its default would leave no valid clock at all: it is raised to the default.
    auto atLeastDefault = [&](const char* maxKey, double& max, const char* defaultKey, double def) {
        if (max >= def) return;
        std::string key = maxKey[0] == '[' ? maxKey : "[Board] " + std::string(maxKey);
        b.Corrections.push_back(key + "=" + ShortNumber(max) + " is below " +
                                defaultKey + "=" + ShortNumber(def) + "; the maximum is raised to " +
                                ShortNumber(def));
        max = def;
    };
    atLeastDefault("CoreMaxMHz", b.CoreMaxMHz, "CoreDefaultMHz", b.CoreDefaultMHz);
    atLeastDefault("MemoryMaxMHz", b.MemoryMaxMHz, "MemoryDefaultMHz", b.MemoryDefaultMHz);

    reader.Real("Stability", "CoreStableMHz", b.CoreStableMHz, 0, kMaxClockMHz);
    reader.Real("Stability", "MemoryStableMHz", b.MemoryStableMHz, 0, kMaxClockMHz);
    reader.Real("Stability", "CoreMHzPerCode", b.CoreMHzPerCode, 0, 100);
    reader.Real("Stability", "MemoryMHzPerCode", b.MemoryMHzPerCode, 0, 100);
    reader.Real("Stability", "HotC", b.HotC, -50, 200);
    reader.Real("Stability", "CoreMHzPerHotC", b.CoreMHzPerHotC, 0, 100);
    reader.Real("Stability", "MemoryMHzPerHotC", b.MemoryMHzPerHotC, 0, 100);

    reader.Flag("Thermal", "Sensor", b.Sensor);
    reader.Real("Thermal", "AmbientC", b.AmbientC, -50, 100);
    reader.Real("Thermal", "CoreHeatCPerMHz", b.CoreHeatCPerMHz, 0, 1);
    reader.Real("Thermal", "MemoryHeatCPerMHz", b.MemoryHeatCPerMHz, 0, 1);
    reader.Real("Thermal", "TimeConstantS", b.TimeConstantS, 0.001, 86400);

    reader.Flag("Regulators", "Present", b.RegulatorsPresent);
    reader.Whole("Regulators", "CoreStartCode", b.CoreStartCode, 0, 63);
    reader.Whole("Regulators", "MemoryStartCode", b.MemoryStartCode, 0, 63);

    reader.Flag("Fan", "Variable", b.FanVariable);
    reader.Whole("Fan", "Percent", b.FanPercent, 0, 100);
    reader.Real("Fan", "Cooling", b.FanCooling, 0, 0.9);

    // A frame of at least a millisecond keeps the scan line's arithmetic whole.
    reader.Real("Display", "RefreshHz", b.RefreshHz, 1, 1000);
    reader.Whole("Display", "TotalLines", b.TotalLines, 1, 65535);

    reader.Flag("Power", "Control", b.PowerControl);
    reader.Real("Power", "MinimumW", b.PowerMinimumW, 1, 4000);
    reader.Real("Power", "DefaultW", b.PowerDefaultW, 1, 4000);
    reader.Real("Power", "MaximumW", b.PowerMaximumW, 1, 4000);
    reader.Real("Power", "IdleW", b.IdleW, 0, 4000);
    reader.Real("Power", "CoreWPerMHz", b.CoreWPerMHz, 0, 10);
    reader.Real("Power", "MemoryWPerMHz", b.MemoryWPerMHz, 0, 10);
    reader.Real("Power", "LeakageWPerC", b.LeakageWPerC, 0, 100);
    atLeastDefault("[Power] MaximumW", b.PowerMaximumW, "DefaultW", b.PowerDefaultW);
    if (b.PowerMinimumW > b.PowerDefaultW) {
        b.Corrections.push_back("[Power] MinimumW=" + ShortNumber(b.PowerMinimumW) + " is above DefaultW=" +
                                ShortNumber(b.PowerDefaultW) + "; the minimum is lowered to " +
                                ShortNumber(b.PowerDefaultW));
        b.PowerMinimumW = b.PowerDefaultW;
    }

    reader.Flag("Offset", "Control", b.OffsetControl);
    reader.Whole("Offset", "MinimumMV", b.OffsetMinimumMV, -1000, 0);
    reader.Whole("Offset", "MaximumMV", b.OffsetMaximumMV, 0, 1000);
    reader.Real("Offset", "CoreMHzPerMV", b.CoreMHzPerMV, 0, 100);

    ReadFaults(ini, false, b.Faults, problems);
    return b;
}

BoardDescription LoadBoard(const std::string& besideFolder)
{
    std::string path;
    if (const char* named = std::getenv("NVGPIO_BOARD"); named != nullptr && *named != '\0')
        path = named;
    else if (!besideFolder.empty())
        path = besideFolder + "/nvgpio-board.ini";
    std::vector<std::string> problems;
    BoardDescription board;
    std::optional<std::string> text = path.empty() ? std::nullopt : ReadRegularFile(path);
    if (text) {
        board = ReadBoard(Ini::Parse(*text), path, problems);
    } else {
        board = ReadBoard(Ini{}, {}, problems);
        // A missing board file means the built-in board; one that is there is meant to be read.
        if (!path.empty() && ::access(path.c_str(), F_OK) == 0)
            SayOnce("nvgpio: the board file " + path + " cannot be read; the built-in board is used");
    }
    for (const std::string& problem : problems)
        SayOnce("nvgpio: board file " + path + ": " + problem + "; the built-in value is used");
    for (const std::string& correction : board.Corrections)
        SayOnce("nvgpio: board file " + path + ": " + correction);
    return board;
}
void WriteRecord::Add(int code)
{
    ++Count;
    Last.push_back(code);
    if (Last.size() > kKept) Last.pop_front();
}

BoardState FreshState(const BoardDescription& board, int64_t nowMs)
{
    BoardState s;
    s.Clocks3D.Applied = {board.CoreDefaultHz(), board.MemoryDefaultHz()};
    s.Clocks2D.Applied = {board.Core2DHz(), board.Memory2DHz()};
    s.CoreCode = board.CoreStartCode;
    s.MemoryCode = board.MemoryStartCode;
    s.FanPercent = board.FanPercent;
    s.PowerLimitMw = board.PowerDefaultMw();
    // The board has been idling at its default clocks: it starts warm, not at ambient.
    s.TemperatureC = std::clamp(TargetTemperature(board, s), kColdestC, kHottestC);
    s.TemperatureAtMs = nowMs;
    return s;
}

BoardState ReadState(const Ini& ini, const BoardDescription& board, int64_t nowMs,
                     std::vector<std::string>& problems)
{
    BoardState s = FreshState(board, nowMs);
    RangeReader reader(ini, problems);
    ReadDomain(reader, "3D", s.Clocks3D);
    ReadDomain(reader, "2D", s.Clocks2D);
    reader.Real("Thermal", "TemperatureC", s.TemperatureC, kColdestC, kHottestC);
    reader.Whole("Thermal", "UpdatedMs", s.TemperatureAtMs, 0, kLatestMs);
    if (ini.Get("Thermal", "HeldC")) {
        double held = 0;
        std::size_t before = problems.size();
        reader.Real("Thermal", "HeldC", held, kColdestC, kHottestC);
        if (problems.size() == before) s.HeldC = held;
    }
    reader.Whole("Regulators", "CoreCode", s.CoreCode, 0, 63);
    reader.Whole("Regulators", "MemoryCode", s.MemoryCode, 0, 63);
    ReadWrites(reader, "Core", s.CoreWrites);
    ReadWrites(reader, "Memory", s.MemoryWrites);
    reader.Whole("Fan", "Percent", s.FanPercent, 0, 100);
    reader.Whole("Power", "LimitMw", s.PowerLimitMw, 1, kMaxClockHz);
    ReadTrial(reader, "Power", s.PowerTrial);
    reader.Flag("Power", "Throttled", s.Throttled);
    reader.Whole("Power", "ThrottleCount", s.ThrottleCount, 0, std::numeric_limits<long long>::max());
    reader.Whole("Offset", "Mv", s.OffsetMv, -1000, 1000);
    ReadTrial(reader, "Offset", s.OffsetTrial);
    reader.Whole("Gpio", "Lines", s.GpioLines, 0, kMaxClockHz);
    reader.Whole("Safety", "OutOfRangeCodes", s.OutOfRangeCodes, 0, std::numeric_limits<long long>::max());
    reader.Whole("Safety", "WrappedClocks", s.WrappedClocks, 0, std::numeric_limits<long long>::max());
    ReadFaults(ini, true, s.Faults, problems);
    return s;
}

Ini WriteState(const BoardState& s)
{
    Ini ini;
    WriteDomain(ini, "3D", s.Clocks3D);
    WriteDomain(ini, "2D", s.Clocks2D);
    ini.Set("Thermal", "TemperatureC", FormatDouble(s.TemperatureC));
    ini.Set("Thermal", "UpdatedMs", std::to_string(s.TemperatureAtMs));
    if (s.HeldC) ini.Set("Thermal", "HeldC", FormatDouble(*s.HeldC));
    ini.Set("Regulators", "CoreCode", std::to_string(s.CoreCode));
    ini.Set("Regulators", "MemoryCode", std::to_string(s.MemoryCode));
    WriteWrites(ini, "Core", s.CoreWrites);
    WriteWrites(ini, "Memory", s.MemoryWrites);
    ini.Set("Fan", "Percent", std::to_string(s.FanPercent));
    ini.Set("Power", "LimitMw", std::to_string(s.PowerLimitMw));
    WriteTrial(ini, "Power", s.PowerTrial);
    ini.Set("Power", "Throttled", s.Throttled ? "1" : "0");
    ini.Set("Power", "ThrottleCount", std::to_string(s.ThrottleCount));
    ini.Set("Offset", "Mv", std::to_string(s.OffsetMv));
    WriteTrial(ini, "Offset", s.OffsetTrial);
    ini.Set("Gpio", "Lines", std::to_string(s.GpioLines));
    ini.Set("Safety", "OutOfRangeCodes", std::to_string(s.OutOfRangeCodes));
    ini.Set("Safety", "WrappedClocks", std::to_string(s.WrappedClocks));
    for (const auto& [name, status] : s.Faults) ini.Set("Faults", name, std::to_string(status));
    return ini;
}

float VoltsFromCode(int code, bool core)
{
    const float parallel = core ? 47500.0f : 5100.0f;
    float r = static_cast<float>(code) / 64.0f * 50000.0f + 150.0f;
    float combined = r * parallel / (r + parallel);
    return static_cast<float>((5360.0f / combined + 1.0f) * 0.8);
}

Envelope StableEnvelope(const BoardDescription& board, const BoardState& state)
{
    double hot = std::max(0.0, state.TemperatureC - board.HotC);
    return {
        board.CoreStableMHz + board.CoreMHzPerCode * (board.CoreStartCode - state.CoreCode) -
            board.CoreMHzPerHotC * hot + board.CoreMHzPerMV * state.OffsetMv,
        board.MemoryStableMHz + board.MemoryMHzPerCode * (board.MemoryStartCode - state.MemoryCode) -
            board.MemoryMHzPerHotC * hot,
    };
}

bool IsStable(const BoardDescription& board, const BoardState& state, ClockPair pair)
{
    Envelope envelope = StableEnvelope(board, state);
    return pair.Core <= std::llround(envelope.CoreMHz * 1e6) &&
           pair.Memory <= std::llround(envelope.MemoryMHz * 1e6);
}

double DrawW(const BoardDescription& board, const BoardState& state, uint32_t coreHz)
{
    double warm = std::max(0.0, state.TemperatureC - board.AmbientC);
    return board.IdleW + board.CoreWPerMHz * (coreHz / 1e6) * SquaredVoltageRatio(board, state, true) +
           board.MemoryWPerMHz * (state.Clocks3D.Applied.Memory / 1e6) * SquaredVoltageRatio(board, state, false) +
           board.LeakageWPerC * warm;
}

uint32_t EffectiveCoreHz(const BoardDescription& board, const BoardState& state)
{
    const uint32_t applied = state.Clocks3D.Applied.Core;
    const double limitW = state.PowerLimitMw / 1000.0;
    if (!board.PowerControl || DrawW(board, state, applied) <= limitW) return applied;
    // The draw grows linearly with the core clock: the clock that meets the limit, in whole MHz.
    double perMHz = board.CoreWPerMHz * SquaredVoltageRatio(board, state, true);
    double rest = DrawW(board, state, 0);
    double fitting = perMHz > 0 ? std::floor((limitW - rest) / perMHz) : 0;
    uint32_t lowest = std::min(board.Core2DHz(), applied);
    return std::clamp(HzFromMHz(std::max(fitting, 1.0)), lowest, applied);
}

double PowerDrawW(const BoardDescription& board, const BoardState& state)
{
    return DrawW(board, state, EffectiveCoreHz(board, state));
}

void UpdateThrottle(const BoardDescription& board, BoardState& state)
{
    bool throttled = EffectiveCoreHz(board, state) < state.Clocks3D.Applied.Core;
    if (throttled && !state.Throttled) ++state.ThrottleCount;
    state.Throttled = throttled;
}

double TargetTemperature(const BoardDescription& board, const BoardState& state)
{
    // The heat figures hold at the start codes' voltages; a throttled core heats as it runs.
    double coreMHz = EffectiveCoreHz(board, state) / 1e6;
    double memoryMHz = state.Clocks3D.Applied.Memory / 1e6;
    double rise = board.CoreHeatCPerMHz * coreMHz * SquaredVoltageRatio(board, state, true) +
                  board.MemoryHeatCPerMHz * memoryMHz * SquaredVoltageRatio(board, state, false);
    // The heat figures hold at the fan's reset speed; a faster fan carries more of it away.
    double fanFactor = 1.0 - board.FanCooling * (state.FanPercent - board.FanPercent) / 100.0;
    return board.AmbientC + rise * fanFactor;
}

void AdvanceTemperature(const BoardDescription& board, BoardState& state, int64_t nowMs)
{
    if (state.HeldC) {
        state.TemperatureC = *state.HeldC;
        state.TemperatureAtMs = nowMs;
        return;
    }
    // A clock that went backwards restarts the model from here instead of heating in reverse.
    if (nowMs <= state.TemperatureAtMs) {
        state.TemperatureAtMs = std::min(state.TemperatureAtMs, nowMs);
        return;
    }
    double target = TargetTemperature(board, state);
    double elapsedS = (nowMs - state.TemperatureAtMs) / 1000.0;
    state.TemperatureC = target + (state.TemperatureC - target) * std::exp(-elapsedS / board.TimeConstantS);
    // Extreme codes and clocks could heat the model past any reading the state may hold.
    state.TemperatureC = std::clamp(state.TemperatureC, kColdestC, kHottestC);
    state.TemperatureAtMs = nowMs;
}

bool SensorPresent(const BoardDescription& board, const BoardState& state)
{
    return board.Sensor && !FaultFor(board, state, kSensorAbsent);
}

bool RegulatorsPresent(const BoardDescription& board, const BoardState& state)
{
    return board.RegulatorsPresent && !FaultFor(board, state, kRegulatorsAbsent);
}

std::optional<int32_t> FaultFor(const BoardDescription& board, const BoardState& state, std::string_view name)
{
    auto faults = FaultsInForce(board, state);
    auto it = faults.find(std::string(name));
    if (it == faults.end()) return std::nullopt;
    return it->second;
}

std::map<std::string, int32_t> FaultsInForce(const BoardDescription& board, const BoardState& state)
{
    std::map<std::string, int32_t> faults = board.Faults;
    for (const auto& [name, status] : state.Faults) faults[name] = status;
    std::erase_if(faults, [](const auto& fault) { return fault.second == 0; });
    return faults;
}

}  // namespace nvgpio::board
