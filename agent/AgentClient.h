// The clients' way to gravik-agent on the session bus (gravik-ctl, the Monitor). A call starts the agent when it does not
// run yet (D-Bus activation), unless the caller only asks what a running agent does.
#pragma once

#include "common/monitorwindow/FanAgent.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QString>
#include <QVariant>

#include <string>

namespace agentclient {

class AgentClient {
public:
    AgentClient();
    // On a bus of the caller's choice (tests run their own).
    explicit AgentClient(QDBusConnection bus);
    // False without a session bus (an ssh login, a console); Why() says what the bus library said.
    bool Connected() const { return Connected_; }
    const std::string& Why() const { return Why_; }

    // The reply, or an error message (its errorName() and errorMessage()).
    QDBusMessage Call(const QString& method, const QList<QVariant>& arguments = {}, bool start = true) const;
    QVariant Property(const QString& name) const;
    // Whether an agent runs now (never starts one).
    bool Running() const;
    // Whether the bus can start one (its activation file is installed), or one runs.
    bool Reachable() const;

private:
    QDBusConnection Bus;
    bool Connected_ = false;
    std::string Why_;
};

// The Monitor's fan controls through the agent.
class BusFanAgent : public monitor::FanAgent {
public:
    explicit BusFanAgent(AgentClient client) : Client(std::move(client)) {}
    std::vector<std::string> Cards() override;
    std::string SetFan(const std::string& card, const std::string& fan) override;
    std::string FanOf(const std::string& card) override;

private:
    AgentClient Client;
};

// "InvalidArgument" from "example.kelvorn.Gravik.Agent.Error.InvalidArgument"; the whole name
// for the bus's own errors.
std::string ShortErrorName(const QDBusMessage& reply);

}  // namespace agentclient
