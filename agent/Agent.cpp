#include "Agent.h"

#include "platform/os/SafeFileWrite.h"

#include <fstream>
#include <sstream>

namespace agent {

namespace {

constexpr const char* kTrialMarker = "agent-trial";
constexpr const char* kFailedPairs = "agent-failed-pairs";

Refusal Invalid(std::string text) { return Refusal{"InvalidArgument", std::move(text)}; }

}  // namespace

Agent::Agent(AgentPaths paths, std::vector<std::unique_ptr<CardControl>> cards, std::string sessionBus)
    : Paths(std::move(paths)), Cards_(std::move(cards)), Store(Paths.Profiles), SettingsFile(Paths.Settings),
      SessionBusKey(BusAddressKey(sessionBus))
{
}

Agent::~Agent() = default;

void Agent::Start()
{
    Told = SettingsFile.Load();
    RecoverFromTrial();
    Started = true;
    Decide(true);
}

void Agent::Stop()
{
    for (auto& card : Cards_)
        card->Release();
    Started = false;
}

CardControl* Agent::FindCard(const std::string& selector) const
{
    if (selector.empty())
        return Cards_.empty() ? nullptr : Cards_.front().get();
    for (const auto& card : Cards_)
        if (card->Info().Id == selector || (!card->Info().Name.empty() && card->Info().Name == selector))
            return card.get();
    return nullptr;
}

std::string Agent::LastResult(const std::string& card) const
{
    for (const auto& [id, text] : Results)
        if (id == card)
            return text;
    return {};
}

bool Agent::HasProcessRules() const
{
    for (const Rule& rule : Told.Rules)
        if (rule.Kind != RuleKind::GameMode)
            return true;
    return false;
}

void Agent::Say(const std::string& text)
{
    Message_ = text;
    platform::ReportOnce(text);
}

Outcome Agent::SaveSettings()
{
    std::string error;
    if (!SettingsFile.Save(Told, &error))
        return Refusal{"Failed", error};
    return std::nullopt;
}

Outcome Agent::SetFan(const std::string& selector, const FanSetting& fan)
{
    CardControl* card = FindCard(selector);
    if (!card)
        return Refusal{"NoSuchCard", "card: no card " + selector};
    Told.CommandFan[card->Info().Id] = fan;
    if (Outcome saved = SaveSettings())
        return saved;
    // A profile that sets the fan holds it while the profile is in force.
    std::string error;
    if (auto profile = Store.Load(Active, &error)) {
        auto own = profile->Cards.find(card->Info().Id);
        if (own != profile->Cards.end() && own->second.Fan) {
            if (Changed)
                Changed();
            return Refusal{"Failed", "the profile " + Active + " holds the fan of " + card->Info().Id +
                                         " while it is in force; the setting comes back after it"};
        }
    }
    const std::string why = card->SetFan(fan);
    if (Changed)
        Changed();
    if (!why.empty())
        return Refusal{"Failed", why};
    return std::nullopt;
}

Outcome Agent::SaveProfile(const std::string& name, const std::string& text)
{
    if (!IsProfileName(name))
        return Invalid("name: \"" + name + "\" is not a profile name");
    ProfileParse parsed = ParseProfileText(text);
    if (!parsed.Value)
        return Invalid("profile: " + parsed.Error);
    std::string error;
    if (!Store.Save(name, *parsed.Value, &error))
        return Refusal{"Failed", error};
    if (name == Active)
        ApplyActive();
    return std::nullopt;
}

Outcome Agent::DeleteProfile(const std::string& name)
{
    std::string error;
    if (!Store.Remove(name, &error))
        return Refusal{"NoSuchProfile", error};
    if (Told.DefaultProfile == name) {
        Told.DefaultProfile.clear();
        SaveSettings();
    }
    Decide(false);
    return std::nullopt;
}

Outcome Agent::ShowProfile(const std::string& name, std::string& text) const
{
    std::string error;
    auto loaded = Store.LoadText(name, &error);
    if (!loaded)
        return Refusal{IsProfileName(name) ? "NoSuchProfile" : "InvalidArgument", error};
    text = *loaded;
    return std::nullopt;
}

Outcome Agent::ApplyProfile(const std::string& name)
{
    std::string error;
    if (!name.empty() && !Store.Load(name, &error))
        return Refusal{Store.Exists(name) ? "Failed" : "NoSuchProfile", error};
    Told.DefaultProfile = name;
    if (Outcome saved = SaveSettings())
        return saved;
    Decide(true);
    return std::nullopt;
}

Outcome Agent::SetRules(const std::vector<Rule>& rules)
{
    for (std::size_t i = 0; i < rules.size(); ++i)
        if (std::string why = RuleProblem(rules[i]); !why.empty())
            return Invalid("rule " + std::to_string(i + 1) + ": " + why);
    Told.Rules = rules;
    if (Outcome saved = SaveSettings())
        return saved;
    ProcessRuleSeen.reset();
    RulesChanged = true;
    Decide(false);
    return std::nullopt;
}

void Agent::Observe(const ProcessWatch& processes)
{
    if (processes.Changed() || RulesChanged) {
        const Rule* match = processes.FirstMatch(Told.Rules);
        ProcessRuleSeen = match ? std::optional<Rule>(*match) : std::nullopt;
        RulesChanged = false;
    }
    std::string owner = processes.Runs("Volbrin", SessionBusKey)                ? "Volbrin"
                        : processes.Runs("Gravik", SessionBusKey, "--monitor") ? "Gravik"
                                                                                : "";
    const bool ownerChanged = owner != Owner;
    if (ownerChanged) {
        Owner = owner;
        // The clocks are the utility's now; whatever it leaves is not the agent's to put back.
        if (!Owner.empty())
            for (auto& card : Cards_)
                card->ForgetClocks();
    }
    Decide(ownerChanged && Owner.empty());
    if (ownerChanged && Changed)
        Changed();
}

void Agent::SetGameModeActive(bool active)
{
    if (active == GameModeActive)
        return;
    GameModeActive = active;
    Decide(false);
}

void Agent::StepCurves()
{
    for (auto& card : Cards_)
        card->StepCurve();
}

void Agent::Decide(bool force)
{
    if (!Started)
        return;
    std::string profile = Told.DefaultProfile, rule = Told.DefaultProfile.empty() ? "" : "default";
    for (const Rule& each : Told.Rules) {
        const bool holds = each.Kind == RuleKind::GameMode ? GameModeActive
                                                            : ProcessRuleSeen && *ProcessRuleSeen == each;
        if (holds && Store.Exists(each.Profile)) {
            profile = each.Profile;
            rule = RuleDescription(each);
            break;
        }
    }
    if (!force && profile == Active && rule == ActiveRule_)
        return;
    const bool profileChanged = profile != Active;
    Active = profile;
    ActiveRule_ = rule;
    if (profileChanged || force)
        ApplyActive();
    if (Changed)
        Changed();
}

void Agent::ApplyActive()
{
    Profile profile;
    if (!Active.empty()) {
        std::string error;
        if (auto loaded = Store.Load(Active, &error))
            profile = *loaded;
        else
            Say("gravik-agent: " + error + "; the cards keep their automatic control");
    }
    Results.clear();
    for (auto& card : Cards_) {
        const std::string& id = card->Info().Id;
        const CardProfile own = profile.Cards.count(id) ? profile.Cards.at(id) : CardProfile{};
        std::vector<std::string> done;
        const auto told = Told.CommandFan.find(id);
        const FanSetting fan = own.Fan ? *own.Fan : told != Told.CommandFan.end() ? told->second : FanSetting{};
        if (fan != card->Fan() || fan.Mode == FanMode::Auto)
            if (std::string why = card->SetFan(fan); !why.empty())
                done.push_back("fan: " + why);
        if (Owner.empty()) {
            std::optional<ClockSetting> clocks = own.Clocks;
            if (clocks && IsFailedPair(id, *clocks)) {
                done.push_back("clocks " + std::to_string(clocks->CoreMHz) + "/" + std::to_string(clocks->MemoryMHz) +
                               " MHz are never applied: a trial of them did not end");
                clocks.reset();  // the defaults instead, also over what that trial may have left
            }
            if (std::string text = card->ApplyClocks(
                    clocks, [&](const std::optional<ClockSetting>& pair) { NoteTrial(id, pair); });
                !text.empty())
                done.push_back(text);
            if (std::string text = card->ApplyOffset(own.VoltageOffsetMillivolts); !text.empty())
                done.push_back(text);
        } else if (own.Clocks || own.VoltageOffsetMillivolts) {
            done.push_back("clocks and offset left to " + Owner + " while it runs");
        }
        if (std::string text = card->ApplyPower(own.PowerLimitMilliwatts); !text.empty())
            done.push_back(text);
        std::string line;
        for (const std::string& part : done)
            line += (line.empty() ? "" : "; ") + part;
        Results.emplace_back(id, line);
    }
}

bool Agent::IsFailedPair(const std::string& card, const ClockSetting& clocks) const
{
    std::ifstream in(Paths.StateFolder / kFailedPairs);
    std::string id;
    uint32_t core = 0, memory = 0;
    while (in >> id >> core >> memory)
        if (id == card && core == clocks.CoreMHz && memory == clocks.MemoryMHz)
            return true;
    return false;
}

void Agent::NoteTrial(const std::string& card, const std::optional<ClockSetting>& clocks)
{
    const auto marker = Paths.StateFolder / kTrialMarker;
    std::string error;
    if (!clocks) {
        std::error_code ec;
        std::filesystem::remove(marker, ec);
        return;
    }
    ReplaceWhole(marker, card + " " + std::to_string(clocks->CoreMHz) + " " + std::to_string(clocks->MemoryMHz) + "\n",
                 &error);
}

// A marker left behind: the agent ended while a pair was on trial. That pair is held against the
// card for good, the clocks go back to the defaults, and the default profile is the one in force.
void Agent::RecoverFromTrial()
{
    const auto marker = Paths.StateFolder / kTrialMarker;
    auto text = ReadSmallFile(marker, 256);
    if (!text)
        return;
    std::istringstream in(*text);
    std::string id;
    ClockSetting pair;
    if (in >> id >> pair.CoreMHz >> pair.MemoryMHz) {
        std::string error;
        const std::string failed = ReadSmallFile(Paths.StateFolder / kFailedPairs, 64 * 1024).value_or("");
        ReplaceWhole(Paths.StateFolder / kFailedPairs, failed + *text, &error);
        if (CardControl* card = FindCard(id))
            card->ClocksMayHaveChanged(pair);
        Say("gravik-agent: the last run ended during the trial of " + std::to_string(pair.CoreMHz) + "/" +
            std::to_string(pair.MemoryMHz) + " MHz on " + id +
            "; the default profile is in force and that pair is never applied by a profile");
    }
    std::error_code ec;
    std::filesystem::remove(marker, ec);
    ProcessRuleSeen.reset();
    RulesChanged = true;
    GameModeActive = false;
}

}  // namespace agent
