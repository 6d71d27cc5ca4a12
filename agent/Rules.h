// Rules: which profile a running program or GameMode puts in force. The first rule that matches
// wins; with none, the default profile holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agent {

enum class RuleKind { Executable, CommandLine, GameMode };

struct Rule {
    RuleKind Kind = RuleKind::Executable;
    std::string Pattern;  // executable name; shell pattern on the command line; empty for GameMode
    std::string Profile;
    bool operator==(const Rule&) const = default;
};

// "executable", "commandline", "gamemode".
std::string_view RuleKindName(RuleKind kind);
std::optional<RuleKind> ParseRuleKind(std::string_view name);
// Why a rule cannot be kept ("" when it can): names the field at fault.
std::string RuleProblem(const Rule& rule);
// "executable supertuxkart", "gamemode": how status lines name the rule that chose a profile.
std::string RuleDescription(const Rule& rule);

// One of the user's processes, as the rules see it.
struct ProcessIdentity {
    std::string Executable;   // base name of the program file
    std::string Command;      // the command's name as the kernel keeps it (at most 15 bytes)
    std::string CommandLine;  // arguments joined by blanks; filled only when a rule needs it
    std::string SessionBus;   // the clock utilities' session bus address, without its guid
};

// "unix:path=/run/user/1000/bus,guid=…" → "unix:path=/run/user/1000/bus": one bus, however named.
std::string BusAddressKey(std::string_view address);

bool Matches(const Rule& rule, const ProcessIdentity& process);
bool NeedsCommandLine(const std::vector<Rule>& rules);

}  // namespace agent
