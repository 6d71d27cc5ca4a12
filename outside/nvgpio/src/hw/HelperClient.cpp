#include "HelperClient.h"

#include "Status.h"
#include "FileIo.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace nvgpio::hw {

namespace {

// The caller waits 1000 ms between the trial and its end; the helper waits longer before it puts
// the card back on its own.
constexpr uint32_t kTrialMs = 5000;

// Long enough for a password prompt of polkit at the first write of a session.
constexpr int kReplyWaitMs = 180000;

HelperReply Parse(const std::string& line)
{
    if (line == "OK" || line.starts_with("OK ")) return {true, {}, line.size() > 3 ? line.substr(3) : ""};
    std::istringstream words(line);
    std::string err, code;
    words >> err >> code;
    std::string text;
    std::getline(words, text);
    if (!text.empty() && text.front() == ' ') text.erase(0, 1);
    if (err != "ERR" || code.empty()) return {false, "PROTOCOL", "unexpected answer from nvgpio-helper"};
    return {false, code, text};
}

// Every refusal is said once on standard error with its reason: no status can say why.
void TellOnce(const HelperReply& reply)
{
    if (reply.Ok) return;
    if (reply.Code == "UNREACHABLE")
        board::SayOnce("nvgpio: writing the card needs nvgpio-helper: install the suite's package (or "
                       "cmake --install as root) and run 'systemctl enable --now nvgpio-helper.socket'.");
    else if (reply.Code == "AUTH")
        board::SayOnce("nvgpio: not allowed to change the card: polkit refused example.kelvorn.gravik.overclock "
                       "(or add the user to the group the helper allows, see README).");
    else if (reply.Code == "BUSY")
        board::SayOnce("nvgpio: the card was not changed: " + reply.Text + " (try again when it is done).");
    else
        board::SayOnce("nvgpio: nvgpio-helper refused the change: " + reply.Code + " " + reply.Text);
}

}  // namespace

std::string HelperSocketPath()
{
    const char* path = std::getenv("NVGPIO_HELPER_SOCKET");
    return path != nullptr && *path == '/' ? path : "/run/nvgpio/helper.sock";
}

