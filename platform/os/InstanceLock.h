// One running copy of a program per settings file: the first copy listens on a local socket in
// the user's runtime folder, named from a hash of the settings file's path (so any path fits a
// socket address); a later copy finds it there, asks it to come to the front and ends. Only a
// peer of the same user counts, in either direction.
#pragma once

#include <QObject>

#include <filesystem>
#include <optional>
#include <string>

#include "Environment.h"

class QSocketNotifier;

namespace platform {

// The socket for the program `program` using the settings file `settingsFile`:
// $XDG_RUNTIME_DIR/<program>-<hash>.socket. Nothing, with `why` set, when there is no runtime
// folder of this user's own.
std::optional<std::filesystem::path> SingleCopySocket(const std::string& program,
                                                      const std::filesystem::path& settingsFile,
                                                      const Environment& environment,
                                                      std::string& why);

// Whether the process at the other end of the connected local socket `fd` runs as this user.
bool PeerIsSameUser(int fd);

class InstanceLock : public QObject {
    Q_OBJECT
public:
    // `socketPath`: the socket's file (see SingleCopySocket).
    explicit InstanceLock(std::filesystem::path socketPath, QObject* parent = nullptr);
    ~InstanceLock() override;

    // True when this copy is to run: it holds the lock now, or the check could not be set up
    // (said on standard error). False when another copy of this user runs: it has been asked to
    // come to the front.
    bool Acquire();

signals:
    // Another copy was started and asked this one to come to the front.
    void RaiseRequested();

private:
    void AcceptPeers();

    std::filesystem::path SocketPath;
    int ListeningSocket = -1;
    QSocketNotifier* Notifier = nullptr;
};

}  // namespace platform
