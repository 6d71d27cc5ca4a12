#include "GravikCtl.h"

#include "common/gpu/GpuLibrary.h"
#include "common/monitor/BoardLink.h"
#include "common/monitor/CsvLog.h"
#include "common/monitor/EventLog.h"
#include "common/monitor/FanControl.h"
#include "common/settings/IniFile.h"
#include "common/settings/SettingsLocation.h"
#include "gravik/Clockprofile.h"
#include "gravik/Clocktrial.h"
#include "platform/os/Clock.h"
#include "platform/os/DlModuleLoader.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <charconv>
#include <cmath>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>

namespace gravikctl {

namespace {

using namespace std::chrono_literals;

int Usage(const CtlContext& context, const std::string& problem)
{
    context.Err << "gravik-ctl: " << problem << " (see gravik-ctl --help)\n";
    return kExitUsage;
}

std::optional<long long> WholeNumber(const std::string& text)
{
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

common::IniFile Settings(const CtlContext& context)
{
    return common::OpenSettings(context.ProgramFolder);
}

struct Board {
    platform::DlModuleLoader Loader;
    std::unique_ptr<monitor::BoardLink> Link;
};

// The library, or a line on standard error.
bool OpenBoard(const CtlContext& context, Board& board)
{
    std::string error;
    board.Link = monitor::BoardLink::Load(board.Loader, context.ProgramFolder / "nvgpio.so", &error);
    if (!board.Link) {
        context.Err << "gravik-ctl: " << error << '\n';
        return false;
    }
    // A curve left running by a program that died gives the fan back first.
    monitor::FanKeeper().RecoverAfterCrash(*board.Link);
    return true;
}

monitor::Sample ReadSample(monitor::BoardLink& link, const CtlContext& context)
{
    monitor::Sample sample;
    sample.Time = std::chrono::system_clock::now();
    if (auto clocks = link.CurrentClocks()) {
        sample.CoreMHz = clocks->Core / 1e6;
        sample.MemoryMHz = clocks->Memory / 1e6;
    }
    if (auto celsius = link.Temperature())
        sample.TemperatureC = *celsius;
    if (auto percent = link.FanPercent())
        sample.FanPercent = static_cast<int>(*percent);
    const monitor::Voltages volts = link.ReadVoltages();
    sample.CoreVolts = volts.Core;
    sample.MemoryVolts = volts.Memory;
    sample.Mode = Settings(context).ReadString("Active", "ActiveMode", "");
    return sample;
}

template <typename T>
std::string Shown(const std::optional<T>& value, const char* format, const char* unit)
{
    if (!value)
        return "unavailable";
    char text[48];
    std::snprintf(text, sizeof text, format, static_cast<double>(*value));
    return std::string(text) + unit;
}

// Volts to the millivolt, as the displays show them; null for a value that could not be read.
template <typename T>
QJsonValue JsonValue(const std::optional<T>& value)
{
    return value ? QJsonValue(std::round(static_cast<double>(*value) * 1000) / 1000) : QJsonValue();
}

// "Simulated board (simulated: no graphics card is read or changed)", "AMD Radeon RX 6800 (amdgpu)".
std::string BoardLine(const monitor::BoardIdentity& id)
{
    if (id.Simulated())
        return id.Name + " (simulated: no graphics card is read or changed)";
    if (id.NoCard())
        return id.Name + " (hardware backend)";
    return id.Driver.empty() ? id.Name : id.Name + " (" + id.Driver + ")";
}

// Who drives the fan, from the suite's note of it.
struct FanState {
    std::string Control = "automatic";  // "automatic", "fixed", "curve"
    std::string Curve;                  // the curve that runs
    std::string HeldBy;                 // "gravik-ctl (process 4242)"
    std::string Said = "automatic";
};

FanState FanStateOf(const monitor::BoardLink& link)
{
    FanState state;
    const auto record = monitor::FanKeeper().Read(link);
    if (!record)
        return state;
    state.HeldBy = record->Program + (record->Owner > 0 ? " (process " + std::to_string(record->Owner) + ")" : "");
    if (record->Curve.empty()) {
        state.Control = "fixed";
        state.Said = "held by " + state.HeldBy + " until 'fan auto'";
    } else if (monitor::HolderRuns(*record)) {
        state.Control = "curve";
        state.Curve = record->Curve;
        state.Said = "curve " + record->Curve + " running in " + state.HeldBy;
    } else {
        state = {};  // the next program of the suite gives it back
    }
    return state;
}

int Status(const std::vector<std::string>& args, const CtlContext& context)
{
    bool json = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] != "--json")
            return Usage(context, "status takes only --json, not " + args[i]);
        json = true;
    }
    Board board;
    if (!OpenBoard(context, board))
        return kExitBoard;
    const monitor::Sample s = ReadSample(*board.Link, context);
    const bool fanVariable = board.Link->FanVariable();
    const monitor::BoardIdentity& id = board.Link->Identity();
    const FanState fan = FanStateOf(*board.Link);
    // A backend without a card has no values to show: scripts must not take them for readings.
    const int exitCode = id.NoCard() ? kExitBoard : kExitOk;
    if (id.NoCard())
        context.Err << "gravik-ctl: no graphics card: the hardware backend found none (nvgpio-info says why)\n";
    if (json) {
        QJsonObject object{
            {"time", QString::fromStdString(monitor::IsoTime(s.Time))},
            {"board", QJsonObject{{"name", QString::fromStdString(id.Name)},
                                  {"driver", QString::fromStdString(id.Driver)},
                                  {"backend", QString::fromStdString(id.Backend)}}},
            {"library", QString::fromStdString(board.Link->Path().string())},
            {"core_mhz", JsonValue(s.CoreMHz)},
            {"memory_mhz", JsonValue(s.MemoryMHz)},
            {"temperature_c", JsonValue(s.TemperatureC)},
            {"fan_percent", JsonValue(s.FanPercent)},
            {"fan_variable", fanVariable},
            {"fan_control", QString::fromStdString(fan.Control)},
            {"fan_curve", fan.Curve.empty() ? QJsonValue() : QString::fromStdString(fan.Curve)},
            {"fan_held_by", fan.HeldBy.empty() ? QJsonValue() : QString::fromStdString(fan.HeldBy)},
            {"core_v", JsonValue(s.CoreVolts)},
            {"memory_v", JsonValue(s.MemoryVolts)},
            {"mode", QString::fromStdString(s.Mode)},
        };
        context.Out << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() << '\n';
        return exitCode;
    }
    context.Out << "Board:        " << BoardLine(id) << '\n'
                << "Library:      " << board.Link->Path().string() << '\n'
                << "Core clock:   " << Shown(s.CoreMHz, "%.0f", " MHz") << '\n'
                << "Memory clock: " << Shown(s.MemoryMHz, "%.0f", " MHz") << '\n'
                << "Temperature:  " << Shown(s.TemperatureC, "%.0f", " C") << '\n'
                << "Fan:          " << Shown(s.FanPercent, "%.0f", " %")
                << (fanVariable ? " (" + fan.Said + ")" : " (fixed by the card)") << '\n'
                << "Core volts:   " << Shown(s.CoreVolts, "%.3f", " V") << '\n'
                << "Memory volts: " << Shown(s.MemoryVolts, "%.3f", " V") << '\n'
                << "Mode:         " << (s.Mode.empty() ? "unknown" : s.Mode) << '\n';
    return exitCode;
}

