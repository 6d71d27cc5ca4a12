#include "AgentClient.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusArgument>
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

AgentClient::AgentClient() : AgentClient((EnsureApplication(), QDBusConnection::sessionBus())) {}

AgentClient::AgentClient(QDBusConnection bus) : Bus(std::move(bus))
{
    Connected_ = Bus.isConnected();
    if (!Connected_) {
        Why_ = Bus.lastError().message().toStdString();
        if (Why_.empty())
            Why_ = "DBUS_SESSION_BUS_ADDRESS is not set";
    }
}

QDBusMessage AgentClient::Call(const QString& method, const QList<QVariant>& arguments, bool start) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, method);
    call.setArguments(arguments);
    call.setAutoStartService(start);
    return Bus.call(call, QDBus::Block, kCallTimeoutMs);
}

QVariant AgentClient::Property(const QString& name) const
{
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Properties", "Get");
    get << QString(kService) << name;
    get.setAutoStartService(false);
    const QDBusMessage reply = Bus.call(get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().front().value<QDBusVariant>().variant();
}

bool AgentClient::Running() const
{
    if (!Connected_)
        return false;
    const QDBusReply<bool> registered = Bus.interface()->isServiceRegistered(kService);
    return registered.isValid() && registered.value();
}

bool AgentClient::Reachable() const
{
    if (!Connected_)
        return false;
    if (Running())
        return true;
    const QDBusMessage names = Bus.call(QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListActivatableNames"));
    return names.type() == QDBusMessage::ReplyMessage && !names.arguments().isEmpty() &&
           names.arguments().front().toStringList().contains(kService);
}

std::vector<std::string> BusFanAgent::Cards()
{
    std::vector<std::string> ids;
    const QDBusMessage reply = Client.Call("Cards");
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        for (const QString& id : reply.arguments().front().toStringList())
            ids.push_back(id.toStdString());
    return ids;
}

std::string BusFanAgent::SetFan(const std::string& card, const std::string& fan)
{
    const QDBusMessage reply = Client.Call("SetFan", {QString::fromStdString(card), QString::fromStdString(fan)});
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {};
    const std::string why = reply.errorMessage().toStdString();
    return why.empty() ? "gravik-agent did not answer" : why;
}

std::string BusFanAgent::FanOf(const std::string& card)
{
    const QDBusMessage reply = Client.Call("CardStatus", {QString::fromStdString(card)}, false);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    QVariantMap status;
    reply.arguments().front().value<QDBusArgument>() >> status;
    return status.value("fan").toString().toStdString();
}

std::string ShortErrorName(const QDBusMessage& reply)
{
    const QString prefix = QString(kService) + ".Error.";
    const QString name = reply.errorName();
    return (name.startsWith(prefix) ? name.mid(prefix.size()) : name).toStdString();
}

}  // namespace agentclient
