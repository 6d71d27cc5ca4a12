#include "AgentClient.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusVariant>

namespace agentclient {

namespace {

constexpr const char* kService = "example.kelvorn.Gravik.Agent";
constexpr const char* kPath = "/example/kelvorn/Gravik/Agent";
// A profile's clock trial takes a second per control; a slow card's internal test longer.
constexpr int kCallTimeoutMs = 120000;

// The bus library wants an application object; a command has none of its own.
void EnsureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "gravik";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

}  // namespace

AgentClient::AgentClient()
{
    EnsureApplication();
    QDBusConnection bus = QDBusConnection::sessionBus();
    Connected_ = bus.isConnected();
    if (!Connected_)
        Why_ = bus.lastError().message().toStdString();
    if (Why_.empty())
        Why_ = "DBUS_SESSION_BUS_ADDRESS is not set";
}

QDBusMessage AgentClient::Call(const QString& method, const QList<QVariant>& arguments, bool start) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, method);
    call.setArguments(arguments);
    call.setAutoStartService(start);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, kCallTimeoutMs);
}

QVariant AgentClient::Property(const QString& name) const
{
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Properties", "Get");
    get << QString(kService) << name;
    get.setAutoStartService(false);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().front().value<QDBusVariant>().variant();
}

bool AgentClient::Running() const
{
    const QDBusReply<bool> registered = QDBusConnection::sessionBus().interface()->isServiceRegistered(kService);
    return registered.isValid() && registered.value();
}

std::string ShortErrorName(const QDBusMessage& reply)
{
    const QString prefix = QString(kService) + ".Error.";
    const QString name = reply.errorName();
    return (name.startsWith(prefix) ? name.mid(prefix.size()) : name).toStdString();
}

}  // namespace agentclient