// --interval MS after the command's own arguments; `defaultMs` when absent.
std::optional<int> IntervalOption(const std::vector<std::string>& args, std::size_t from, int defaultMs,
                                  const CtlContext& context, std::string& problem)
{
    int interval = defaultMs;
    for (std::size_t i = from; i < args.size(); ++i) {
        if (args[i] == "--interval" && i + 1 < args.size()) {
            auto value = WholeNumber(args[++i]);
            if (!value || *value < 100 || *value > 3600000) {
                problem = "--interval takes milliseconds from 100 to 3600000, not " + args[i];
                return std::nullopt;
            }
            interval = static_cast<int>(*value);
        } else {
            problem = "unexpected argument " + args[i];
            return std::nullopt;
        }
    }
    (void)context;
    return interval;
}

// Waits up to `interval` in small steps so Ctrl-C ends the command at once.
bool Pause(const CtlContext& context, platform::Clock& clock, int intervalMs)
{
    for (int waited = 0; waited < intervalMs && !context.Interrupted; waited += 50)
        clock.Sleep(std::chrono::milliseconds(std::min(50, intervalMs - waited)));
    return !context.Interrupted;
}

int Watch(const std::vector<std::string>& args, const CtlContext& context)
{
    std::string problem;
    auto interval = IntervalOption(args, 1, 2000, context, problem);
    if (!interval)
        return Usage(context, problem);
    platform::SystemClock clock;
    do {
        std::ostringstream screen;
        CtlContext once{context.ProgramFolder, screen, context.Err, context.Interrupted};
        const int code = Status({"status"}, once);
        if (code != kExitOk)
            return code;
        context.Out << "\033[H\033[2J" << "Every " << *interval / 1000.0 << " s: gravik-ctl status\n\n"
                    << screen.str() << std::flush;
    } while (Pause(context, clock, *interval));
    return kExitOk;
}

