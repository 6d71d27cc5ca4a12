#include "Store.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <regex>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nvgpio::helper {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> ReadSmallFile(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 65536) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    if (n < 0) return std::nullopt;
    return text;
}

// Written to a new file, flushed and renamed over the old one: a crash leaves the old or the new.
bool WriteAtomically(const fs::path& path, const std::string& text, mode_t mode = 0600)
{
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    const fs::path temporary = path.string() + ".new";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, mode) == 0;  // the helper's umask would take away what others may read
    ok = ok && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

std::optional<long> Number(const std::string& text)
{
    long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<ClockPair> PairFrom(const std::string& line)
{
    auto space = line.find(' ');
    if (space == std::string::npos) return std::nullopt;
    auto core = Number(line.substr(0, space));
    auto memory = Number(line.substr(space + 1));
    if (!core || !memory) return std::nullopt;
    return ClockPair{*core, *memory};
}

std::string Text(ClockPair pair) { return std::to_string(pair.Core) + " " + std::to_string(pair.Memory); }

// Version 2 adds a line per fan and the fan curve; a version 1 snapshot (one "fan=" line, no
// version line) still loads, and a helper that knows only version 1 refuses this one rather
// than put back half of it.
std::string SnapshotText(const CardState& state)
{
    // Version 3 adds the power limit and voltage offset; without them the text stays version 2.
    const bool settings = state.PowerLimit || state.OffsetMv;
    std::string text = std::string(settings ? "version=3" : "version=2") + "\nlevel=" + state.Level + "\n";
    if (state.PowerLimit) text += "power=" + std::to_string(*state.PowerLimit) + "\n";
    if (state.OffsetMv) text += "offset=" + std::to_string(*state.OffsetMv) + "\n";
    for (const FanState& fan : state.Fans)
        text += "fan=" + std::to_string(fan.Enable) + " " + std::to_string(fan.Pwm) + "\n";
    if (state.FanCurveDefault) text += "curve=default\n";
    if (!state.FanCurve.empty()) {
        text += "curve=";
        for (const FanPoint& point : state.FanCurve)
            text += (&point == &state.FanCurve.front() ? "" : ",") + std::to_string(point.Celsius) + " " +
                    std::to_string(point.Percent);
        text += "\n";
    }
    text += "table\n" + state.TableText;
    return text;
}

std::optional<CardState> SnapshotFrom(const std::optional<std::string>& text)
{
    if (!text) return std::nullopt;
    CardState state;
    const auto table = text->find("\ntable\n");
    if (table == std::string::npos) return std::nullopt;
    state.TableText = text->substr(table + 7);
    std::istringstream lines(text->substr(0, table));
    std::string line;
    for (bool first = true; std::getline(lines, line); first = false) {
        if (first && (line == "version=2" || line == "version=3")) continue;
        if (line.starts_with("power=") && !state.PowerLimit) {
            auto value = Number(line.substr(6));
            if (!value || *value < 0) return std::nullopt;
            state.PowerLimit = *value;
        } else if (line.starts_with("offset=") && !state.OffsetMv) {
            auto value = Number(line.substr(7));
            if (!value) return std::nullopt;
            state.OffsetMv = *value;
        } else if (line.starts_with("level=")) {
            state.Level = line.substr(6);
        } else if (line.starts_with("fan=")) {
            auto pair = PairFrom(line.substr(4));
            if (!pair) return std::nullopt;
            state.Fans.push_back(FanState{static_cast<int>(pair->Core), pair->Memory});
        } else if (line == "curve=default" && state.FanCurve.empty()) {
            state.FanCurveDefault = true;
        } else if (line.starts_with("curve=") && state.FanCurve.empty() && !state.FanCurveDefault) {
            std::istringstream points(line.substr(6));
            for (std::string point; std::getline(points, point, ',');) {
                auto pair = PairFrom(point);
                if (!pair) return std::nullopt;
                state.FanCurve.push_back({pair->Core, pair->Memory});
            }
            if (state.FanCurve.empty()) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return state;
}

}  // namespace

bool IsSlot(const std::string& text)
{
    static const std::regex slot("[0-9a-f]{4}:[0-9a-f]{2}:[0-9a-f]{2}\\.[0-7]");
    return text.size() == 12 && std::regex_match(text, slot);
}

Store::Store(fs::path runFolder, fs::path stateFolder, std::string bootId)
    : RunFolder(std::move(runFolder)), StateFolder(std::move(stateFolder)), BootId(std::move(bootId))
{
}

int Store::LockControl(const std::string& slot, Control control, std::chrono::milliseconds wait)
{
    std::error_code ignored;
    fs::create_directories(RunFolder, ignored);
    const fs::path path = RunFolder / (slot + "." + ControlName(control) + ".lock");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= until) break;
        ::usleep(20000);
    }
    ::close(fd);
    return -1;
}

