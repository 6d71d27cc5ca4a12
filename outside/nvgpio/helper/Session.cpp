#include "Session.h"

#include "Amdgpu.h"
#include "Nvidia.h"
#include "Store.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nvgpio::helper {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t LongestLine = 128;
constexpr long LongestTrialMs = 60000;
const char* const ProtocolName = "NVGPIO";
const char* const ProtocolVersion = "1";

std::string ReadBootId(const fs::path& file)
{
    RealSysfsFiles files;
    std::string text = files.Read(file).Text;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The client's lines as they arrive, and the answers waiting to go out. Nothing blocks: a client
// that sends without reading fills only this buffer, never the helper's time.
class Wire {
public:
    explicit Wire(int fd) : Fd(fd) { ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) | O_NONBLOCK); }

    // A whole line the client sent, when one has arrived.
    std::optional<std::string> TakeLine()
    {
        const auto end = In.find('\n');
        if (end == std::string::npos) {
            if (In.size() > LongestLine) BadLine = true;
            return std::nullopt;
        }
        std::string line = In.substr(0, end);
        In.erase(0, end + 1);
        if (!Printable(line)) BadLine = true;
        return line;
    }
    bool Bad() const { return BadLine; }
    // The client stopped reading its answers.
    bool Stalled() const { return Out.size() > LongestBacklog; }

    void Send(const std::string& line)
    {
        Out += line + "\n";
        Flush();
    }

    // Waits until `until` (none: without end) for the client's next bytes, sending what it can
    // meanwhile. False once the connection is closed.
    bool Wait(std::optional<Clock::time_point> until)
    {
        int timeout = -1;
        if (until)
            timeout = static_cast<int>(std::clamp<long long>(
                std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count(), 0, 60000));
        pollfd wait{Fd, static_cast<short>(POLLIN | (Out.empty() ? 0 : POLLOUT)), 0};
        const int ready = ::poll(&wait, 1, timeout);
        if (ready < 0) return errno == EINTR;
        if (wait.revents & POLLOUT) Flush();
        if (!(wait.revents & (POLLIN | POLLHUP | POLLERR))) return true;
        char chunk[256];
        const ssize_t n = ::recv(Fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
        if (n == 0) return false;
        In.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

private:
    static constexpr std::size_t LongestBacklog = 65536;

    void Flush()
    {
        while (!Out.empty()) {
            const ssize_t n = ::send(Fd, Out.data(), Out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // full (or gone): kept for the next turn
            Out.erase(0, static_cast<std::size_t>(n));
        }
    }

    static bool Printable(const std::string& line)
    {
        if (line.size() > LongestLine) return false;
        for (char c : line)
            if (c < 0x20 || c > 0x7e) return false;
        return true;
    }

    int Fd;
    std::string In, Out;
    bool BadLine = false;
};

// Whole decimal numbers only: no sign, no blanks, no more digits than a clock needs.
std::optional<long> Count(const std::string& word, std::size_t digits = 6)
{
    if (word.empty() || word.size() > digits || word.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stol(word);
}

// A millivolt offset: an optional minus and at most four digits.
std::optional<long> Signed(const std::string& word)
{
    if (word.starts_with('-')) {
        auto magnitude = Count(word.substr(1), 4);
        return magnitude ? std::optional<long>(-*magnitude) : std::nullopt;
    }
    return Count(word, 4);
}

std::chrono::milliseconds Milliseconds(const std::string& word)
{
    return std::chrono::milliseconds(Count(word).value_or(0));
}

std::vector<std::string> Words(const std::string& line)
{
    std::istringstream stream(line);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

struct Card {
    std::string Slot;
    std::string Driver;
    fs::path Device;
};

// The helper finds the card itself: a strict slot, a folder under the PCI devices, a driver it
// knows. Nothing of the client's text becomes a path before it passed the slot check.
Answer ResolveCard(const HelperSetup& setup, const std::string& slot, Card& card)
{
    if (!IsSlot(slot)) return "SLOT not a PCI slot";
    card.Slot = slot;
    card.Device = setup.SysfsRoot / "bus/pci/devices" / slot;
    struct stat info{};
    if (::stat(card.Device.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return "SLOT no such device";
    std::error_code error;
    card.Driver = fs::read_symlink(card.Device / "driver", error).filename().string();
    if (error || (card.Driver != "amdgpu" && card.Driver != "nvidia")) return "DRIVER the card's driver is not supported";
    return {};
}

std::unique_ptr<CardDevice> OpenCard(const HelperSetup& setup, SysfsFiles& files, const Card& card, Answer& why)
{
    if (card.Driver == "nvidia") return OpenNvidiaCard(setup.NvmlLibrary, card.Slot, why);
    return std::make_unique<AmdgpuCard>(files, card.Device);
}

class Session {
public:
    Session(int fd, const HelperSetup& setup, SysfsFiles& files)
        : Client(fd), Setup(setup), Files(files), Keep(setup.RunFolder, setup.StateFolder, ReadBootId(setup.BootIdFile))
    {
    }
    ~Session()
    {
        for (auto& [control, held] : Holding) ::close(held.LockFd);
    }

    int Run()
    {
        auto heard = Clock::now();
        for (;;) {
            // A trial's deadline holds whatever the client sends meanwhile.
            if (const auto next = NextDeadline(); next && Clock::now() >= *next) {
                const Answer answer = PutBackExpired();
                Send(answer.empty() ? "EXPIRED" : "EXPIRED " + answer);
            }
            // A client that does not read its answers is not served further.
            if (Client.Stalled()) {
                PutBackAll();
                return 1;
            }
            if (auto line = Client.TakeLine(); line && !Client.Bad()) {
                heard = Clock::now();
                if (!Handle(Words(*line))) {
                    PutBackAll();
                    return 1;
                }
                continue;
            }
            if (Client.Bad()) {
                Send("ERR PROTOCOL line too long or not text");
                return PutBackAll().empty() ? 0 : 1;
            }
            // A connection that holds nothing is not kept open for long.
            std::optional<Clock::time_point> until;
            if (Holding.empty()) until = heard + Setup.IdleLimit;
            if (const auto next = NextDeadline()) until = until ? std::min(*until, *next) : *next;
            if (Holding.empty() && Clock::now() >= heard + Setup.IdleLimit) {
                Send("ERR IDLE nothing was asked for a while; connect again to change the card");
                return 0;
            }
            if (!Client.Wait(until)) return PutBackAll().empty() ? 0 : 1;
        }
    }

private:
    // A control this session changes: its lock, and the control as it was before.
    struct Held {
        int LockFd = -1;
        CardState Before;
    };

    void Send(const std::string& line) { Client.Send(line); }
    void Reply(const Answer& answer) { Send(answer.empty() ? "OK" : "ERR " + answer); }

    // False ends the connection.
    bool Handle(const std::vector<std::string>& words)
    {
        if (words.empty()) return Fail("PROTOCOL empty line");
        if (!Device) {
            if (words.size() != 3 || words[0] != ProtocolName) return Fail("PROTOCOL expected NVGPIO <version> <slot>");
            if (words[1] != ProtocolVersion) return Fail("VERSION this helper speaks version 1");
            return Hello(words[2]);
        }
        const std::string& command = words[0];
        if (command == "SET") Reply(Set(words));
        else if (command == "CONFIRM" && words.size() == 1) Reply(Confirm());
        else if (command == "REVERT" && words.size() == 1) Reply(Revert());
        else if (command == "FAN" && words.size() == 2) Reply(Fan(words[1]));
        else if (command == "POWER") Reply(Setting(Control::Power, words));
        else if (command == "OFFSET") Reply(Setting(Control::Offset, words));
        else Reply("PROTOCOL unknown command");
        return true;
    }

    bool Fail(const Answer& answer)
    {
        Reply(answer);
        return false;
    }

    bool Hello(const std::string& slot)
    {
        if (Answer a = ResolveCard(Setup, slot, TheCard); !a.empty()) return Fail(a);
        Answer why;
        Device = OpenCard(Setup, Files, TheCard, why);
        if (!Device) return Fail(why);
        const auto crashed = Keep.TakeCrashedPair(slot);
        if (crashed) Keep.RecordTrial(slot, Store::TrialEvent::Failed);
        std::string greeting = std::string("OK ") + ProtocolName + " " + ProtocolVersion + " " + TheCard.Driver;
        if (crashed) greeting += " FAILED " + std::to_string(crashed->Core) + " " + std::to_string(crashed->Memory);
        if (auto power = Keep.TakeCrashedValue(slot, Control::Power)) greeting += " FAILEDPOWER " + std::to_string(*power);
        if (auto offset = Keep.TakeCrashedValue(slot, Control::Offset))
            greeting += " FAILEDOFFSET " + std::to_string(*offset);
        Send(greeting);
        return true;
    }

    // The control becomes this session's: its lock (a client changing it is waited for a little,
    // never past a deadline of this session's own trials), what a helper that died left of it put back,
    // and the control as it is now kept to put back later.
    Answer Take(Control control)
    {
        if (Holding.contains(control)) return {};
        auto wait = Setup.LockWait;
        if (const auto next = NextDeadline())
            wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()),
                              std::chrono::milliseconds(0), wait);
        const int lock = Keep.LockControl(TheCard.Slot, control, wait);
        if (lock < 0) return std::string("BUSY another program is changing this card's ") + ControlName(control);
        PutBackLeftOver(control);
        CardState now;
        Answer answer = Device->Read(now);
        if (answer.empty()) answer = Device->CheckRestorable(now, control);
        if (answer.empty() && !Keep.SaveSnapshot(TheCard.Slot, control, now))
            answer = "STATE the snapshot cannot be written";
        if (!answer.empty()) {
            ::close(lock);
            return answer;
        }
        Holding[control] = Held{lock, now};
        return {};
    }

    // What a helper that died left of the control is put back; a snapshot that cannot be is set
    // aside with a line in the journal, and the card is taken as it is now.
    void PutBackLeftOver(Control control)
    {
        if (!Keep.HasSnapshot(TheCard.Slot, control)) return;
        const auto left = Keep.LoadSnapshot(TheCard.Slot, control);
        const Answer answer = left ? Device->Restore(*left, control) : "STATE the snapshot cannot be read";
        if (answer.empty()) {
            Keep.DropSnapshot(TheCard.Slot, control);
        } else {
            std::cerr << "nvgpio-helper: " << TheCard.Slot << ": the " << ControlName(control)
                      << " a helper left behind cannot be put back (" << answer << "); snapshot set aside\n";
            Keep.SetSnapshotAside(TheCard.Slot, control);
        }
        // A clock trial was in force when the helper that ran it died.
        if (control == Control::Clocks && Keep.JournalOpen(TheCard.Slot))
            Keep.RecordTrial(TheCard.Slot, Store::TrialEvent::Failed);
        if (control == Control::Clocks) Keep.DropJournal(TheCard.Slot);
        else Keep.DropJournal(TheCard.Slot, control);
    }

    // The control stays as it is now: nothing of it to put back.
    void Release(Control control)
    {
        auto held = Holding.find(control);
        if (held == Holding.end()) return;
        Keep.DropSnapshot(TheCard.Slot, control);
        ::close(held->second.LockFd);
        Holding.erase(held);
    }

    Answer PutBack(Control control)
    {
        auto held = Holding.find(control);
        if (held == Holding.end()) return {};
        const Answer answer = Device->Restore(held->second.Before, control);
        if (control == Control::Clocks) {
            ClocksPending = false;
            Keep.DropJournal(TheCard.Slot);
        } else if (SettingTrials.erase(control) > 0) {
            Keep.DropJournal(TheCard.Slot, control);
        }
        Release(control);
        return answer;
    }

    // The earliest deadline of a running trial, clocks or setting.
    std::optional<Clock::time_point> NextDeadline() const
    {
        std::optional<Clock::time_point> next;
        if (ClocksPending) next = Deadline;
        for (const auto& [control, trial] : SettingTrials)
            if (!next || trial.Deadline < *next) next = trial.Deadline;
        return next;
    }

    Answer PutBackExpired()
    {
        const auto now = Clock::now();
        Answer answer;
        if (ClocksPending && Deadline <= now) {
            Keep.RecordTrial(TheCard.Slot, Store::TrialEvent::Failed);
            answer = PutBack(Control::Clocks);
        }
        for (Control control : {Control::Power, Control::Offset}) {
            auto trial = SettingTrials.find(control);
            if (trial == SettingTrials.end() || trial->second.Deadline > now) continue;
            if (Answer a = PutBack(control); answer.empty()) answer = a;
        }
        return answer;
    }

    // POWER <mW> TRIAL <ms> | KEEP, OFFSET <mV> TRIAL <ms> | KEEP: the card checks the value
    // against its own files before it writes; a trial is put back at its deadline, and is in the
    // crash journal while it runs, as a clock pair is.
    Answer Setting(Control control, const std::vector<std::string>& words)
    {
        const bool power = control == Control::Power;
        const std::string usage = std::string("PROTOCOL expected ") + (power ? "POWER <mW>" : "OFFSET <mV>") +
                                  " TRIAL <ms> | KEEP";
        const bool trial = words.size() == 4 && words[2] == "TRIAL";
        if (!trial && !(words.size() == 3 && words[2] == "KEEP")) return usage;
        const auto value = power ? Count(words[1], 7) : Signed(words[1]);
        const auto ms = trial ? Count(words[3]) : std::optional<long>(0);
        if (!value || !ms) return usage;
        if (trial && (*ms < 1 || *ms > LongestTrialMs)) return "RANGE a trial lasts 1 … 60000 ms";
        if (!trial && Keep.IsFailed(TheCard.Slot, control, *value))
            return std::string("FAILED this ") + (power ? "power limit" : "voltage offset") +
                   " hung the card before; try it again to clear it";
        if (Answer a = Take(control); !a.empty()) return a;
        if (trial && !Keep.WriteJournal(TheCard.Slot, control, *value)) {
            PutBack(control);
            return "STATE the crash journal cannot be written";
        }
        const Answer written = power ? Device->SetPowerLimit(*value) : Device->SetOffset(*value);
        if (!written.empty()) {
            PutBack(control);
            return written;
        }
        if (trial) {
            SettingTrials[control] = SettingTrial{*value, Clock::now() + std::chrono::milliseconds(*ms)};
            return {};
        }
        SettingTrials.erase(control);
        Keep.DropJournal(TheCard.Slot, control);
        Release(control);
        return {};
    }

    // The connection ends: a clock trial still running was ended by the helper, not the client.
    Answer PutBackAll()
    {
        if (ClocksPending) Keep.RecordTrial(TheCard.Slot, Store::TrialEvent::Failed);
        Answer answer;
        for (Control control : kControls)
            if (Answer a = PutBack(control); answer.empty()) answer = a;
        return answer;
    }

    Answer Set(const std::vector<std::string>& words)
    {
        const bool trial = words.size() == 5 && words[3] == "TRIAL";
        if (!trial && !(words.size() == 4 && words[3] == "KEEP"))
            return "PROTOCOL expected SET <core> <memory> TRIAL <ms> | KEEP";
        auto core = Count(words[1]);
        auto memory = Count(words[2]);
        auto ms = trial ? Count(words[4]) : std::optional<long>(0);
        if (!core || !memory || !ms) return "PROTOCOL clocks and time are whole numbers";
        if (trial && (*ms < 1 || *ms > LongestTrialMs)) return "RANGE a trial lasts 1 … 60000 ms";
        const ClockPair pair{*core, *memory};
        if (!trial && Keep.IsFailed(TheCard.Slot, pair))
            return "FAILED this pair hung the card before; try it again to clear it";
        if (Answer a = Take(Control::Clocks); !a.empty()) return a;
        if (trial && !Keep.WriteJournal(TheCard.Slot, pair)) {
            PutBack(Control::Clocks);
            return "STATE the crash journal cannot be written";
        }
        if (Answer a = Device->SetClocks(pair.Core, pair.Memory); !a.empty()) {
            PutBack(Control::Clocks);
            return a;
        }
        if (trial) {
            Keep.RecordTrial(TheCard.Slot, Store::TrialEvent::Started);
            ClocksPending = true;
            TrialPair = pair;
            Deadline = Clock::now() + std::chrono::milliseconds(*ms);
            return {};
        }
        if (ClocksPending) Keep.RecordTrial(TheCard.Slot, Store::TrialEvent::Ended);
        ClocksPending = false;
        Keep.DropJournal(TheCard.Slot);
        Release(Control::Clocks);
        return {};
    }

    // Ends every trial running on this connection: what is on trial stays.
    Answer Confirm()
    {
        if (!ClocksPending && SettingTrials.empty()) return "NOTRIAL no trial is running";
        if (ClocksPending) {
            Keep.RecordTrial(TheCard.Slot, Store::TrialEvent::Ended);
            ClocksPending = false;
            Keep.DropJournal(TheCard.Slot);
            Keep.ForgetFailed(TheCard.Slot, TrialPair);
            Release(Control::Clocks);
        }
        for (const auto& [control, trial] : SettingTrials) {
            Keep.DropJournal(TheCard.Slot, control);
            Keep.ForgetFailed(TheCard.Slot, control, trial.Value);
            Release(control);
        }
        SettingTrials.clear();
        return {};
    }

    // A trial the client ends itself ran without hanging the machine: its pair is no longer
    // held against it.
    Answer Revert()
    {
        const bool trial = ClocksPending;
        if (trial) Keep.RecordTrial(TheCard.Slot, Store::TrialEvent::Ended);
        Answer answer = PutBack(Control::Clocks);
        if (trial && answer.empty()) Keep.ForgetFailed(TheCard.Slot, TrialPair);
        const auto settings = SettingTrials;
        for (const auto& [control, setting] : settings) {
            const Answer back = PutBack(control);
            if (back.empty()) Keep.ForgetFailed(TheCard.Slot, control, setting.Value);
            if (answer.empty()) answer = back;
        }
        return answer;
    }

    Answer Fan(const std::string& word)
    {
        std::optional<long> percent;
        if (word != "AUTO") {
            percent = Count(word);
            if (!percent) return "PROTOCOL expected FAN <percent> | AUTO";
            if (*percent > 100) return "RANGE fan speed " + word + " % is outside 0 … 100";
        }
        if (Answer a = Take(Control::Fan); !a.empty()) return a;
        if (Answer a = Device->SetFan(percent); !a.empty()) {
            PutBack(Control::Fan);
            return a;
        }
        // Automatic control is the card's own: nothing to put back.
        if (!percent) Release(Control::Fan);
        return {};
    }

    Wire Client;
    const HelperSetup& Setup;
    SysfsFiles& Files;
    Store Keep;
    Card TheCard;
    std::unique_ptr<CardDevice> Device;
    std::map<Control, Held> Holding;
    bool ClocksPending = false;
    ClockPair TrialPair;
    Clock::time_point Deadline;
    // A power limit or voltage offset on trial: its value and when it is put back.
    struct SettingTrial {
        long Value = 0;
        Clock::time_point Deadline;
    };
    std::map<Control, SettingTrial> SettingTrials;
};

// systemd passes the accepted connection as fd 3 (LISTEN_FDS); run by hand with a socket on
// standard input works too.
int ConnectionFd()
{
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    struct stat info{};
    if (pid && fds && std::string(pid) == std::to_string(::getpid()) && std::string(fds) == "1" &&
        ::fstat(3, &info) == 0 && S_ISSOCK(info.st_mode))
        return 3;
    if (::fstat(0, &info) == 0 && S_ISSOCK(info.st_mode)) return 0;
    return -1;
}

const char* const Usage =
    "Usage: nvgpio-helper [--allow-group NAME] [--restore]\n"
    "Started by systemd for each connection on /run/nvgpio/helper.sock; --restore puts back the\n"
    "cards a helper that died was changing.\n";

}  // namespace

int ServeConnection(int connection, const HelperSetup& setup, SysfsFiles& files)
{
    const auto peer = PeerOf(connection);
    const bool allowed = peer && Authorized(*peer, setup.Policy);
    if (peer && peer->Pidfd >= 0) ::close(peer->Pidfd);
    if (!allowed) {
        const std::string refusal = "ERR AUTH not authorised to change the graphics card\n";
        ::send(connection, refusal.data(), refusal.size(), MSG_NOSIGNAL);
        return 1;
    }
    return Session(connection, setup, files).Run();
}

namespace {

enum class LeftOver { PutBack, HeldByALiveHelper, Failed };

// Puts back the controls a dead helper left a snapshot of, each under its own lock; a control a
// live helper holds is that helper's to put back.
LeftOver RestoreLeft(const HelperSetup& setup, SysfsFiles& files, Store& keep, const std::string& slot,
                     const std::vector<Control>& controls, const std::optional<CardState>& snapshot)
{
    std::vector<int> locks;
    for (Control control : controls)
        if (const int lock = keep.LockControl(slot, control, std::chrono::milliseconds(0)); lock >= 0)
            locks.push_back(lock);
    const bool mine = locks.size() == controls.size();
    Answer answer = snapshot ? Answer() : "the snapshot cannot be read";
    Card card;
    std::unique_ptr<CardDevice> device;
    if (mine && answer.empty()) answer = ResolveCard(setup, slot, card);
    if (mine && answer.empty()) device = OpenCard(setup, files, card, answer);
    for (Control control : controls)
        if (device && answer.empty()) answer = device->Restore(*snapshot, control);
    if (mine && !answer.empty()) std::cerr << "nvgpio-helper: " << slot << ": " << answer << "\n";
    for (int lock : locks) ::close(lock);
    if (!mine) return LeftOver::HeldByALiveHelper;
    return answer.empty() ? LeftOver::PutBack : LeftOver::Failed;
}

}  // namespace

int RestoreLeftCards(const HelperSetup& setup, SysfsFiles& files)
{
    Store keep(setup.RunFolder, setup.StateFolder, ReadBootId(setup.BootIdFile));
    int result = 0;
    for (const auto& [slot, control] : keep.LeftSnapshots()) {
        const LeftOver end = RestoreLeft(setup, files, keep, slot, {control}, keep.LoadSnapshot(slot, control));
        // A clock trial was in force when its helper died: the helper ended it.
        if (end != LeftOver::HeldByALiveHelper && control == Control::Clocks && keep.JournalOpen(slot))
            keep.RecordTrial(slot, Store::TrialEvent::Failed);
        if (end == LeftOver::PutBack) {
            keep.DropSnapshot(slot, control);
            if (control == Control::Clocks) keep.DropJournal(slot);
            else keep.DropJournal(slot, control);
        }
        // Said in the journal; kept aside, it never stands in a later client's way.
        if (end == LeftOver::Failed) {
            keep.SetSnapshotAside(slot, control);
            result = 1;
        }
    }
    // A helper from before the controls were kept apart kept the whole card in one snapshot.
    for (const std::string& slot : keep.LeftCardSnapshots()) {
        const LeftOver end = RestoreLeft(setup, files, keep, slot, {std::begin(kControls), std::end(kControls)},
                                         keep.LoadCardSnapshot(slot));
        if (end == LeftOver::PutBack) {
            keep.DropCardSnapshot(slot);
            keep.DropJournal(slot);
        }
        if (end == LeftOver::Failed) result = 1;
    }
    return result;
}

int RunHelper(const std::vector<std::string>& arguments, SysfsFiles& files, bool testOptions)
{
    HelperSetup setup;
    bool restore = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (option == "--restore") restore = true;
        else if (option == "--allow-group" && hasValue) setup.Policy.AllowedGroup = arguments[++i];
        else if (option == "--help") {
            std::cout << Usage;
            return 0;
        } else if (testOptions && hasValue && option == "--sysfs-root") setup.SysfsRoot = arguments[++i];
        else if (testOptions && hasValue && option == "--run-folder") setup.RunFolder = arguments[++i];
        else if (testOptions && hasValue && option == "--state-folder") setup.StateFolder = arguments[++i];
        else if (testOptions && hasValue && option == "--boot-id-file") setup.BootIdFile = arguments[++i];
        else if (testOptions && hasValue && option == "--pkcheck") setup.Policy.Pkcheck = arguments[++i];
        else if (testOptions && hasValue && option == "--nvml-library") setup.NvmlLibrary = arguments[++i];
        else if (testOptions && hasValue && option == "--lock-wait-ms") setup.LockWait = Milliseconds(arguments[++i]);
        else if (testOptions && hasValue && option == "--idle-ms") setup.IdleLimit = Milliseconds(arguments[++i]);
        else {
            std::cerr << "nvgpio-helper: unknown option '" << option << "'\n" << Usage;
            return 2;
        }
    }
    ::umask(077);
    if (restore) return RestoreLeftCards(setup, files);
    const int connection = ConnectionFd();
    if (connection < 0) {
        std::cerr << "nvgpio-helper: no connection (it is started by nvgpio-helper.socket)\n";
        return 2;
    }
    return ServeConnection(connection, setup, files);
}

}  // namespace nvgpio::helper
