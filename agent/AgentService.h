// The agent on the session bus: example.kelvorn.Gravik.Agent at /example/kelvorn/Gravik/Agent.
// Its interface is described in example.kelvorn.Gravik.Agent.xml. Every argument is checked
// like any outside input; a refusal is a D-Bus error whose text names the field at fault.
#pragma once

#include "Agent.h"

#include <QDBusArgument>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace agent {

inline constexpr const char* kBusName = "example.kelvorn.Gravik.Agent";
inline constexpr const char* kObjectPath = "/example/kelvorn/Gravik/Agent";
inline constexpr const char* kInterface = "example.kelvorn.Gravik.Agent";

// One rule on the bus: (kind, pattern, profile).
struct BusRule {
    QString Kind, Pattern, Profile;
};
using BusRules = QList<BusRule>;

QDBusArgument& operator<<(QDBusArgument& argument, const BusRule& rule);
const QDBusArgument& operator>>(const QDBusArgument& argument, BusRule& rule);
void RegisterBusTypes();

class AgentService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "example.kelvorn.Gravik.Agent")
    Q_PROPERTY(QString ActiveProfile READ ActiveProfile)
    Q_PROPERTY(QString ActiveRule READ ActiveRule)
    Q_PROPERTY(QString DefaultProfile READ DefaultProfile)
    Q_PROPERTY(QString Message READ Message)

public:
    explicit AgentService(Agent& agent, QObject* parent = nullptr);

    QString ActiveProfile() const;
    QString ActiveRule() const;
    QString DefaultProfile() const;
    QString Message() const;

public slots:
    QStringList Cards();
    QVariantMap CardStatus(const QString& card);
    void SetFan(const QString& card, const QString& fan);
    QStringList Profiles();
    QString ShowProfile(const QString& name);
    void SaveProfile(const QString& name, const QString& text);
    void DeleteProfile(const QString& name);
    void ApplyProfile(const QString& name);
    agent::BusRules Rules();
    void SetRules(const agent::BusRules& rules);

signals:
    void ActiveProfileChanged(const QString& profile, const QString& rule);
    void StatusChanged();

private:
    bool Refused(const Outcome& outcome);
    void Publish();

    Agent& Agent_;
    QString LastProfile, LastRule, LastMessage;
};

}  // namespace agent

Q_DECLARE_METATYPE(agent::BusRule)
Q_DECLARE_METATYPE(agent::BusRules)
