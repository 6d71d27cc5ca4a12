#include "Rules.h"

#include "Profile.h"

#include <fnmatch.h>

namespace agent {

namespace {

constexpr std::size_t kCommandNameBytes = 15;  // the kernel's comm field

}  // namespace

std::string_view RuleKindName(RuleKind kind)
{
    switch (kind) {
    case RuleKind::CommandLine:
        return "commandline";
    case RuleKind::GameMode:
        return "gamemode";
    case RuleKind::Executable:
        break;
    }
    return "executable";
}

std::optional<RuleKind> ParseRuleKind(std::string_view name)
{
    for (RuleKind kind : {RuleKind::Executable, RuleKind::CommandLine, RuleKind::GameMode})
        if (RuleKindName(kind) == name)
            return kind;
    return std::nullopt;
}

std::string RuleProblem(const Rule& rule)
{
    if (!IsProfileName(rule.Profile))
        return "profile: \"" + rule.Profile + "\" is not a profile name";
    const bool wantsPattern = rule.Kind != RuleKind::GameMode;
    if (wantsPattern && (rule.Pattern.empty() || rule.Pattern.size() > 256))
        return "pattern: an executable name or command-line pattern of 1 to 256 characters";
    if (!wantsPattern && !rule.Pattern.empty())
        return "pattern: a gamemode rule takes none";
    for (char c : rule.Pattern)
        if (c == '\t' || c == '\n' || c == '\r' || c == '\0')
            return "pattern: no tabs or line breaks";
    if (rule.Kind == RuleKind::Executable && rule.Pattern.find('/') != std::string::npos)
        return "pattern: an executable is named without its folder";
    return {};
}

std::string RuleDescription(const Rule& rule)
{
    std::string text(RuleKindName(rule.Kind));
    if (!rule.Pattern.empty())
        text += " " + rule.Pattern;
    return text;
}

bool Matches(const Rule& rule, const ProcessIdentity& process)
{
    switch (rule.Kind) {
    case RuleKind::Executable:
        // A script runs under its interpreter: then only the command name tells it, cut short by
        // the kernel.
        return process.Executable == rule.Pattern ||
               (!process.Command.empty() && process.Command == rule.Pattern.substr(0, kCommandNameBytes));
    case RuleKind::CommandLine:
        return !process.CommandLine.empty() && ::fnmatch(rule.Pattern.c_str(), process.CommandLine.c_str(), 0) == 0;
    case RuleKind::GameMode:
        break;
    }
    return false;
}

std::string BusAddressKey(std::string_view address)
{
    std::string key;
    while (!address.empty()) {
        const auto comma = address.find(',');
        const std::string_view part = address.substr(0, comma);
        if (!part.starts_with("guid=") && !part.empty())
            key += (key.empty() ? "" : ",") + std::string(part);
        address = comma == std::string_view::npos ? std::string_view() : address.substr(comma + 1);
    }
    return key;
}

bool NeedsCommandLine(const std::vector<Rule>& rules)
{
    for (const Rule& rule : rules)
        if (rule.Kind == RuleKind::CommandLine)
            return true;
    return false;
}

}  // namespace agent
