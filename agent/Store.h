// What the agent keeps for its user: the profiles ($XDG_CONFIG_HOME/gravik/profiles/NAME.ini) and
// what the user told it ($XDG_CONFIG_HOME/gravik/agent.ini: the default profile, the fan set by
// command, the rules). Every write replaces its file whole, so a log-out or a kill never leaves
// half of one.
#pragma once

#include "Profile.h"
#include "Rules.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace agent {

class ProfileStore {
public:
    explicit ProfileStore(std::filesystem::path folder) : Folder(std::move(folder)) {}
    const std::filesystem::path& Location() const { return Folder; }

    std::vector<std::string> Names() const;
    bool Exists(const std::string& name) const;
    // Nothing with `error` saying why when the file is missing or unusable.
    std::optional<Profile> Load(const std::string& name, std::string* error) const;
    std::optional<std::string> LoadText(const std::string& name, std::string* error) const;
    bool Save(const std::string& name, const Profile& profile, std::string* error) const;
    bool Remove(const std::string& name, std::string* error) const;

private:
    std::filesystem::path PathOf(const std::string& name) const { return Folder / (name + ".ini"); }
    std::filesystem::path Folder;
};

struct AgentSettings {
    std::string DefaultProfile;                    // in force when no rule matches; "" for none
    std::map<std::string, FanSetting> CommandFan;  // per card id, set by fan commands
    std::vector<Rule> Rules;
    bool operator==(const AgentSettings&) const = default;
};

std::string AgentSettingsText(const AgentSettings& settings);
// Lines it cannot read are skipped (each named in `problems`), so one bad rule costs only itself.
AgentSettings ParseAgentSettings(std::string_view text, std::vector<std::string>* problems = nullptr);

class SettingsStore {
public:
    explicit SettingsStore(std::filesystem::path file) : File(std::move(file)) {}
    AgentSettings Load() const;
    bool Save(const AgentSettings& settings, std::string* error) const;

private:
    std::filesystem::path File;
};

// Reads a small file whole; nothing when it cannot be read or is larger than `limit`.
std::optional<std::string> ReadSmallFile(const std::filesystem::path& file, std::size_t limit);
bool ReplaceWhole(const std::filesystem::path& file, const std::string& text, std::string* error);

}  // namespace agent
