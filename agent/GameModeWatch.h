// Whether GameMode is active, from its documented session-bus interface: the ClientCount property
// of com.feralinteractive.GameMode at /com/feralinteractive/GameMode, which it announces through
// PropertiesChanged. The watch never starts the daemon itself.
#pragma once

#include <QDBusConnection>
#include <QObject>

class QDBusServiceWatcher;
class QDBusMessage;

namespace agent {

class GameModeWatch : public QObject {
    Q_OBJECT
public:
    explicit GameModeWatch(QDBusConnection bus, QObject* parent = nullptr);
    bool Active() const { return Clients > 0; }

signals:
    void ActiveChanged(bool active);

private slots:
    void OnPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    void Ask();
    void Take(int clients);

    QDBusConnection Bus;
    QDBusServiceWatcher* Watcher = nullptr;
    int Clients = 0;
};

}  // namespace agent