fs::path Store::SnapshotPath(const std::string& slot, Control control) const
{
    return RunFolder / (slot + "." + ControlName(control) + ".snapshot");
}

bool Store::SaveSnapshot(const std::string& slot, Control control, const CardState& state)
{
    return WriteAtomically(SnapshotPath(slot, control), SnapshotText(state));
}

std::optional<CardState> Store::LoadSnapshot(const std::string& slot, Control control)
{
    return SnapshotFrom(ReadSmallFile(SnapshotPath(slot, control)));
}

void Store::DropSnapshot(const std::string& slot, Control control) { ::unlink(SnapshotPath(slot, control).c_str()); }

bool Store::HasSnapshot(const std::string& slot, Control control) const
{
    struct stat info{};
    return ::lstat(SnapshotPath(slot, control).c_str(), &info) == 0;
}

void Store::SetSnapshotAside(const std::string& slot, Control control)
{
    const fs::path path = SnapshotPath(slot, control);
    ::rename(path.c_str(), (path.string() + ".unusable").c_str());
}

std::vector<std::pair<std::string, Control>> Store::LeftSnapshots()
{
    std::vector<std::pair<std::string, Control>> left;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(RunFolder, error)) {
        const std::string name = entry.path().filename().string();
        for (Control control : kControls) {
            const std::string suffix = std::string(".") + ControlName(control) + ".snapshot";
            if (name.ends_with(suffix) && IsSlot(name.substr(0, name.size() - suffix.size())))
                left.emplace_back(name.substr(0, name.size() - suffix.size()), control);
        }
    }
    return left;
}

std::optional<CardState> Store::LoadCardSnapshot(const std::string& slot)
{
    return SnapshotFrom(ReadSmallFile(RunFolder / (slot + ".snapshot")));
}

void Store::DropCardSnapshot(const std::string& slot) { ::unlink((RunFolder / (slot + ".snapshot")).c_str()); }

std::vector<std::string> Store::LeftCardSnapshots()
{
    std::vector<std::string> slots;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(RunFolder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".snapshot") && IsSlot(name.substr(0, name.size() - 9)))
            slots.push_back(name.substr(0, name.size() - 9));
    }
    return slots;
}

bool Store::WriteJournal(const std::string& slot, ClockPair pair)
{
    return WriteAtomically(StateFolder / (slot + ".journal"), "boot=" + BootId + "\npair=" + Text(pair) + "\n");
}

void Store::DropJournal(const std::string& slot) { ::unlink((StateFolder / (slot + ".journal")).c_str()); }

std::optional<ClockPair> Store::TakeCrashedPair(const std::string& slot)
{
    auto text = ReadSmallFile(StateFolder / (slot + ".journal"));
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    std::string boot, pairLine;
    std::getline(lines, boot);
    std::getline(lines, pairLine);
    if (boot == "boot=" + BootId) return std::nullopt;  // this boot: the helper died, the machine did not
    auto pair = pairLine.starts_with("pair=") ? PairFrom(pairLine.substr(5)) : std::nullopt;
    if (pair) {
        std::string failed = ReadSmallFile(StateFolder / (slot + ".failed")).value_or("");
        if (!IsFailed(slot, *pair)) failed += Text(*pair) + "\n";
        if (!WriteAtomically(StateFolder / (slot + ".failed"), failed)) return pair;
    }
    DropJournal(slot);
    return pair;
}

