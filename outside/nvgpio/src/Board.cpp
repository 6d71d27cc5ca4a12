#include "Board.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace nvgpio::board {

namespace {

constexpr std::array kEntryPoints = {
    "nvuClockInit", "nvuClockUnInit", "nvuClockGetCurrent", "nvuClock2DExists",
    "nvuClock2DInternalTestExists", "nvuClockGet2D", "nvuClockSet2D", "nvuClockGet2DLimits",
    "nvuClock3DInternalTestExists", "nvuClockGet3D", "nvuClockSet3D", "nvuClockGet3DLimits",
    "nvuFanSpeedVariable", "nvuFanGetSpeed", "nvuFanSetSpeed", "nvuThermGetTemperature",
    "nvuDispGetCurrentScanline", "nvuI2CInit", "nvuI2CAccess32", "nvuGPIOAccess32",
};

uint32_t HzFromMHz(double mhz)
{
    double hz = std::round(mhz * 1e6);
    return static_cast<uint32_t>(std::clamp(hz, 1.0, double(std::numeric_limits<uint32_t>::max())));
}

int ClampCode(long long code)
{
    return static_cast<int>(std::clamp(code, 0LL, 63LL));
}

std::string FormatDouble(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::optional<std::string> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::map<std::string, int32_t> ReadFaults(const Ini& ini, bool keepMasks)
{
    std::map<std::string, int32_t> faults;
    for (const auto& [key, value] : ini.Entries("Faults")) {
        auto name = CanonicalFaultName(key);
        auto status = ParseInt(value);
        if (!name || !status || *status < std::numeric_limits<int32_t>::min() ||
            *status > std::numeric_limits<int32_t>::max())
            continue;
        if (*status != 0 || keepMasks) faults[*name] = static_cast<int32_t>(*status);
    }
    return faults;
}

void ReadDomain(const Ini& ini, const char* suffix, ClockDomain& domain)
{
    auto key = [&](const char* name) { return std::string(name) + suffix; };
    domain.Applied.Core = static_cast<uint32_t>(ini.GetInt("Clocks", key("Core"), domain.Applied.Core));
    domain.Applied.Memory = static_cast<uint32_t>(ini.GetInt("Clocks", key("Memory"), domain.Applied.Memory));
    domain.TrialActive = ini.GetInt("Clocks", key("Trial"), domain.TrialActive) != 0;
    domain.TrialStable = ini.GetInt("Clocks", key("TrialStable"), domain.TrialStable) != 0;
}

void WriteDomain(Ini& ini, const char* suffix, const ClockDomain& domain)
{
    auto key = [&](const char* name) { return std::string(name) + suffix; };
    ini.Set("Clocks", key("Core"), std::to_string(domain.Applied.Core));
    ini.Set("Clocks", key("Memory"), std::to_string(domain.Applied.Memory));
    ini.Set("Clocks", key("Trial"), domain.TrialActive ? "1" : "0");
    ini.Set("Clocks", key("TrialStable"), domain.TrialStable ? "1" : "0");
}

void ReadWrites(const Ini& ini, const char* name, WriteRecord& record)
{
    std::string prefix = name;
    record.Count = static_cast<uint64_t>(std::max(0LL, ini.GetInt("Regulators", prefix + "Writes", 0)));
    record.Last.clear();
    std::string list = ini.Get("Regulators", prefix + "Written").value_or("");
    std::istringstream codes(list);
    for (std::string code; std::getline(codes, code, ',');)
        if (auto value = ParseInt(code)) record.Last.push_back(ClampCode(*value));
    while (record.Last.size() > WriteRecord::kKept) record.Last.pop_front();
}

void WriteWrites(Ini& ini, const char* name, const WriteRecord& record)
{
    std::string prefix = name;
    std::string list;
    for (int code : record.Last) list += (list.empty() ? "" : ",") + std::to_string(code);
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

std::optional<std::string> CanonicalFaultName(std::string_view name)
{
    for (const char* entry : kEntryPoints)
        if (EqualNoCase(entry, name)) return std::string(entry);
    for (const char* condition : {kInitFails, kSensorAbsent, kRegulatorsAbsent})
        if (EqualNoCase(condition, name)) return std::string(condition);
    return std::nullopt;
}

BoardDescription ReadBoard(const Ini& ini, std::string source)
{
    BoardDescription b;
    b.Source = std::move(source);
    auto real = [&](const char* section, const char* key, double& field) {
        field = ini.GetDouble(section, key, field);
    };
    auto flag = [&](const char* section, const char* key, bool& field) {
        field = ini.GetInt(section, key, field) != 0;
    };
    b.DeviceId = ini.Get("Board", "DeviceId").value_or(b.DeviceId);
    real("Board", "CoreDefaultMHz", b.CoreDefaultMHz);
    real("Board", "CoreMaxMHz", b.CoreMaxMHz);
    real("Board", "MemoryDefaultMHz", b.MemoryDefaultMHz);
    real("Board", "MemoryMaxMHz", b.MemoryMaxMHz);
    real("Board", "Core2DMHz", b.Core2DMHz);
    real("Board", "Memory2DMHz", b.Memory2DMHz);
    flag("Board", "Has2D", b.Has2D);
    flag("Board", "InternalTest", b.InternalTest);
    // A maximum below its default would leave no valid clock at all.
    b.CoreMaxMHz = std::max(b.CoreMaxMHz, b.CoreDefaultMHz);
    b.MemoryMaxMHz = std::max(b.MemoryMaxMHz, b.MemoryDefaultMHz);

    real("Stability", "CoreStableMHz", b.CoreStableMHz);
    real("Stability", "MemoryStableMHz", b.MemoryStableMHz);
    real("Stability", "CoreMHzPerCode", b.CoreMHzPerCode);
    real("Stability", "MemoryMHzPerCode", b.MemoryMHzPerCode);
    real("Stability", "HotC", b.HotC);
    real("Stability", "CoreMHzPerHotC", b.CoreMHzPerHotC);
    real("Stability", "MemoryMHzPerHotC", b.MemoryMHzPerHotC);

    flag("Thermal", "Sensor", b.Sensor);
    real("Thermal", "AmbientC", b.AmbientC);
    real("Thermal", "CoreHeatCPerMHz", b.CoreHeatCPerMHz);
    real("Thermal", "MemoryHeatCPerMHz", b.MemoryHeatCPerMHz);
    real("Thermal", "TimeConstantS", b.TimeConstantS);
    b.TimeConstantS = std::max(b.TimeConstantS, 0.001);

    flag("Regulators", "Present", b.RegulatorsPresent);
    b.CoreStartCode = ClampCode(ini.GetInt("Regulators", "CoreStartCode", b.CoreStartCode));
    b.MemoryStartCode = ClampCode(ini.GetInt("Regulators", "MemoryStartCode", b.MemoryStartCode));

    flag("Fan", "Variable", b.FanVariable);
    b.FanPercent = static_cast<int>(std::clamp(ini.GetInt("Fan", "Percent", b.FanPercent), 0LL, 100LL));

    real("Display", "RefreshHz", b.RefreshHz);
    b.RefreshHz = std::max(b.RefreshHz, 1.0);
    b.TotalLines = static_cast<int>(std::clamp(ini.GetInt("Display", "TotalLines", b.TotalLines), 1LL, 65535LL));

    b.Faults = ReadFaults(ini, false);
    return b;
}

BoardDescription LoadBoard(const std::string& besideFolder)
{
    std::string path;
    if (const char* named = std::getenv("NVGPIO_BOARD"); named != nullptr && *named != '\0')
        path = named;
    else if (!besideFolder.empty())
        path = besideFolder + "/nvgpio-board.ini";
    if (!path.empty()) {
        if (auto text = ReadFile(path)) return ReadBoard(Ini::Parse(*text), path);
    }
    return ReadBoard(Ini{}, {});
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
    // The board has been idling at its default clocks: it starts warm, not at ambient.
    s.TemperatureC = TargetTemperature(board, s);
    s.TemperatureAtMs = nowMs;
    return s;
}

BoardState ReadState(const Ini& ini, const BoardDescription& board, int64_t nowMs)
{
    BoardState s = FreshState(board, nowMs);
    ReadDomain(ini, "3D", s.Clocks3D);
    ReadDomain(ini, "2D", s.Clocks2D);
    s.TemperatureC = ini.GetDouble("Thermal", "TemperatureC", s.TemperatureC);
    s.TemperatureAtMs = ini.GetInt("Thermal", "UpdatedMs", s.TemperatureAtMs);
    if (auto held = ini.Get("Thermal", "HeldC")) s.HeldC = ParseDouble(*held);
    s.CoreCode = ClampCode(ini.GetInt("Regulators", "CoreCode", s.CoreCode));
    s.MemoryCode = ClampCode(ini.GetInt("Regulators", "MemoryCode", s.MemoryCode));
    ReadWrites(ini, "Core", s.CoreWrites);
    ReadWrites(ini, "Memory", s.MemoryWrites);
    s.FanPercent = static_cast<int>(std::clamp(ini.GetInt("Fan", "Percent", s.FanPercent), 0LL, 100LL));
    s.GpioLines = static_cast<uint32_t>(ini.GetInt("Gpio", "Lines", s.GpioLines));
    s.OutOfRangeCodes = static_cast<uint64_t>(std::max(0LL, ini.GetInt("Safety", "OutOfRangeCodes", 0)));
    s.WrappedClocks = static_cast<uint64_t>(std::max(0LL, ini.GetInt("Safety", "WrappedClocks", 0)));
    s.Faults = ReadFaults(ini, true);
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
            board.CoreMHzPerHotC * hot,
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

double TargetTemperature(const BoardDescription& board, const BoardState& state)
{
    // Dynamic power goes with f * V^2; the heat figures hold at the start codes' voltages.
    auto squaredRatio = [](int code, int startCode, bool core) {
        double ratio = VoltsFromCode(code, core) / VoltsFromCode(startCode, core);
        return ratio * ratio;
    };
    double coreMHz = state.Clocks3D.Applied.Core / 1e6;
    double memoryMHz = state.Clocks3D.Applied.Memory / 1e6;
    return board.AmbientC +
           board.CoreHeatCPerMHz * coreMHz * squaredRatio(state.CoreCode, board.CoreStartCode, true) +
           board.MemoryHeatCPerMHz * memoryMHz *
               squaredRatio(state.MemoryCode, board.MemoryStartCode, false);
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
