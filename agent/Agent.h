// The agent's decisions, without the bus: which profile is in force (the first rule that matches,
// else the default profile), who owns the clocks (a running clock utility, else the agent), and
// what each card is told. The bus service and the timers of main.cpp drive it.
#pragma once

#include "CardControl.h"
#include "ProcessWatch.h"
#include "Store.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace agent {

struct AgentPaths {
    std::filesystem::path Profiles;     // $XDG_CONFIG_HOME/gravik/profiles
    std::filesystem::path Settings;     // $XDG_CONFIG_HOME/gravik/agent.ini
    std::filesystem::path StateFolder;  // $XDG_STATE_HOME/gravik
};

// A refused request: the bus error's last name and its text, which names the field at fault.
struct Refusal {
    std::string Name;  // "InvalidArgument", "NoSuchCard", "NoSuchProfile", "Failed"
    std::string Text;
};
using Outcome = std::optional<Refusal>;

class Agent {
public:
    // `sessionBus`: the address of the agent's session bus. The clock utilities of that session
    // own the clocks while they run; those of another session (another log-in of the user) are
    // that session's agent's concern.
    Agent(AgentPaths paths, std::vector<std::unique_ptr<CardControl>> cards, std::string sessionBus);
    ~Agent();

    // Reads what the user told the agent and puts it in force. After an end during a trial, the
    // default profile first, with the reason in Message().
    void Start();
    // Every card back to the board's own control; what the user told is kept for the next start.
    void Stop();

    Outcome SetFan(const std::string& card, const FanSetting& fan);
    Outcome SaveProfile(const std::string& name, const std::string& text);
    Outcome DeleteProfile(const std::string& name);
    Outcome ShowProfile(const std::string& name, std::string& text) const;
    // Makes the profile the default one (in force when no rule matches) and applies it when no
    // rule holds.
    Outcome ApplyProfile(const std::string& name);
    Outcome SetRules(const std::vector<Rule>& rules);

    // What the processes and GameMode say now; switches the profile or the clocks' owner when
    // they changed.
    void Observe(const ProcessWatch& processes);
    void SetGameModeActive(bool active);
    void StepCurves();

    const std::vector<std::unique_ptr<CardControl>>& Cards() const { return Cards_; }
    CardControl* FindCard(const std::string& selector) const;
    const AgentSettings& Settings() const { return Told; }
    const ProfileStore& Profiles() const { return Store; }
    const std::string& ActiveProfile() const { return Active; }
    const std::string& ActiveRule() const { return ActiveRule_; }
    // "Volbrin" or "Gravik" while one of them owns the clocks; "" when the agent does.
    const std::string& ClockOwner() const { return Owner; }
    const std::string& Message() const { return Message_; }
    // What the last application did on each card (by card id).
    std::string LastResult(const std::string& card) const;
    bool WantsCommandLines() const { return NeedsCommandLine(Told.Rules); }
    bool HasProcessRules() const;

    // Called after anything a client can see changed.
    std::function<void()> Changed;

private:
    void Decide(bool force);
    void ApplyActive();
    Outcome SaveSettings();
    void Say(const std::string& text);
    bool IsFailedPair(const std::string& card, const ClockSetting& clocks) const;
    void NoteTrial(const std::string& card, const std::optional<ClockSetting>& clocks);
    void RecoverFromTrial();

    AgentPaths Paths;
    std::vector<std::unique_ptr<CardControl>> Cards_;
    ProfileStore Store;
    SettingsStore SettingsFile;
    AgentSettings Told;
    std::string SessionBusKey;
    std::string Active, ActiveRule_, Owner, Message_;
    std::vector<std::pair<std::string, std::string>> Results;
    std::optional<Rule> ProcessRuleSeen;
    bool GameModeActive = false;
    bool RulesChanged = true;
    bool Started = false;
};

}  // namespace agent
