// Tells when the connection to the session bus is gone (the log-out, a bus that died): the bus
// library announces it as the local Disconnected signal.
#pragma once

#include <QObject>

class BusLoss : public QObject {
    Q_OBJECT
signals:
    void Lost();
public slots:
    void Disconnected() { emit Lost(); }
};
