#include "AgentService.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>

namespace agent {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QDBusArgument& operator<<(QDBusArgument& argument, const BusRule& rule)
{
    argument.beginStructure();
    argument << rule.Kind << rule.Pattern << rule.Profile;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, BusRule& rule)
{
    argument.beginStructure();
    argument >> rule.Kind >> rule.Pattern >> rule.Profile;
    argument.endStructure();
    return argument;
}

void RegisterBusTypes()
{
    qDBusRegisterMetaType<BusRule>();
    qDBusRegisterMetaType<BusRules>();
}

AgentService::AgentService(Agent& agent, QObject* parent) : QObject(parent), Agent_(agent)
{
    Agent_.Changed = [this] { Publish(); };
}

QString AgentService::ActiveProfile() const { return Q(Agent_.ActiveProfile()); }
QString AgentService::ActiveRule() const { return Q(Agent_.ActiveRule()); }
QString AgentService::DefaultProfile() const { return Q(Agent_.Settings().DefaultProfile); }
QString AgentService::Message() const { return Q(Agent_.Message()); }

bool AgentService::Refused(const Outcome& outcome)
{
    if (!outcome)
        return false;
    if (calledFromDBus())
        sendErrorReply(QString(kInterface) + ".Error." + Q(outcome->Name), Q(outcome->Text));
    return true;
}

// Clients follow the standard PropertiesChanged signal, and ActiveProfileChanged for the switch.
void AgentService::Publish()
{
    const QString profile = ActiveProfile(), rule = ActiveRule(), message = Message();
    QVariantMap changed;
    if (profile != LastProfile)
        changed["ActiveProfile"] = profile;
    if (rule != LastRule)
        changed["ActiveRule"] = rule;
    if (message != LastMessage)
        changed["Message"] = message;
    changed["DefaultProfile"] = DefaultProfile();
    const bool switched = profile != LastProfile || rule != LastRule;
    LastProfile = profile;
    LastRule = rule;
    LastMessage = message;
    QDBusMessage signal = QDBusMessage::createSignal(kObjectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
    signal << QString(kInterface) << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
    if (switched)
        emit ActiveProfileChanged(profile, rule);
    emit StatusChanged();
}

QStringList AgentService::Cards()
{
    QStringList ids;
    for (const auto& card : Agent_.Cards())
        ids << Q(card->Info().Id);
    return ids;
}

QVariantMap AgentService::CardStatus(const QString& selector)
{
    CardControl* card = Agent_.FindCard(selector.toStdString());
    if (!card) {
        Refused(Refusal{"NoSuchCard", "card: no card " + selector.toStdString()});
        return {};
    }
    QVariantMap status;
    status["id"] = Q(card->Info().Id);
    status["name"] = Q(card->Info().Name);
    status["description"] = Q(card->Info().Description);
    status["fan"] = Q(FanSettingText(card->Fan()));
    status["fan_holder"] = card->Fan().Mode == FanMode::Auto ? "board" : "gravik-agent";
    if (auto percent = card->Board().FanPercent())
        status["fan_percent"] = static_cast<int>(*percent);
    if (auto celsius = card->Board().Temperature())
        status["temperature_c"] = *celsius;
    if (auto clocks = card->Board().CurrentClocks()) {
        status["core_mhz"] = clocks->Core / 1'000'000u;
        status["memory_mhz"] = clocks->Memory / 1'000'000u;
    }
    status["clocks_holder"] = Agent_.ClockOwner().empty() ? (card->KeptClocks() ? "gravik-agent" : "board")
                                                          : Q(Agent_.ClockOwner());
    status["profile"] = ActiveProfile();
    status["rule"] = ActiveRule();
    status["last_result"] = Q(Agent_.LastResult(card->Info().Id));
    return status;
}

void AgentService::SetFan(const QString& card, const QString& fan)
{
    std::string why;
    auto setting = ParseFanSetting(fan.toStdString(), &why);
    if (!setting) {
        Refused(Refusal{"InvalidArgument", "fan: " + why});
        return;
    }
    Refused(Agent_.SetFan(card.toStdString(), *setting));
}

QStringList AgentService::Profiles()
{
    QStringList names;
    for (const std::string& name : Agent_.Profiles().Names())
        names << Q(name);
    return names;
}

QString AgentService::ShowProfile(const QString& name)
{
    std::string text;
    if (Refused(Agent_.ShowProfile(name.toStdString(), text)))
        return {};
    return Q(text);
}

void AgentService::SaveProfile(const QString& name, const QString& text)
{
    Refused(Agent_.SaveProfile(name.toStdString(), text.toStdString()));
}

void AgentService::DeleteProfile(const QString& name) { Refused(Agent_.DeleteProfile(name.toStdString())); }

void AgentService::ApplyProfile(const QString& name) { Refused(Agent_.ApplyProfile(name.toStdString())); }

BusRules AgentService::Rules()
{
    BusRules rules;
    for (const Rule& rule : Agent_.Settings().Rules)
        rules << BusRule{Q(std::string(RuleKindName(rule.Kind))), Q(rule.Pattern), Q(rule.Profile)};
    return rules;
}

void AgentService::SetRules(const BusRules& rules)
{
    std::vector<Rule> checked;
    for (int i = 0; i < rules.size(); ++i) {
        auto kind = ParseRuleKind(rules[i].Kind.toStdString());
        if (!kind) {
            Refused(Refusal{"InvalidArgument", "rule " + std::to_string(i + 1) + ": kind: \"" +
                                                   rules[i].Kind.toStdString() +
                                                   "\" is not executable, commandline or gamemode"});
            return;
        }
        checked.push_back(Rule{*kind, rules[i].Pattern.toStdString(), rules[i].Profile.toStdString()});
    }
    Refused(Agent_.SetRules(checked));
}

}  // namespace agent
