// The simulated board: its fixed description (from the board file) and its changing state (kept
// in the state file), and the physics that ties them together.
#pragma once

#include "Ini.h"
#include "Status.h"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nvgpio::board {

struct BoardDescription {
    std::string Source;  // board file in use, empty for the built-in board
    std::string DeviceId = "0040";
    double CoreDefaultMHz = 400, CoreMaxMHz = 600, MemoryDefaultMHz = 350, MemoryMaxMHz = 550;
    // Values of the file that were changed to make a usable board, said on standard error.
    std::vector<std::string> Corrections;
    double Core2DMHz = 275, Memory2DMHz = 350;
    bool Has2D = true;
    bool InternalTest = false;

    double CoreStableMHz = 437, MemoryStableMHz = 387;
    double CoreMHzPerCode = 2, MemoryMHzPerCode = 2;  // gained per code step below the start code
    double HotC = 70;                                 // above it the envelope shrinks
    double CoreMHzPerHotC = 2, MemoryMHzPerHotC = 1;  // lost per degree above HotC

    bool Sensor = true;
    double AmbientC = 30;
    double CoreHeatCPerMHz = 0.06, MemoryHeatCPerMHz = 0.02;  // steady rise at the start voltage
    double TimeConstantS = 30;

    bool RegulatorsPresent = true;
    int CoreStartCode = 32, MemoryStartCode = 32;

    bool FanVariable = true;
    int FanPercent = 60;
    // Share of the steady rise the fan removes per 100 % above its reset speed (and adds below it).
    double FanCooling = 0.5;

    double RefreshHz = 60;
    int TotalLines = 806;

    // Board power: a limit the user may move within its range, and the draw it is held to.
    bool PowerControl = true;
    double PowerMinimumW = 60, PowerDefaultW = 180, PowerMaximumW = 200;
    double IdleW = 15;
    double CoreWPerMHz = 0.1, MemoryWPerMHz = 0.05;  // at the start voltages; grows with V squared
    double LeakageWPerC = 0.2;                        // per degree above ambient

    // Core voltage offset: an undervolt saves power and lowers the highest stable core clock.
    bool OffsetControl = true;
    int OffsetMinimumMV = -100, OffsetMaximumMV = 50;
    double CoreMHzPerMV = 0.5;

    std::map<std::string, int32_t> Faults;  // canonical fault name -> status, always in force

    uint32_t CoreDefaultHz() const;
    uint32_t CoreMaxHz() const;
    uint32_t MemoryDefaultHz() const;
    uint32_t MemoryMaxHz() const;
    uint32_t Core2DHz() const;
    uint32_t Memory2DHz() const;
    uint32_t PowerMinimumMw() const;
    uint32_t PowerDefaultMw() const;
    uint32_t PowerMaximumMw() const;
};

// Every value that is not a number of its key's range is refused: `problems` gets one line
// naming the key, and the built-in value stays.
BoardDescription ReadBoard(const Ini& ini, std::string source, std::vector<std::string>& problems);
// NVGPIO_BOARD, else nvgpio-board.ini in besideFolder, else the built-in board. A board file that
// cannot be read, and every refused value, is said once per process on standard error.
BoardDescription LoadBoard(const std::string& besideFolder);

// Reads typed keys of one INI document against their ranges. A key that is present but does not
// parse whole or lies outside its range leaves its field as it was and adds a line naming it to
// `problems`; an absent key is no problem.
class RangeReader {
public:
    RangeReader(const Ini& ini, std::vector<std::string>& problems) : ini_(ini), problems_(problems) {}
    void Real(std::string_view section, std::string_view key, double& field, double lowest, double highest);
    void Whole(std::string_view section, std::string_view key, long long& field, long long lowest,
               long long highest);
    template <class T>
    void Whole(std::string_view section, std::string_view key, T& field, long long lowest, long long highest)
    {
        long long value = static_cast<long long>(field);
        Whole(section, key, value, lowest, highest);
        field = static_cast<T>(value);
    }
    void Flag(std::string_view section, std::string_view key, bool& field);
    // A comma-separated list of whole numbers, each in the range; empty is an empty list.
    void WholeList(std::string_view section, std::string_view key, std::deque<int>& field, int lowest,
                   int highest);
    void Problem(std::string_view section, std::string_view key, const std::string& value,
                 const std::string& why);

private:
    const Ini& ini_;
    std::vector<std::string>& problems_;
};