int Log(const std::vector<std::string>& args, const CtlContext& context)
{
    if (args.size() < 3 || args[1] != "--csv")
        return Usage(context, "log needs --csv FILE");
    std::string problem;
    auto interval = IntervalOption(args, 3, 1000, context, problem);
    if (!interval)
        return Usage(context, problem);
    Board board;
    if (!OpenBoard(context, board))
        return kExitBoard;
    monitor::CsvLog log;
    if (std::string error = log.Open(args[2]); !error.empty()) {
        context.Err << "gravik-ctl: " << error << '\n';
        return kExitFile;
    }
    platform::SystemClock clock;
    do {
        if (!log.Append(ReadSample(*board.Link, context))) {
            context.Err << "gravik-ctl: " << log.LastError() << '\n';
            return kExitFile;
        }
    } while (Pause(context, clock, *interval));
    return kExitOk;
}

int RunCurve(const std::string& file, const CtlContext& context, Board& board)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        context.Err << "gravik-ctl: cannot read " << file << '\n';
        return kExitFile;
    }
    std::stringstream text;
    text << in.rdbuf();
    common::IniFile ini = Settings(context);
    monitor::FanSettings settings = monitor::ReadFanSettings(ini);
    std::string error;
    auto curve = monitor::ParseCheckedCurve(text.str(), settings.MinimumPercent, error);
    if (!curve) {
        context.Err << "gravik-ctl: " << file << ": " << error << '\n';
        return kExitFile;
    }
    settings.Curve = *curve;
    settings.Enabled = true;
    platform::SystemClock clock;
    monitor::FanKeeper keeper;
    monitor::FanCurveWorker worker(*board.Link, clock, keeper);
    if (!worker.Start(settings)) {
        context.Err << "gravik-ctl: fan curve not started: " << worker.Refusal() << '\n';
        return kExitBoard;
    }
    // Stored as running only while it runs: the end stores it off again.
    monitor::WriteFanSettings(ini, settings);
    context.Out << "fan curve " << curve->Text() << " running; Ctrl-C gives the fan back to the board\n"
                << std::flush;
    while (Pause(context, clock, 1000)) {
    }
    worker.Stop();
    settings.Enabled = false;
    monitor::WriteFanSettings(ini, settings);
    return kExitOk;
}

int Fan(const std::vector<std::string>& args, const CtlContext& context)
{
    const bool curve = args.size() == 3 && args[1] == "curve";
    if (!curve && args.size() != 2)
        return Usage(context, "fan takes auto, a percent or curve FILE");
    std::optional<long long> percent;
    if (!curve && args[1] != "auto") {
        percent = WholeNumber(args[1]);
        if (!percent || *percent < 0 || *percent > 100)
            return Usage(context, "fan takes a percent from 0 to 100, not " + args[1]);
    }
    Board board;
    if (!OpenBoard(context, board))
        return kExitBoard;
    monitor::FanKeeper keeper;
    if (curve)
        return RunCurve(args[2], context, board);
    std::string why;
    if (!percent) {
        if (!keeper.RestoreAutomatic(*board.Link, &why)) {
            context.Err << "gravik-ctl: " << why << '\n';
            return kExitBoard;
        }
        context.Out << "fan: automatic\n";
        return kExitOk;
    }
    if (!board.Link->FanVariable()) {
        context.Err << "gravik-ctl: the fan reports that its speed is fixed\n";
        return kExitBoard;
    }
    const int minimum = monitor::ReadFanSettings(Settings(context)).MinimumPercent;
    if (*percent < minimum) {
        context.Err << "gravik-ctl: " << *percent << " % is below the fan's minimum of " << minimum
                    << " % (MinimumPercent in [Fan]); holding " << minimum << " %\n";
        percent = minimum;
    }
    if (!keeper.HoldFixed(*board.Link, static_cast<uint32_t>(*percent), &why)) {
        context.Err << "gravik-ctl: " << why << '\n';
        return kExitBoard;
    }
    context.Out << "fan: " << *percent << " %\n";
    return kExitOk;
}

