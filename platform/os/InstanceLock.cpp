#include "InstanceLock.h"

#include <QCryptographicHash>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

void Say(const std::string& text)
{
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
}

}  // namespace

std::optional<std::filesystem::path> SingleCopySocket(const std::string& program,
                                                      const std::filesystem::path& settingsFile,
                                                      const Environment& environment,
                                                      std::string& why)
{
    const std::optional<std::filesystem::path> runtime = RuntimeFolder(environment);
    if (!runtime) {
        why = "XDG_RUNTIME_DIR is not set";
        return std::nullopt;
    }
    // The folder must be this user's alone, or another user could listen there first.
    struct stat status {};
    if (::stat(runtime->c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
        why = runtime->string() + " is not a folder of this user's own";
        return std::nullopt;
    }
    std::error_code error;
    std::filesystem::path file = std::filesystem::weakly_canonical(settingsFile, error);
    if (error)
        file = std::filesystem::absolute(settingsFile, error);
    const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(file.string()),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(32);
    std::filesystem::path socket = *runtime / (program + "-" + hash.toStdString() + ".socket");
    if (socket.string().size() >= sizeof(sockaddr_un::sun_path)) {
        why = "the path " + socket.string() + " is too long for a socket";
        return std::nullopt;
    }
    return socket;
}

bool PeerIsSameUser(int fd)
{
    ucred peer {};
    socklen_t size = sizeof peer;
    return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           size == sizeof peer && peer.uid == ::geteuid();
}

namespace {

// A local stream socket's address; false when the path does not fit.
bool SocketAddress(const std::filesystem::path& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.string().size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.string().size());
    return true;
}

// A connection to the copy listening at `address`, or -1 when none answers within `timeoutMs`
// (a copy whose queue is full makes the connect wait, at most that long).
int ConnectToRunningCopy(const sockaddr_un& address, int timeoutMs)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    ::close(fd);
    return -1;
}

}  // namespace

InstanceLock::InstanceLock(std::filesystem::path socketPath, QObject* parent)
    : QObject(parent), SocketPath(std::move(socketPath))
{
}

InstanceLock::~InstanceLock()
{
    if (ListeningSocket < 0)
        return;
    delete Notifier;
    ::close(ListeningSocket);
    ::unlink(SocketPath.c_str());
}

bool InstanceLock::Acquire()
{
    sockaddr_un address;
    if (!SocketAddress(SocketPath, address)) {
        Say("the path " + SocketPath.string() + " is too long for a socket; running without the"
            " check for a second copy");
        return true;
    }
    if (const int running = ConnectToRunningCopy(address, 500); running >= 0) {
        const bool sameUser = PeerIsSameUser(running);
        if (sameUser)
            (void)!::send(running, "raise\n", 6, MSG_NOSIGNAL);
        ::close(running);
        if (!sameUser) {
            Say("another user listens on " + SocketPath.string() +
                "; running without the check for a second copy");
            return true;
        }
        return false;
    }
    // Nobody answers: a socket file left by a copy that crashed is removed.
    ::unlink(SocketPath.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Only this user may connect (the runtime folder around it is this user's alone already).
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::chmod(SocketPath.c_str(), S_IRUSR | S_IWUSR) == 0;
    if (!bound || ::listen(fd, 8) != 0) {
        Say("cannot listen on " + SocketPath.string() + " (" + std::strerror(errno) +
            "); running without the check for a second copy");
        if (fd >= 0)
            ::close(fd);
        return true;
    }
    ListeningSocket = fd;
    Notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(Notifier, &QSocketNotifier::activated, this, [this] { AcceptPeers(); });
    return true;
}

// A connection is the request itself: nothing it sends is read, so no peer can make us hold
// its data; peers of other users are hung up on without a word.
void InstanceLock::AcceptPeers()
{
    for (;;) {
        const int peer = ::accept4(ListeningSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            return;
        const bool sameUser = PeerIsSameUser(peer);
        ::close(peer);
        if (sameUser)
            emit RaiseRequested();
    }
}

}  // namespace platform
