#include "Session.h"

#include "Amdgpu.h"
#include "Nvidia.h"
#include "Store.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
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

class LineReader {
public:
    enum class Status { Line, Closed, Timeout, Bad };
    explicit LineReader(int fd) : Fd(fd) {}

    Status Next(std::string& line, std::optional<Clock::time_point> deadline)
    {
        for (;;) {
            if (auto end = Buffer.find('\n'); end != std::string::npos) {
                line = Buffer.substr(0, end);
                Buffer.erase(0, end + 1);
                return Printable(line) ? Status::Line : Status::Bad;
            }
            if (Buffer.size() > LongestLine) return Status::Bad;
            int timeout = -1;
            if (deadline) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
                if (left <= 0) return Status::Timeout;
                timeout = static_cast<int>(left);
            }
            pollfd wait{Fd, POLLIN, 0};
            const int ready = ::poll(&wait, 1, timeout);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return Status::Closed;
            if (ready == 0) continue;  // the deadline is checked above
            char chunk[256];
            const ssize_t n = ::recv(Fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Status::Closed;
            Buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    static bool Printable(const std::string& line)
    {
        if (line.size() > LongestLine) return false;
        for (char c : line)
            if (c < 0x20 || c > 0x7e) return false;
        return true;
    }

    int Fd;
    std::string Buffer;
};

// Whole decimal numbers only: no sign, no blanks, no more digits than a clock needs.
std::optional<long> Count(const std::string& word)
{
    if (word.empty() || word.size() > 6 || word.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stol(word);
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
        : Fd(fd), Setup(setup), Files(files), Keep(setup.RunFolder, setup.StateFolder, ReadBootId(setup.BootIdFile))
    {
    }
    ~Session()
    {
        if (LockFd >= 0) ::close(LockFd);
    }

    int Run()
    {
        LineReader reader(Fd);
        for (;;) {
            std::string line;
            const auto status = reader.Next(line, ClocksPending ? std::optional(Deadline) : std::nullopt);
            if (status == LineReader::Status::Timeout) {
                const Answer answer = PutBack(true, false);
                Send(answer.empty() ? "EXPIRED" : "EXPIRED " + answer);
                continue;
            }
            if (status != LineReader::Status::Line) {
                if (status == LineReader::Status::Bad) Send("ERR PROTOCOL line too long or not text");
                const Answer answer = PutBack(ClocksPending, FanPending);
                return answer.empty() ? 0 : 1;
            }
            if (!Handle(Words(line))) {
                PutBack(ClocksPending, FanPending);
                return 1;
            }
        }
    }

private:
    void Send(const std::string& line)
    {
        const std::string text = line + "\n";
        ::send(Fd, text.data(), text.size(), MSG_NOSIGNAL);
    }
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
        // One client changes a card at a time; a second one is told at once rather than kept
        // waiting behind a fixed fan or a trial.
        LockFd = Keep.LockCard(slot, false);
        if (LockFd < 0) return Fail("BUSY another program is changing this card");
        Answer why;
        Device = OpenCard(Setup, Files, TheCard, why);
        if (!Device) return Fail(why);
        const auto crashed = Keep.TakeCrashedPair(slot);
        // A snapshot left by a helper that died (same boot): put it back before anything else.
        if (auto left = Keep.LoadSnapshot(slot)) {
            if (Answer a = Device->Restore(*left); !a.empty()) return Fail(a);
            Keep.DropSnapshot(slot);
            Keep.DropJournal(slot);
        }
        std::string greeting = std::string("OK ") + ProtocolName + " " + ProtocolVersion + " " + TheCard.Driver;
        if (crashed) greeting += " FAILED " + std::to_string(crashed->Core) + " " + std::to_string(crashed->Memory);
        Send(greeting);
        return true;
    }

    Answer TakeSnapshot()
    {
        if (Snapshot) return {};
        CardState state;
        if (Answer a = Device->Read(state); !a.empty()) return a;
        if (!Keep.SaveSnapshot(TheCard.Slot, state)) return "STATE the snapshot cannot be written";
        Snapshot = state;
        return {};
    }

    // The clocks now in force become what a later restore puts back; the fan part is kept.
    Answer Settle()
    {
        if (!FanPending) {
            Snapshot.reset();
            Keep.DropSnapshot(TheCard.Slot);
            return {};
        }
        CardState now;
        if (Answer a = Device->Read(now); !a.empty()) return a;
        Snapshot->Level = now.Level;
        Snapshot->TableText = now.TableText;
        return Keep.SaveSnapshot(TheCard.Slot, *Snapshot) ? Answer() : "STATE the snapshot cannot be written";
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
        if (Answer a = TakeSnapshot(); !a.empty()) return a;
        if (trial && !Keep.WriteJournal(TheCard.Slot, pair)) return "STATE the crash journal cannot be written";
        if (Answer a = Device->SetClocks(pair.Core, pair.Memory); !a.empty()) {
            PutBack(true, false);
            return a;
        }
        if (trial) {
            ClocksPending = true;
            TrialPair = pair;
            Deadline = Clock::now() + std::chrono::milliseconds(*ms);
            return {};
        }
        ClocksPending = false;
        Keep.DropJournal(TheCard.Slot);
        return Settle();
    }

    Answer Confirm()
    {
        if (!ClocksPending) return "NOTRIAL no trial is running";
        ClocksPending = false;
        Keep.DropJournal(TheCard.Slot);
        Keep.ForgetFailed(TheCard.Slot, TrialPair);
        return Settle();
    }

    // A trial the client ends itself ran without hanging the machine: its pair is no longer
    // held against it.
    Answer Revert()
    {
        const bool trial = ClocksPending;
        const Answer answer = PutBack(ClocksPending, false);
        if (trial && answer.empty()) Keep.ForgetFailed(TheCard.Slot, TrialPair);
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
        if (Answer a = TakeSnapshot(); !a.empty()) return a;
        if (Answer a = Device->SetFan(percent); !a.empty()) {
            PutBack(false, true);
            return a;
        }
        FanPending = percent.has_value();
        if (!FanPending && !ClocksPending) {
            Snapshot.reset();
            Keep.DropSnapshot(TheCard.Slot);
        }
        return {};
    }

    // Puts back the clocks and/or the fan from the snapshot.
    Answer PutBack(bool clocks, bool fan)
    {
        if (!Snapshot || (!clocks && !fan)) return {};
        CardState wanted = *Snapshot;
        CardState now;
        if (Answer a = Device->Read(now); !a.empty()) return a;
        if (!clocks) {
            wanted.Level = now.Level;
            wanted.TableText = now.TableText;
        }
        if (!fan) {
            wanted.Fans = now.Fans;
            wanted.FanCurve = now.FanCurve;
        }
        const Answer answer = Device->Restore(wanted);
        if (clocks) {
            ClocksPending = false;
            Keep.DropJournal(TheCard.Slot);
        }
        if (fan) FanPending = false;
        if (!ClocksPending && !FanPending) {
            Snapshot.reset();
            Keep.DropSnapshot(TheCard.Slot);
        }
        return answer;
    }

    int Fd;
    const HelperSetup& Setup;
    SysfsFiles& Files;
    Store Keep;
    Card TheCard;
    std::unique_ptr<CardDevice> Device;
    int LockFd = -1;
    std::optional<CardState> Snapshot;
    bool ClocksPending = false;
    bool FanPending = false;
    ClockPair TrialPair;
    Clock::time_point Deadline;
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
    if (!peer || !Authorized(*peer, setup.Policy)) {
        const std::string refusal = "ERR AUTH not authorised to change the graphics card\n";
        ::send(connection, refusal.data(), refusal.size(), MSG_NOSIGNAL);
        return 1;
    }
    return Session(connection, setup, files).Run();
}

int RestoreLeftCards(const HelperSetup& setup, SysfsFiles& files)
{
    Store keep(setup.RunFolder, setup.StateFolder, ReadBootId(setup.BootIdFile));
    int result = 0;
    for (const std::string& slot : keep.SnapshotSlots()) {
        // A live helper holding the card has put the snapshot back already or owns it.
        const int lock = keep.LockCard(slot, false);
        if (lock < 0) continue;
        Card card;
        auto snapshot = keep.LoadSnapshot(slot);
        Answer answer = ResolveCard(setup, slot, card);
        std::unique_ptr<CardDevice> device;
        if (answer.empty()) device = OpenCard(setup, files, card, answer);
        if (device && snapshot) answer = device->Restore(*snapshot);
        if (answer.empty()) {
            keep.DropSnapshot(slot);
            keep.DropJournal(slot);
        } else {
            std::cerr << "nvgpio-helper: " << slot << ": " << (snapshot ? answer : "the snapshot cannot be read") << "\n";
            result = 1;
        }
        ::close(lock);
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
