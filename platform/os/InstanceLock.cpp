#include "InstanceLock.h"

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>

#include <X11/Xlib.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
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

InstanceLock::InstanceLock(std::filesystem::path socketPath, QObject* parent)
    : QObject(parent), SocketPath(std::move(socketPath))
{
}

InstanceLock::~InstanceLock() = default;

bool InstanceLock::Acquire()
{
    const QString name = QString::fromStdString(SocketPath.string());
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(500)) {
        if (!PeerIsSameUser(static_cast<int>(probe.socketDescriptor()))) {
            Say("another user listens on " + SocketPath.string() +
                "; running without the check for a second copy");
            return true;
        }
        probe.write("raise\n");
        probe.waitForBytesWritten(500);
        probe.disconnectFromServer();
        return false;
    }
    // Nobody answers: a socket file left by a copy that crashed is removed.
    QLocalServer::removeServer(name);
    Server = new QLocalServer(this);
    Server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!Server->listen(name)) {
        Say("cannot listen on " + SocketPath.string() + " (" + Server->errorString().toStdString() +
            "); running without the check for a second copy");
        return true;
    }
    connect(Server, &QLocalServer::newConnection, this, [this] { AcceptPeers(); });
    return true;
}

// A connection is the request itself: nothing it sends is read, so no peer can make us hold
// its data; peers of other users are hung up on without a word.
void InstanceLock::AcceptPeers()
{
    while (QLocalSocket* peer = Server->nextPendingConnection()) {
        const bool sameUser = PeerIsSameUser(static_cast<int>(peer->socketDescriptor()));
        peer->abort();
        peer->deleteLater();
        if (sameUser)
            emit RaiseRequested();
    }
}

bool CompositorRunning()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const Atom atom = XInternAtom(display, selection.c_str(), False);
    const bool running = XGetSelectionOwner(display, atom) != None;
    XCloseDisplay(display);
    return running;
}

}  // namespace platform
