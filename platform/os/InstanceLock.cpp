#include "InstanceLock.h"

#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>

#include <X11/Xlib.h>

#include <string>

namespace platform {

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
        probe.write("raise\n");
        probe.waitForBytesWritten(500);
        probe.disconnectFromServer();
        return false;
    }
    // Nobody answers: a socket file left by a copy that crashed is removed.
    QLocalServer::removeServer(name);
    Server = new QLocalServer(this);
    Server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!Server->listen(name))
        return true;  // a folder we cannot write: run without the guard rather than not at all
    connect(Server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = Server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            emit RaiseRequested();
        }
    });
    return true;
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