// Open → Test of the clock utility: the pair is tried, applied on a pass, and the defaults come
// back on a failure.
int ProfileApply(const std::vector<std::string>& args, const CtlContext& context)
{
    if (args.size() != 3 || args[1] != "apply")
        return Usage(context, "profile takes apply FILE.voc");
    const gravik::ProfileReadResult read = gravik::ReadProfileFile(args[2]);
    if (read.Status == gravik::ProfileStatus::WrongLineCount) {
        context.Err << gravik::OpenFileErrorText << '\n';
        return kExitFile;
    }
    if (read.Status != gravik::ProfileStatus::Ok) {
        context.Err << read.Error << '\n';
        return kExitFile;
    }
    platform::DlModuleLoader loader;
    auto library = GpuLibrary::Load(loader, context.ProgramFolder / "nvgpio.so");
    if (!library) {
        context.Err << "gravik-ctl: cannot load the board library\n";
        return kExitBoard;
    }
    const GpuClockEntryPoints& gpu = library->EntryPoints();
    if (gpu.nvuClockInit(0) != 0) {
        context.Err << "gravik-ctl: the board library cannot be initialised\n";
        return kExitBoard;
    }
    const auto [core, memory] = read.Profile;
    platform::SystemClock clock;
    const bool fits = core >= 0 && memory >= 0;
    const gravik::ClockTrial trial =
        fits ? gravik::TryClockPair(gpu, clock, static_cast<uint32_t>(core), static_cast<uint32_t>(memory))
             : gravik::ClockTrial{};
    monitor::RecordEvent(monitor::kEventTest, std::to_string(core) + "/" + std::to_string(memory) +
                                                  " MHz " + (trial.Passed ? "passed" : "failed"));
    int result = kExitOk;
    if (trial.Passed) {
        if (gpu.nvuClockSet3D(static_cast<uint32_t>(core) * gravik::HzPerMHz,
                              static_cast<uint32_t>(memory) * gravik::HzPerMHz, 3) != 0) {
            context.Err << "nvuClockSet3D failed\n";
            result = kExitBoard;
        } else {
            context.Out << "TEST Pass and Set VGA Clock !\n";
        }
    } else {
        context.Err << "TEST Error !\n";
        uint32_t limits[6] = {};
        if (gpu.nvuClockGet3DLimits(&limits[0], &limits[1], &limits[2], &limits[3], &limits[4],
                                    &limits[5]) != 0 ||
            gpu.nvuClockSet3D(limits[0], limits[3], 3) != 0)
            context.Err << "Set 3D Clock failed \n";
        result = kExitTestFailed;
    }
    gpu.nvuClockUnInit();
    return result;
}

}  // namespace

std::string HelpText()
{
    return "Usage: gravik-ctl COMMAND [ARGUMENTS]\n"
           "The command-line companion of the Gravik suite.\n"
           "\n"
           "Commands:\n"
           "  status [--json]              clocks, temperature, fan, voltages, mode and library, once\n"
           "  watch [--interval MS]        the status, refreshed every MS milliseconds (2000)\n"
           "  log --csv FILE [--interval MS]\n"
           "                               appends one CSV row per MS milliseconds (1000) to FILE\n"
           "                               until interrupted; FILE moves to FILE.1 at 16 MiB\n"
           "  fan auto                     gives the fan back to the board\n"
           "  fan PERCENT                  holds the fan at PERCENT (0 to 100) until 'fan auto'\n"
           "  fan curve FILE               runs the curve in FILE (one 'CELSIUS PERCENT' per line)\n"
           "                               every 2 s until interrupted, then 'fan auto'\n"
           "  profile apply FILE.voc       tests the profile's clocks and applies them when they\n"
           "                               pass, as the clock utility's Open does\n"
           "  --help, --version\n"
           "\n"
           "Exit codes:\n"
           "  0  done\n"
           "  1  the board library could not be loaded or the board refused\n"
           "  2  bad arguments\n"
           "  3  a file could not be read or written\n"
           "  4  the profile's clocks failed their test; the default clocks are back\n";
}

int RunCtl(const std::vector<std::string>& args, const CtlContext& context)
{
    if (args.empty())
        return Usage(context, "no command");
    const std::string& command = args[0];
    if (command == "status")
        return Status(args, context);
    if (command == "watch")
        return Watch(args, context);
    if (command == "log")
        return Log(args, context);
    if (command == "fan")
        return Fan(args, context);
    if (command == "profile")
        return ProfileApply(args, context);
    return Usage(context, "unknown command " + command);
}

}  // namespace gravikctl
