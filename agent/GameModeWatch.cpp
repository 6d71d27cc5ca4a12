#include "GameModeWatch.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace agent {

namespace {

constexpr const char* kService = "com.feralinteractive.GameMode";
constexpr const char* kPath = "/com/feralinteractive/GameMode";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

}  // namespace

GameModeWatch::GameModeWatch(QDBusConnection bus, QObject* parent) : QObject(parent), Bus(std::move(bus))
{
    Bus.connect(kService, kPath, kProperties, "PropertiesChanged", this,
                SLOT(OnPropertiesChanged(QString, QVariantMap, QStringList)));
    Watcher = new QDBusServiceWatcher(kService, Bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(Watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                if (owner.isEmpty())
                    Take(0);
                else
                    Ask();
            });
    Ask();
}

void GameModeWatch::Ask()
{
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, kProperties, "Get");
    get << QString(kService) << QString("ClientCount");
    get.setAutoStartService(false);
    auto* pending = new QDBusPendingCallWatcher(Bus.asyncCall(get), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        QDBusPendingReply<QDBusVariant> reply = *call;
        if (!reply.isError())
            Take(reply.value().variant().toInt());
        call->deleteLater();
    });
}

void GameModeWatch::OnPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&)
{
    if (interface == kService && changed.contains("ClientCount"))
        Take(changed.value("ClientCount").toInt());
}

void GameModeWatch::Take(int clients)
{
    const bool was = Active();
    Clients = clients;
    if (was != Active())
        emit ActiveChanged(Active());
}

}  // namespace agent