bool Store::IsFailed(const std::string& slot, ClockPair pair)
{
    std::istringstream lines(ReadSmallFile(StateFolder / (slot + ".failed")).value_or(""));
    std::string line;
    while (std::getline(lines, line))
        if (PairFrom(line) == pair) return true;
    return false;
}

void Store::ForgetFailed(const std::string& slot, ClockPair pair)
{
    auto text = ReadSmallFile(StateFolder / (slot + ".failed"));
    if (!text) return;
    std::istringstream lines(*text);
    std::string line, kept;
    while (std::getline(lines, line))
        if (PairFrom(line) != pair) kept += line + "\n";
    WriteAtomically(StateFolder / (slot + ".failed"), kept);
}

// The power limit and voltage offset keep their journal and failed values as a clock pair does,
// in files of their own: <slot>.<control>.journal and <slot>.<control>.failed.
fs::path Store::SettingFile(const std::string& slot, Control control, const char* kind) const
{
    return StateFolder / (slot + "." + ControlName(control) + "." + kind);
}

bool Store::WriteJournal(const std::string& slot, Control control, long value)
{
    return WriteAtomically(SettingFile(slot, control, "journal"),
                           "boot=" + BootId + "\nvalue=" + std::to_string(value) + "\n");
}

void Store::DropJournal(const std::string& slot, Control control)
{
    ::unlink(SettingFile(slot, control, "journal").c_str());
}

std::optional<long> Store::TakeCrashedValue(const std::string& slot, Control control)
{
    auto text = ReadSmallFile(SettingFile(slot, control, "journal"));
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    std::string boot, valueLine;
    std::getline(lines, boot);
    std::getline(lines, valueLine);
    if (boot == "boot=" + BootId) return std::nullopt;
    auto value = valueLine.starts_with("value=") ? Number(valueLine.substr(6)) : std::nullopt;
    if (value) {
        std::string failed = ReadSmallFile(SettingFile(slot, control, "failed")).value_or("");
        if (!IsFailed(slot, control, *value)) failed += std::to_string(*value) + "\n";
        if (!WriteAtomically(SettingFile(slot, control, "failed"), failed)) return value;
    }
    DropJournal(slot, control);
    return value;
}

bool Store::IsFailed(const std::string& slot, Control control, long value)
{
    std::istringstream lines(ReadSmallFile(SettingFile(slot, control, "failed")).value_or(""));
    for (std::string line; std::getline(lines, line);)
        if (Number(line) == value) return true;
    return false;
}

void Store::ForgetFailed(const std::string& slot, Control control, long value)
{
    auto text = ReadSmallFile(SettingFile(slot, control, "failed"));
    if (!text) return;
    std::istringstream lines(*text);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (Number(line) != value) kept += line + "\n";
    WriteAtomically(SettingFile(slot, control, "failed"), kept);
}

void Store::RecordTrial(const std::string& slot, TrialEvent event)
{
    const fs::path path = RunFolder / (slot + ".trials");
    long run = 0, failed = 0;
    std::istringstream lines(ReadSmallFile(path).value_or(""));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("run=")) run = Number(line.substr(4)).value_or(0);
        if (line.starts_with("failed=")) failed = Number(line.substr(7)).value_or(0);
    }
    if (event == TrialEvent::Started) ++run;
    if (event == TrialEvent::Failed) ++failed;
    const bool active = event == TrialEvent::Started;
    // Only monitoring reads it: a record that cannot be written leaves the trial as it is.
    WriteAtomically(path, "run=" + std::to_string(run) + "\nfailed=" + std::to_string(failed) + "\nactive=" +
                              (active ? "1" : "0") + "\n", 0644);
}

bool Store::JournalOpen(const std::string& slot)
{
    struct stat info{};
    return ::lstat((StateFolder / (slot + ".journal")).c_str(), &info) == 0;
}

}  // namespace nvgpio::helper
