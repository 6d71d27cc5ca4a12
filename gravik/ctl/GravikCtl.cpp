#include "GravikCtl.h"

#include "BootCommand.h"
#include "CtlInput.h"
#include "MetricsCommand.h"

#include "agent/AgentClient.h"
#include "common/gpu/GpuLibrary.h"
#include "common/monitor/BoardLink.h"
#include "common/monitor/CsvLog.h"
#include "common/monitor/EventLog.h"
#include "common/monitor/FanControl.h"
#include "common/monitor/PowerControl.h"
#include "common/settings/IniFile.h"
#include "common/settings/SettingsLocation.h"
#include "gravik/Clockprofile.h"
#include "gravik/Clocktrial.h"
#include "agent/AgentService.h"
#include "agent/Profile.h"
#include "platform/os/Clock.h"
#include "platform/os/DlModuleLoader.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <charconv>
#include <cmath>
#include <fstream>
#include <optional>
#include <regex>
#include <ostream>
#include <sstream>

namespace gravikctl {

using agentclient::AgentClient;
using agentclient::ShortErrorName;

namespace {

using namespace std::chrono_literals;

// Far more than any curve (a point per degree from -50 to 150 °C fits in 2 KiB).
constexpr std::size_t kCurveFileLimit = 64 * 1024;

int Usage(const CtlContext& context, const std::string& problem)
{
    context.Err << "gravik-ctl: " << Printable(problem) << " (see gravik-ctl --help)\n";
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

// Options every command takes, wherever they stand.
struct Options {
    bool Foreground = false;
    std::string Card;  // "" for the library's own choice
};

// A PCI slot ("0000:0b:00.0"), a DRM name ("card1") or "sim".
bool IsCardSelector(const std::string& card)
{
    static const std::regex form("[0-9a-fA-F]{4}:[0-9a-fA-F]{2}:[0-9a-fA-F]{2}\\.[0-7]|card[0-9]{1,3}|sim");
    return std::regex_match(card, form);
}

// Takes the common options out of the arguments; a problem text, or none.
std::optional<std::string> TakeOptions(std::vector<std::string>& args, Options& options)
{
    for (std::size_t i = 0; i < args.size();) {
        if (args[i] == "--foreground") {
            options.Foreground = true;
            args.erase(args.begin() + static_cast<long>(i));
        } else if (args[i] == "--card") {
            if (i + 1 >= args.size() || !IsCardSelector(args[i + 1]))
                return "--card takes a PCI slot (0000:0b:00.0) or a card name (card1)" +
                       (i + 1 < args.size() ? ", not " + args[i + 1] : std::string());
            options.Card = args[i + 1];
            args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        } else {
            ++i;
        }
    }
    return std::nullopt;
}

// The board library reads its card from the environment at its first call.
void ChooseCard(const Options& options)
{
    if (!options.Card.empty() && options.Card != "sim")
        ::setenv("NVGPIO_CARD", options.Card.c_str(), 1);
}

// Empty with `error` set for anything but a regular file of at most `limit` bytes.
std::string ReadTextFile(const std::string& file, std::size_t limit, std::string& error)
{
    return ReadSmallFile(file, limit, error).value_or(std::string());
}

std::string AgentLine(const Options& options);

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
    monitor::AddPowerReadings(link, sample);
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

std::string PowerLimitText(const monitor::BoardLink& link)
{
    auto limit = monitor::ReadPowerLimit(link);
    if (!limit)
        return "unavailable";
    auto watts = [](uint32_t mw) { return Shown(std::optional<double>(mw / 1000.0), "%g", " W"); };
    return watts(limit->CurrentMw) + " (minimum " + watts(limit->MinimumMw) + ", default " +
           watts(limit->DefaultMw) + ", maximum " + watts(limit->MaximumMw) + ")";
}

std::string OffsetText(const monitor::BoardLink& link)
{
    auto offset = monitor::ReadOffset(link);
    if (!offset)
        return "unavailable";
    return std::to_string(offset->CurrentMv) + " mV (" + std::to_string(offset->MinimumMv) + " to " +
           std::to_string(offset->MaximumMv) + " mV)";
}

int Status(const std::vector<std::string>& args, const CtlContext& context, const Options& options)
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
            {"agent", QString::fromStdString(AgentLine(options))},
            {"power_w", JsonValue(s.PowerWatts)},
            {"power_limit_w", JsonValue(s.PowerLimitWatts)},
            {"offset_mv", JsonValue(s.OffsetMillivolts)},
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
                << "Mode:         " << (s.Mode.empty() ? "unknown" : s.Mode) << '\n'
                << "Agent:        " << AgentLine(options) << '\n'
                << "Power draw:   " << Shown(s.PowerWatts, "%.1f", " W") << '\n'
                << "Power limit:  " << PowerLimitText(*board.Link) << '\n'
                << "Volt offset:  " << OffsetText(*board.Link) << '\n';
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

int Watch(const std::vector<std::string>& args, const CtlContext& context, const Options& options)
{
    std::string problem;
    auto interval = IntervalOption(args, 1, 2000, context, problem);
    if (!interval)
        return Usage(context, problem);
    platform::SystemClock clock;
    do {
        std::ostringstream screen;
        CtlContext once{context.ProgramFolder, screen, context.Err, context.Interrupted};
        const int code = Status({"status"}, once, options);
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
        context.Err << "gravik-ctl: " << Printable(error) << '\n';
        return kExitFile;
    }
    platform::SystemClock clock;
    do {
        if (!log.Append(ReadSample(*board.Link, context))) {
            context.Err << "gravik-ctl: " << Printable(log.LastError()) << '\n';
            return kExitFile;
        }
    } while (Pause(context, clock, *interval));
    return kExitOk;
}

int RunCurve(const std::string& file, const CtlContext& context, Board& board)
{
    std::string error;
    const std::optional<std::string> text = ReadSmallFile(file, kCurveFileLimit, error);
    if (!text) {
        context.Err << "gravik-ctl: " << Printable(error) << '\n';
        return kExitFile;
    }
    common::IniFile ini = Settings(context);
    monitor::FanSettings settings = monitor::ReadFanSettings(ini);
    auto curve = monitor::ParseCheckedCurve(*text, settings.MinimumPercent, error);
    if (!curve) {
        context.Err << "gravik-ctl: " << Printable(file + ": " + error) << '\n';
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


// ---- Through gravik-agent --------------------------------------------------------------------

int NoAgent(const CtlContext& context, const std::string& why)
{
    context.Err << "gravik-ctl: " << why
                << "; with --foreground this command drives the card itself, for as long as it runs\n";
    return kExitBoard;
}

int Refused(const CtlContext& context, const QDBusMessage& reply)
{
    const std::string name = ShortErrorName(reply);
    const std::string text = reply.errorMessage().toStdString();
    if (name == "InvalidArgument" || name == "NoSuchCard" || name == "NoSuchProfile") {
        context.Err << "gravik-ctl: " << text << '\n';
        return kExitUsage;
    }
    if (name.rfind("org.freedesktop.DBus.Error.", 0) == 0)
        return NoAgent(context, "gravik-agent cannot be reached (" + text + ")");
    context.Err << "gravik-ctl: " << text << '\n';
    return kExitBoard;
}

// One call to the agent, started on demand; its reply in `reply`.
int AgentCall(const CtlContext& context, const QString& method, const QList<QVariant>& arguments,
              QDBusMessage* reply = nullptr)
{
    AgentClient agent;
    if (!agent.Connected())
        return NoAgent(context, "no session bus (" + agent.Why() + ")");
    const QDBusMessage answer = agent.Call(method, arguments);
    if (answer.type() != QDBusMessage::ReplyMessage)
        return Refused(context, answer);
    if (reply)
        *reply = answer;
    return kExitOk;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

int FanThroughAgent(const std::vector<std::string>& args, const CtlContext& context, const Options& options,
                    const std::optional<long long>& percent)
{
    std::string fan = "auto";
    if (args[1] == "curve") {
        std::string error;
        const std::string text = ReadTextFile(args[2], kCurveFileLimit, error);
        auto curve = error.empty() ? monitor::FanCurve::Parse(text, &error) : std::nullopt;
        if (!curve) {
            context.Err << "gravik-ctl: " << Printable(args[2] + ": " + error) << '\n';
            return kExitFile;
        }
        fan = "curve " + curve->Text();
    } else if (percent) {
        fan = "fixed " + std::to_string(*percent);
    }
    if (int code = AgentCall(context, "SetFan", {Q(options.Card), Q(fan)}); code != kExitOk)
        return code;
    if (fan == "auto")
        context.Out << "fan: automatic (the card's own control)\n";
    else if (percent)
        context.Out << "fan: " << *percent << " %, held by gravik-agent until 'gravik-ctl fan auto'\n";
    else
        context.Out << "fan " << fan << " runs in gravik-agent; 'gravik-ctl fan auto' gives the fan back to the card\n";
    return kExitOk;
}

// The id under which profiles keep the card's settings (its slot, or "sim").
std::optional<std::string> CardId(const CtlContext& context, const Options& options, int& code)
{
    QDBusMessage reply;
    code = AgentCall(context, "CardStatus", {Q(options.Card)}, &reply);
    if (code != kExitOk)
        return std::nullopt;
    QVariantMap status;
    reply.arguments().front().value<QDBusArgument>() >> status;
    return status.value("id").toString().toStdString();
}

// The profile as the agent keeps it; an empty one when there is none of that name yet.
std::optional<agent::Profile> FetchProfile(const CtlContext& context, const std::string& name, bool mayBeNew, int& code)
{
    AgentClient client;
    if (!client.Connected()) {
        code = NoAgent(context, "no session bus (" + client.Why() + ")");
        return std::nullopt;
    }
    const QDBusMessage reply = client.Call("ShowProfile", {Q(name)});
    if (reply.type() != QDBusMessage::ReplyMessage) {
        if (mayBeNew && ShortErrorName(reply) == "NoSuchProfile")
            return agent::Profile{};
        code = Refused(context, reply);
        return std::nullopt;
    }
    agent::ProfileParse parsed = agent::ParseProfileText(reply.arguments().front().toString().toStdString());
    if (!parsed.Value) {
        context.Err << "gravik-ctl: profile " << name << ": " << parsed.Error << '\n';
        code = kExitFile;
    }
    return parsed.Value;
}

int ProfileImport(const std::string& name, const std::string& file, const CtlContext& context, const Options& options)
{
    const gravik::ProfileReadResult read = gravik::ReadProfileFile(file);
    if (read.Status != gravik::ProfileStatus::Ok) {
        context.Err << (read.Status == gravik::ProfileStatus::WrongLineCount ? gravik::OpenFileErrorText : read.Error)
                    << '\n';
        return kExitFile;
    }
    if (read.Profile.CoreClock <= 0 || read.Profile.MemoryClock <= 0) {
        context.Err << "gravik-ctl: " << file << ": the clocks must be above 0 MHz\n";
        return kExitFile;
    }
    int code = kExitOk;
    auto card = CardId(context, options, code);
    auto profile = card ? FetchProfile(context, name, true, code) : std::nullopt;
    if (!profile)
        return code;
    profile->Cards[*card].Clocks = agent::ClockSetting{static_cast<uint32_t>(read.Profile.CoreClock),
                                                       static_cast<uint32_t>(read.Profile.MemoryClock)};
    if ((code = AgentCall(context, "SaveProfile", {Q(name), Q(agent::ProfileText(*profile))})) != kExitOk)
        return code;
    context.Out << "profile " << name << ": " << read.Profile.CoreClock << "/" << read.Profile.MemoryClock
                << " MHz for " << *card << '\n';
    return kExitOk;
}

int ProfileExport(const std::string& name, const std::string& file, const CtlContext& context, const Options& options)
{
    int code = kExitOk;
    auto card = CardId(context, options, code);
    auto profile = card ? FetchProfile(context, name, false, code) : std::nullopt;
    if (!profile)
        return code;
    const auto own = profile->Cards.find(*card);
    if (own == profile->Cards.end() || !own->second.Clocks) {
        context.Err << "gravik-ctl: profile " << name << " holds no clocks for " << *card << '\n';
        return kExitUsage;
    }
    const gravik::ClockProfile clocks{static_cast<int32_t>(own->second.Clocks->CoreMHz),
                                      static_cast<int32_t>(own->second.Clocks->MemoryMHz)};
    if (auto error = gravik::WriteProfileFile(file, clocks)) {
        context.Err << *error << '\n';
        return kExitFile;
    }
    return kExitOk;
}

int ProfileThroughAgent(const std::vector<std::string>& args, const CtlContext& context, const Options& options)
{
    const std::string verb = args.size() > 1 ? args[1] : "";
    QDBusMessage reply;
    int code = kExitOk;
    if (verb == "list" && args.size() == 2) {
        if ((code = AgentCall(context, "Profiles", {}, &reply)) != kExitOk)
            return code;
        for (const QString& name : reply.arguments().front().toStringList())
            context.Out << name.toStdString() << '\n';
        return kExitOk;
    }
    if (verb == "show" && args.size() == 3) {
        if ((code = AgentCall(context, "ShowProfile", {Q(args[2])}, &reply)) != kExitOk)
            return code;
        context.Out << reply.arguments().front().toString().toStdString();
        return kExitOk;
    }
    if (verb == "save" && args.size() == 4) {
        std::string error;
        const std::string text = ReadTextFile(args[3], 64 * 1024, error);
        if (!error.empty()) {
            context.Err << "gravik-ctl: " << Printable(error) << '\n';
            return kExitFile;
        }
        return AgentCall(context, "SaveProfile", {Q(args[2]), Q(text)});
    }
    if (verb == "delete" && args.size() == 3)
        return AgentCall(context, "DeleteProfile", {Q(args[2])});
    if (verb == "apply" && args.size() == 3) {
        if ((code = AgentCall(context, "ApplyProfile", {Q(args[2])})) != kExitOk)
            return code;
        if (AgentCall(context, "CardStatus", {Q(options.Card)}, &reply) == kExitOk) {
            QVariantMap status;
            reply.arguments().front().value<QDBusArgument>() >> status;
            const std::string result = status.value("last_result").toString().toStdString();
            context.Out << "profile " << status.value("profile").toString().toStdString() << " ("
                        << status.value("rule").toString().toStdString() << "): " << result << '\n';
            if (result.find("failed") != std::string::npos)
                return kExitTestFailed;
        }
        return kExitOk;
    }
    if (verb == "import" && args.size() == 4)
        return ProfileImport(args[2], args[3], context, options);
    if (verb == "export" && args.size() == 4)
        return ProfileExport(args[2], args[3], context, options);
    return Usage(context, "profile takes list, show NAME, save NAME FILE, delete NAME, apply NAME|FILE.voc, "
                          "import NAME FILE.voc or export NAME FILE.voc");
}

int Rule(const std::vector<std::string>& args, const CtlContext& context)
{
    agent::RegisterBusTypes();
    QDBusMessage reply;
    const std::string verb = args.size() > 1 ? args[1] : "";
    if (verb != "list" && verb != "add" && verb != "remove")
        return Usage(context, "rule takes list, add KIND [PATTERN] PROFILE or remove NUMBER");
    if (int code = AgentCall(context, "Rules", {}, &reply); code != kExitOk)
        return code;
    agent::BusRules rules;
    reply.arguments().front().value<QDBusArgument>() >> rules;
    if (verb == "list") {
        for (int i = 0; i < rules.size(); ++i)
            context.Out << i + 1 << "  " << rules[i].Kind.toStdString()
                        << (rules[i].Pattern.isEmpty() ? "" : " " + rules[i].Pattern.toStdString()) << " -> "
                        << rules[i].Profile.toStdString() << '\n';
        return kExitOk;
    }
    if (verb == "add" && (args.size() == 5 || (args.size() == 4 && args[2] == "gamemode")))
        rules << agent::BusRule{Q(args[2]), args.size() == 5 ? Q(args[3]) : QString(), Q(args.back())};
    else if (auto number = verb == "remove" && args.size() == 3 ? WholeNumber(args[2]) : std::nullopt;
             number && *number >= 1 && *number <= rules.size())
        rules.removeAt(static_cast<int>(*number - 1));
    else
        return Usage(context, "rule takes add executable NAME PROFILE, add commandline PATTERN PROFILE, "
                              "add gamemode PROFILE or remove NUMBER (of rule list)");
    return AgentCall(context, "SetRules", {QVariant::fromValue(rules)});
}

int FanCommand(const std::vector<std::string>& args, const CtlContext& context, const Options& options)
{
    if (options.Foreground)
        return Fan(args, context);
    const bool curve = args.size() == 3 && args[1] == "curve";
    if (!curve && args.size() != 2)
        return Usage(context, "fan takes auto, a percent or curve FILE");
    std::optional<long long> percent;
    if (!curve && args[1] != "auto") {
        percent = WholeNumber(args[1]);
        if (!percent || *percent < 0 || *percent > 100)
            return Usage(context, "fan takes a percent from 0 to 100, not " + args[1]);
    }
    return FanThroughAgent(args, context, options, percent);
}

// What a running agent holds; never starts one.
std::string AgentLine(const Options& options)
{
    AgentClient agent;
    if (!agent.Connected() || !agent.Running())
        return "not running";
    const QDBusMessage reply = agent.Call("CardStatus", {Q(options.Card)}, false);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return reply.errorMessage().toStdString();
    QVariantMap s;
    reply.arguments().front().value<QDBusArgument>() >> s;
    const auto text = [&](const char* key) { return s.value(key).toString().toStdString(); };
    const std::string profile = text("profile").empty() ? "no profile" : "profile " + text("profile") + " (" + text("rule") + ")";
    return profile + "; fan " + text("fan") + " (held by " + text("fan_holder") + "); clocks held by " +
           text("clocks_holder");
}

// power WATTS|default, offset MV|0: tried first (with the library's own test where it has one),
// kept only when the trial passed.
int Setting(const std::vector<std::string>& args, const CtlContext& context)
{
    const bool power = args[0] == "power";
    if (args.size() != 2)
        return Usage(context, power ? "power takes WATTS or default" : "offset takes millivolts or 0");
    Board board;
    if (!OpenBoard(context, board))
        return kExitBoard;
    int64_t value = 0;
    if (power && args[1] == "default") {
        auto limit = monitor::ReadPowerLimit(*board.Link);
        if (!limit) {
            context.Err << "gravik-ctl: the board has no power limit to set\n";
            return kExitBoard;
        }
        value = limit->DefaultMw;
    } else if (power) {
        bool ok = false;
        const double watts = QString::fromStdString(args[1]).toDouble(&ok);
        if (!ok || !(watts > 0) || watts > 100000)
            return Usage(context, "power takes watts (such as 180 or 180.5) or default, not " + args[1]);
        value = std::llround(watts * 1000);
    } else {
        auto millivolts = WholeNumber(args[1]);
        if (!millivolts || *millivolts < -10000 || *millivolts > 10000)
            return Usage(context, "offset takes whole millivolts (such as -50), not " + args[1]);
        value = *millivolts;
    }
    platform::SystemClock clock;
    const monitor::SettingResult result = monitor::ApplySetting(
        *board.Link, clock, power ? monitor::Setting::PowerLimit : monitor::Setting::Offset, value);
    (result.Status == 0 ? context.Out : context.Err) << result.Text << '\n';
    if (result.Status == 0)
        return kExitOk;
    return result.Status == 1 ? kExitTestFailed : kExitBoard;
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
        context.Err << Printable(read.Error) << '\n';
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
    return "Usage: gravik-ctl COMMAND [ARGUMENTS] [--card SLOT|cardN] [--foreground]\n"
           "The command-line companion of the Gravik suite. Fan, profile and rule commands go to\n"
           "gravik-agent on the session bus (started when it does not run), which keeps them in\n"
           "force after the command ends and at the next log-in.\n"
           "\n"
           "Commands:\n"
           "  status [--json]              clocks, temperature, fan, voltages, mode, library and\n"
           "                               what gravik-agent holds, once\n"
           "  watch [--interval MS]        the status, refreshed every MS milliseconds (2000)\n"
           "  log --csv FILE [--interval MS]\n"
           "                               appends one CSV row per MS milliseconds (1000) to FILE\n"
           "                               until interrupted; FILE moves to FILE.1 at 16 MiB\n"
           "  fan auto                     gives the fan back to the card's own control\n"
           "  fan PERCENT                  holds the fan at PERCENT (0 to 100) until 'fan auto'\n"
           "  fan curve FILE               runs the curve in FILE (one 'CELSIUS PERCENT' per line)\n"
           "                               every 2 s until 'fan auto'\n"
           "  profile list | show NAME | delete NAME\n"
           "  profile save NAME FILE       stores FILE ([Card ID] sections) as profile NAME\n"
           "  profile apply NAME           makes NAME the default profile and puts it in force\n"
           "  profile import NAME FILE.voc puts the clocks of FILE.voc into profile NAME\n"
           "  profile export NAME FILE.voc writes the profile's clocks as FILE.voc\n"
           "  profile apply FILE.voc       tests the file's clocks and applies them when they\n"
           "                               pass, as the clock utility's Open does\n"
           "  rule list | remove NUMBER\n"
           "  rule add executable NAME PROFILE | commandline PATTERN PROFILE | gamemode PROFILE\n"
           "                               the first rule that holds chooses the profile\n"
           "  power WATTS|default          tries the power limit, keeps it when the trial passes\n"
           "  offset MV|0                  tries the core voltage offset (millivolts, negative is an\n"
           "                               undervolt), keeps it when the trial passes\n"
           "  metrics [--textfile DIR]     every card's metrics in the Prometheus text format, once;\n"
           "                               with --textfile written atomically to DIR/gravik.prom\n"
           "  boot show [--config FILE] [--state-folder DIR]\n"
           "                               what gravik-apply.service applies at boot (from\n"
           "                               /etc/gravik/boot.ini) and whether its guard holds it back\n"
           "  --help, --version\n"
           "\n"
           "Options:\n"
           "  --card SLOT|cardN            the card (a PCI slot such as 0000:0b:00.0, or card1)\n"
           "  --foreground                 without gravik-agent (no session bus): the fan commands\n"
           "                               and profile apply drive the card from this command, and\n"
           "                               the fan goes back to the card when it ends\n"
           "\n"
           "Exit codes:\n"
           "  0  done\n"
           "  1  the board library could not be loaded, the board refused, or gravik-agent\n"
           "     cannot be reached\n"
           "  2  bad arguments\n"
           "  3  a file could not be read or written\n"
           "  4  the profile's clocks failed their test (the clocks before it are back), or the\n"
           "     power limit or offset failed its trial (the value before is back)\n";
}

int RunCtl(const std::vector<std::string>& arguments, const CtlContext& context)
{
    std::vector<std::string> args = arguments;
    Options options;
    if (auto problem = TakeOptions(args, options))
        return Usage(context, *problem);
    if (args.empty())
        return Usage(context, "no command");
    ChooseCard(options);
    const std::string& command = args[0];
    if (command == "status")
        return Status(args, context, options);
    if (command == "watch")
        return Watch(args, context, options);
    if (command == "log")
        return Log(args, context);
    if (command == "fan")
        return FanCommand(args, context, options);
    if (command == "profile") {
        const bool vocFile = args.size() == 3 && args[1] == "apply" && std::filesystem::path(args[2]).extension() == ".voc";
        return vocFile || options.Foreground ? ProfileApply(args, context) : ProfileThroughAgent(args, context, options);
    }
    if (command == "rule")
        return Rule(args, context);
    if (command == "metrics")
        return Metrics(args, context);
    if (command == "boot")
        return Boot(args, context);
    if (command == "power" || command == "offset")
        return Setting(args, context);
    return Usage(context, "unknown command " + command);
}

}  // namespace gravikctl