bool HelperInstalled()
{
    struct stat info{};
    return ::stat(HelperSocketPath().c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

std::string HelperWriteAdvice()
{
    if (HelperInstalled()) return "yes, through nvgpio-helper (" + HelperSocketPath() + ")";
    return "no (nvgpio-helper is not running: install the suite's package and run "
           "'systemctl enable --now nvgpio-helper.socket')";
}

int32_t StatusOfRefusal(const std::string& code)
{
    // Only a trial that ran and failed is "unstable" (1): the helper's refusals never are.
    if (code == "FAILED") return board::kFailed;  // this very pair hung the card before
    if (code == "RANGE" || code == "PROTOCOL" || code == "READBACK" || code == "EINVAL" ||
        code == "NVML_ERROR_INVALID_ARGUMENT")
        return board::kInvalid;
    if (code == "OVERDRIVE" || code == "UNSUPPORTED" || code == "DRIVER" || code == "ENOENT" ||
        code == "EOPNOTSUPP" || code == "ENOTSUP")
        return board::kUnsupported;
    if (code == "NOTRIAL") return board::kOutOfOrder;
    if (code == "SLOT") return board::kNoBoard;
    // No helper, no permission, another program at the control, a card resetting or unreadable.
    return board::kNotReady;
}

int32_t StatusOf(const HelperReply& reply)
{
    if (reply.Ok) return board::kOk;
    TellOnce(reply);
    return StatusOfRefusal(reply.Code);
}

HelperClient::HelperClient(std::string slot) : Slot(std::move(slot)) {}

HelperClient::~HelperClient() { Close(); }

void HelperClient::Close()
{
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
    Buffer.clear();
    TrialRunning = false;
}

std::optional<std::string> HelperClient::ReadLine()
{
    for (;;) {
        if (auto end = Buffer.find('\n'); end != std::string::npos) {
            std::string line = Buffer.substr(0, end);
            Buffer.erase(0, end + 1);
            return line;
        }
        pollfd wait{Fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, kReplyWaitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char chunk[256];
        const ssize_t n = ::recv(Fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        Buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

void HelperClient::ReadNotices()
{
    while (Fd >= 0) {
        if (auto end = Buffer.find('\n'); end != std::string::npos) {
            const std::string line = Buffer.substr(0, end);
            Buffer.erase(0, end + 1);
            if (line.starts_with("EXPIRED")) {
                Expired = true;
                TrialRunning = false;
            }
            continue;
        }
        pollfd wait{Fd, POLLIN, 0};
        if (::poll(&wait, 1, 0) != 1) return;
        char chunk[256];
        const ssize_t n = ::recv(Fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            Close();  // the helper let go of an idle connection: the next change connects anew
            return;
        }
        Buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

HelperReply HelperClient::Connect()
{
    ReadNotices();
    if (Fd >= 0) return {true, {}, {}};
    const std::string SocketPath = HelperSocketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (SocketPath.size() >= sizeof address.sun_path) return {false, "UNREACHABLE", "socket path too long"};
    std::memcpy(address.sun_path, SocketPath.c_str(), SocketPath.size() + 1);
    Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Fd < 0 || ::connect(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        HelperReply reply{false, "UNREACHABLE", std::strerror(errno)};
        Close();
        TellOnce(reply);
        return reply;
    }
    Expired = false;
    HelperReply greeting = Command("NVGPIO 1 " + Slot);
    if (!greeting.Ok) {
        Close();
        TellOnce(greeting);
        return greeting;
    }
    // "NVGPIO 1 amdgpu FAILED 2600 1050 FAILEDPOWER 150000": what was on trial when the machine
    // went down.
    std::istringstream words(greeting.Text);
    for (std::string word, value, more; words >> word;) {
        if (word == "FAILED" && words >> value >> more)
            board::SayOnce("nvgpio: the pair " + value + " " + more +
                           " MHz was on trial when the machine stopped; it is not applied again until a trial passes.");
        else if ((word == "FAILEDPOWER" || word == "FAILEDOFFSET") && words >> value)
            board::SayOnce(std::string("nvgpio: the ") + (word == "FAILEDPOWER" ? "power limit " : "voltage offset ") +
                           value + (word == "FAILEDPOWER" ? " mW" : " mV") +
                           " was on trial when the machine stopped; it is not applied again until a trial passes.");
    }
    return greeting;
}

HelperReply HelperClient::Command(const std::string& line)
{
    const std::string text = line + "\n";
    if (::send(Fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
        Close();
        return {false, "UNREACHABLE", "the helper closed the connection"};
    }
    for (;;) {
        auto answer = ReadLine();
        if (!answer) {
            Close();
            return {false, "UNREACHABLE", "the helper closed the connection"};
        }
        // The helper's own notice: the trial ran out and the card is back.
        if (answer->starts_with("EXPIRED")) {
            Expired = true;
            TrialRunning = false;
            continue;
        }
        return Parse(*answer);
    }
}

HelperReply HelperClient::Set(uint32_t coreMhz, uint32_t memoryMhz, std::optional<uint32_t> trialMs)
{
    return Change("SET " + std::to_string(coreMhz) + " " + std::to_string(memoryMhz), trialMs);
}

HelperReply HelperClient::Change(const std::string& change, std::optional<uint32_t> trialMs)
{
    if (HelperReply connected = Connect(); !connected.Ok) return connected;
    Expired = false;
    std::string line = change + (trialMs ? " TRIAL " + std::to_string(*trialMs) : " KEEP");
    HelperReply reply = Command(line);
    TrialRunning = reply.Ok && trialMs.has_value();
    return reply;
}

HelperReply HelperClient::Confirm()
{
    if (Fd < 0) return {false, "NOTRIAL", "no trial is running"};
    HelperReply reply = Command("CONFIRM");
    TrialRunning = false;
    return reply;
}

HelperReply HelperClient::Revert()
{
    ReadNotices();
    if (Fd < 0) return {true, {}, {}};  // nothing of ours is in force
    HelperReply reply = Command("REVERT");
    TrialRunning = false;
    return reply;
}

HelperReply HelperClient::Fan(std::optional<uint32_t> percent)
{
    if (HelperReply connected = Connect(); !connected.Ok) return connected;
    return Command(percent ? "FAN " + std::to_string(*percent) : std::string("FAN AUTO"));
}

void HelperClient::CloseWhenIdle(bool fanFixed)
{
    if (!TrialRunning && !fanFixed) Close();
}

int32_t HelperClient::SetClocks3D(uint32_t coreHz, uint32_t memoryHz, int32_t flag, bool fanFixed)
{
    return SetByFlag("SET " + std::to_string(coreHz / 1000000) + " " + std::to_string(memoryHz / 1000000), flag,
                     fanFixed);
}

int32_t HelperClient::SetByFlag(const std::string& change, int32_t flag, bool fanFixed)
{
    switch (flag) {
    case 3: {
        const int32_t status = StatusOf(Change(change, std::nullopt));
        CloseWhenIdle(fanFixed);
        return status;
    }
    case 0: return StatusOf(Change(change, kTrialMs));
    case 1: {
        const HelperReply reply = Revert();
        const bool expired = TrialExpired();
        CloseWhenIdle(fanFixed);
        if (!reply.Ok) return StatusOf(reply);
        return expired ? board::kFailed : board::kOk;
    }
    default: return board::kInvalid;
    }
}

}  // namespace nvgpio::hw
