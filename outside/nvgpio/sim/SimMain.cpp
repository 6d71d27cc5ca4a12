// nvgpio-sim: shows and changes the simulated board's state from the command line, through the
// same locked state file the library uses.
#include "Board.h"
#include "StateFile.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace nvgpio::board;

namespace {

constexpr const char* kUsage =
    "usage: nvgpio-sim show\n"
    "       nvgpio-sim set-temp <celsius>\n"
    "       nvgpio-sim release-temp\n"
    "       nvgpio-sim fail <entry point|InitFails|SensorAbsent|RegulatorsAbsent> [status]\n"
    "       nvgpio-sim clear-faults\n"
    "       nvgpio-sim power-limit <watts>\n"
    "       nvgpio-sim offset <millivolts>\n"
    "       nvgpio-sim reset\n";

std::string ProgramFolder()
{
    char path[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    std::string text(path, static_cast<std::size_t>(length));
    return text.substr(0, text.rfind('/'));
}

std::string Number(double value, const char* format)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    std::string result = text;
    if (result.find('.') != std::string::npos) {
        result.erase(result.find_last_not_of('0') + 1);
        if (result.back() == '.') result.pop_back();
    }
    return result;
}

std::string MHz(double hz) { return Number(hz / 1e6, "%.6f") + " MHz"; }

std::string Pair(ClockPair pair) { return "core " + MHz(pair.Core) + ", memory " + MHz(pair.Memory); }

std::string Watts(double watts) { return Number(watts, "%.3f") + " W"; }

std::string Power(const BoardDescription& board, const BoardState& s)
{
    std::string text = "draw " + Watts(PowerDrawW(board, s));
    if (!board.PowerControl) return text + ", no limit";
    text += ", limit " + Watts(s.PowerLimitMw / 1000.0) + " (minimum " + Watts(board.PowerMinimumW) +
            ", default " + Watts(board.PowerDefaultW) + ", maximum " + Watts(board.PowerMaximumW) + ")";
    if (s.PowerTrial.Active) text += s.PowerTrial.Stable ? ", on trial (stable so far)" : ", on trial (unstable)";
    return text;
}

std::string Offset(const BoardDescription& board, const BoardState& s)
{
    if (!board.OffsetControl) return "none";
    std::string text = std::to_string(s.OffsetMv) + " mV (" + std::to_string(board.OffsetMinimumMV) + " to " +
                       std::to_string(board.OffsetMaximumMV) + " mV)";
    if (s.OffsetTrial.Active) text += s.OffsetTrial.Stable ? ", on trial (stable so far)" : ", on trial (unstable)";
    return text;
}

std::string Regulator(int code, bool core, const WriteRecord& writes)
{
    std::string text = "code " + std::to_string(code) + ", " + Number(VoltsFromCode(code, core), "%.3f") +
                       " V, " + std::to_string(writes.Count) + " writes";
    if (!writes.Last.empty()) {
        text += ", last:";
        for (int written : writes.Last) text += ' ' + std::to_string(written);
    }
    return text;
}

void Show(const BoardDescription& board, const BoardState& s, const std::string& statePath)
{
    auto trial = [&](const ClockDomain& domain) {
        if (!domain.TrialActive) return std::string("none");
        return Pair(domain.Applied) + (domain.TrialStable ? " (stable so far)" : " (unstable)");
    };
    Envelope envelope = StableEnvelope(board, s);
    std::ostringstream out;
    out << "Board: " << (board.Source.empty() ? "built-in" : board.Source) << '\n'
        << "State: " << statePath << '\n'
        << "Device: PCI\\VEN_10DE&DEV_" << board.DeviceId << '\n'
        << "3D clocks: " << Pair(s.Clocks3D.Applied) << '\n'
        << "3D trial: " << trial(s.Clocks3D) << '\n'
        << "3D limits: core default " << MHz(board.CoreDefaultHz()) << ", max " << MHz(board.CoreMaxHz())
        << ", lowest " << MHz(board.Core2DHz()) << "; memory default " << MHz(board.MemoryDefaultHz())
        << ", max " << MHz(board.MemoryMaxHz()) << ", lowest " << MHz(board.Memory2DHz()) << '\n'
        << "2D clocks: " << (board.Has2D ? Pair(s.Clocks2D.Applied) : "none") << '\n'
        << "Internal test: " << (board.InternalTest ? "yes" : "no") << '\n'
        << "Regulators: " << (RegulatorsPresent(board, s) ? "present" : "absent") << '\n'
        << "Core regulator: " << Regulator(s.CoreCode, true, s.CoreWrites) << '\n'
        << "Memory regulator: " << Regulator(s.MemoryCode, false, s.MemoryWrites) << '\n'
        << "Temperature: " << Number(s.TemperatureC, "%.1f") << " C" << (s.HeldC ? " (held)" : "") << '\n'
        << "Sensor: " << (SensorPresent(board, s) ? "present" : "absent") << '\n'
        << "Stable up to: core " << Number(envelope.CoreMHz, "%.3f") << " MHz, memory "
        << Number(envelope.MemoryMHz, "%.3f") << " MHz\n"
        << "Fan: " << s.FanPercent << " %\n"
        << "Power: " << Power(board, s) << '\n'
        << "Core clock now: " << MHz(EffectiveCoreHz(board, s)) << (s.Throttled ? " (held down by the power limit)" : "")
        << ", " << s.ThrottleCount << " times over the limit\n"
        << "Voltage offset: " << Offset(board, s) << '\n'
        << "Out-of-range regulator codes: " << s.OutOfRangeCodes << '\n'
        << "Wrapped clocks: " << s.WrappedClocks << '\n'
        << "Faults:";
    auto faults = FaultsInForce(board, s);
    if (faults.empty()) out << " none";
    for (const auto& [name, status] : faults) out << ' ' << name << '=' << status;
    out << '\n';
    std::cout << out.str();
}

int Usage(const std::string& problem)
{
    std::cerr << "nvgpio-sim: " << problem << '\n' << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage("no command");
    const std::string& command = args[0];
    auto expect = [&](std::size_t least, std::size_t most) {
        return args.size() >= least + 1 && args.size() <= most + 1;
    };

    std::function<void(BoardState&)> change;
    StateAccess access;
    BoardDescription board = LoadBoard(ProgramFolder());
    std::string statePath = StatePath();
    if (command == "show" && expect(0, 0)) {
        change = [&](BoardState& s) { Show(board, s, statePath); };
    } else if (command == "set-temp" && expect(1, 1)) {
        auto celsius = ParseDouble(args[1]);
        if (!celsius || *celsius < kColdestC || *celsius > kHottestC) return Usage("not a temperature: " + args[1]);
        change = [held = *celsius](BoardState& s) { s.HeldC = s.TemperatureC = held; };
    } else if (command == "release-temp" && expect(0, 0)) {
        // The model carries on from the held value.
        change = [](BoardState& s) { s.HeldC.reset(); };
    } else if (command == "fail" && expect(1, 2)) {
        auto name = CanonicalFaultName(args[1]);
        if (!name) return Usage("unknown entry point or condition: " + args[1]);
        auto status = args.size() > 2 ? ParseInt(args[2]) : std::optional<long long>(1);
        if (!status || *status < INT32_MIN || *status > INT32_MAX) return Usage("not a status: " + args[2]);
        // Status 0 lifts the fault; one of the board file's stays masked until clear-faults.
        change = [&board, fault = *name, code = static_cast<int32_t>(*status)](BoardState& s) {
            if (code == 0 && !board.Faults.contains(fault)) s.Faults.erase(fault);
            else s.Faults[fault] = code;
        };
    } else if (command == "power-limit" && expect(1, 1)) {
        auto watts = ParseDouble(args[1]);
        if (!board.PowerControl) return Usage("the board has no power limit");
        if (!watts || *watts < board.PowerMinimumW || *watts > board.PowerMaximumW)
            return Usage("not a power limit of the board (" + Number(board.PowerMinimumW, "%.3f") + " to " +
                         Number(board.PowerMaximumW, "%.3f") + " W): " + args[1]);
        change = [&board, mw = static_cast<uint32_t>(std::llround(*watts * 1000))](BoardState& s) {
            s.PowerLimitMw = mw;
            s.PowerTrial = {};
            UpdateThrottle(board, s);
        };
    } else if (command == "offset" && expect(1, 1)) {
        auto mv = ParseInt(args[1]);
        if (!board.OffsetControl) return Usage("the board has no voltage offset");
        if (!mv || *mv < board.OffsetMinimumMV || *mv > board.OffsetMaximumMV)
            return Usage("not a voltage offset of the board (" + std::to_string(board.OffsetMinimumMV) + " to " +
                         std::to_string(board.OffsetMaximumMV) + " mV): " + args[1]);
        change = [&board, mv = static_cast<int>(*mv)](BoardState& s) {
            s.OffsetMv = mv;
            s.OffsetTrial = {};
            UpdateThrottle(board, s);
        };
    } else if (command == "clear-faults" && expect(0, 0)) {
        // The board file's own faults stay: they describe the board.
        change = [](BoardState& s) { s.Faults.clear(); };
    } else if (command == "reset" && expect(0, 0)) {
        change = [&](BoardState& s) { s = FreshState(board, NowMs()); };
        access.StartFresh = true;  // also repairs a state that cannot be used
    } else {
        return Usage("unknown command or wrong arguments: " + command);
    }
    std::string problem;
    access.Problem = &problem;
    if (!WithState(statePath, board, change, {}, access)) {
        std::cerr << "nvgpio-sim: cannot use the state file " << (statePath.empty() ? "(none)" : statePath);
        if (!problem.empty()) std::cerr << ": " << problem;
        std::cerr << "\n" << "nvgpio-sim: 'nvgpio-sim reset' starts the board afresh\n";
        return 1;
    }
    return 0;
}
