#include "HelperLine.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace bootapply {

namespace {

// The helper answers at once; only a trial's own time passes between lines.
constexpr int kAnswerWaitMs = 30000;

}  // namespace

HelperLine::~HelperLine()
{
    if (fd_ >= 0) ::close(fd_);
}

bool HelperLine::Open(const std::filesystem::path& socket, const std::string& slot, std::string& answer)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket.string().size() >= sizeof address.sun_path) {
        answer = "the socket path is too long";
        return false;
    }
    std::strcpy(address.sun_path, socket.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        answer = "cannot connect to " + socket.string() + ": " + std::strerror(errno) +
                 " (is nvgpio-helper.socket enabled?)";
        return false;
    }
    answer = Ask("NVGPIO 1 " + slot);
    return answer.starts_with("OK NVGPIO 1 ");
}

std::string HelperLine::Ask(const std::string& line)
{
    const std::string text = line + "\n";
    if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
        return std::string("the helper closed the connection: ") + std::strerror(errno);
    return NextLine();
}

std::string HelperLine::NextLine()
{
    for (;;) {
        if (auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        pollfd wait{fd_, POLLIN, 0};
        const int ready = ::poll(&wait, 1, kAnswerWaitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return "the helper did not answer";
        char chunk[256];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "the helper closed the connection";
        buffer_.append(chunk, static_cast<std::size_t>(n));
        if (buffer_.size() > 4096) return "the helper's answer is too long";
    }
}

}  // namespace bootapply
