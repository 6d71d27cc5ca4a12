// SIGTERM, SIGINT and SIGHUP (log-out, kill, Ctrl+C, a closed terminal) as a Qt signal on the
// thread that made the object, so a program can close in order instead of dying mid-way. The
// handler only writes the signal's number into a pipe; everything else runs in the event loop.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace platform {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // One per process: the handlers share one pipe. Says on standard error when it cannot be set up.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void Received(int signalNumber);

private:
    void Drain();

    QSocketNotifier* Notifier = nullptr;
};

}  // namespace platform