// Fault names: every entry point, and these three conditions.
inline constexpr const char* kInitFails = "InitFails";
inline constexpr const char* kSensorAbsent = "SensorAbsent";
inline constexpr const char* kRegulatorsAbsent = "RegulatorsAbsent";
// The canonical spelling of a fault name, or nothing when the name is unknown.
std::optional<std::string> CanonicalFaultName(std::string_view name);

struct ClockPair {
    uint32_t Core = 0;
    uint32_t Memory = 0;
    bool operator==(const ClockPair&) const = default;
};

struct ClockDomain {
    ClockPair Applied;
    bool TrialActive = false;
    bool TrialStable = true;  // the trial pair stayed inside the envelope so far
};

// Codes written to one regulator: how many, and the most recent ones.
struct WriteRecord {
    static constexpr std::size_t kKept = 64;
    uint64_t Count = 0;
    std::deque<int> Last;
    void Add(int code);
};

// A power limit or voltage offset on trial: the value before it is what the caller puts back.
struct SettingTrial {
    bool Active = false;
    bool Stable = true;  // the 3D clocks stayed inside the envelope under the trial value so far
};

struct BoardState {
    ClockDomain Clocks3D, Clocks2D;
    uint32_t PowerLimitMw = 0;
    SettingTrial PowerTrial;
    int OffsetMv = 0;
    SettingTrial OffsetTrial;
    // Whether the draw was over the limit at the last call, and how often it went over.
    bool Throttled = false;
    uint64_t ThrottleCount = 0;
    double TemperatureC = 0;
    int64_t TemperatureAtMs = 0;
    std::optional<double> HeldC;
    int CoreCode = 0, MemoryCode = 0;
    WriteRecord CoreWrites, MemoryWrites;
    int FanPercent = 0;
    uint32_t GpioLines = 0;
    // What a careful program never sends: regulator codes outside 11…63 (core) and 12…63
    // (memory), and clock requests below the lowest clock, where a sum that wrapped past 32 bits
    // lands.
    uint64_t OutOfRangeCodes = 0;
    uint64_t WrappedClocks = 0;
    // The companion's faults, laid over the board file's; status 0 masks a fault of the board file.
    std::map<std::string, int32_t> Faults;
};

// Last millisecond of the year 9999: later "now"s and times in the state are refused.
inline constexpr int64_t kLatestMs = 253402300799999;
// Temperatures outside this are no reading of any board.
inline constexpr double kColdestC = -273.15, kHottestC = 1e6;

BoardState FreshState(const BoardDescription& board, int64_t nowMs);
// A value that does not parse or lies outside its range adds a line naming the key to `problems`;
// a state with problems is unusable.
BoardState ReadState(const Ini& ini, const BoardDescription& board, int64_t nowMs,
                     std::vector<std::string>& problems);
Ini WriteState(const BoardState& state);

// Volts at a regulator code: the 64-step resistor (50 kOhm, 150 Ohm wiper) in parallel with P,
// against 5.36 kOhm on a 0.8 V reference.
float VoltsFromCode(int code, bool core);

struct Envelope {
    double CoreMHz = 0;
    double MemoryMHz = 0;
};
Envelope StableEnvelope(const BoardDescription& board, const BoardState& state);
bool IsStable(const BoardDescription& board, const BoardState& state, ClockPair pair);

// The draw with the core at coreHz; the power limit holds the core clock down to keep under it.
double DrawW(const BoardDescription& board, const BoardState& state, uint32_t coreHz);
// The core clock the board runs at: the 3D core clock, or less while the draw would exceed the
// limit (never below the lowest 3D clock).
uint32_t EffectiveCoreHz(const BoardDescription& board, const BoardState& state);
double PowerDrawW(const BoardDescription& board, const BoardState& state);
// Notes whether the board is throttled now, counting each time it goes over the limit.
void UpdateThrottle(const BoardDescription& board, BoardState& state);

double TargetTemperature(const BoardDescription& board, const BoardState& state);
// Brings the temperature to nowMs; a held temperature stays where it is held.
void AdvanceTemperature(const BoardDescription& board, BoardState& state, int64_t nowMs);

bool SensorPresent(const BoardDescription& board, const BoardState& state);
bool RegulatorsPresent(const BoardDescription& board, const BoardState& state);
std::optional<int32_t> FaultFor(const BoardDescription& board, const BoardState& state, std::string_view name);
std::map<std::string, int32_t> FaultsInForce(const BoardDescription& board, const BoardState& state);

}  // namespace nvgpio::board
