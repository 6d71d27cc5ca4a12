// One running copy of a program per settings folder: the first copy listens on a local socket
// beside the settings; a later copy finds it there, asks it to come to the front and ends.
#pragma once

#include <QObject>

#include <filesystem>
#include <memory>

class QLocalServer;

namespace platform {

class InstanceLock : public QObject {
    Q_OBJECT
public:
    // `socketPath`: the socket's file, e.g. "<program folder>/.Volbrin.socket".
    explicit InstanceLock(std::filesystem::path socketPath, QObject* parent = nullptr);
    ~InstanceLock() override;

    // True when this is the only copy (it now holds the lock). False when another copy runs:
    // that copy has been asked to come to the front.
    bool Acquire();

signals:
    // Another copy was started and asked this one to come to the front.
    void RaiseRequested();

private:
    std::filesystem::path SocketPath;
    QLocalServer* Server = nullptr;
};

// Whether a compositing manager runs on the X display (window opacity needs one).
bool CompositorRunning();

}  // namespace platform
