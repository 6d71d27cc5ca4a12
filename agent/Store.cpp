#include "Store.h"

#include "common/settings/ProfileText.h"
#include "platform/os/SafeFileWrite.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace agent {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kProfileLimit = 64 * 1024;
constexpr std::size_t kSettingsLimit = 256 * 1024;

}  // namespace

std::optional<std::string> ReadSmallFile(const fs::path& file, std::size_t limit)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > limit) {
            n = -1;
            break;
        }
    }
    ::close(fd);
    if (n < 0)
        return std::nullopt;
    return text;
}

bool ReplaceWhole(const fs::path& file, const std::string& text, std::string* error)
{
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::string refusal;
    const auto target = platform::WriteTargetOf(file, refusal);
    if (!target) {
        *error = refusal;
        return false;
    }
    struct stat old {};
    const bool existed = ::stat(target->c_str(), &old) == 0;
    if (!platform::ReplaceFileContent(*target, text, existed ? &old : nullptr)) {
        *error = "cannot write " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::vector<std::string> ProfileStore::Names() const
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (path.extension() == ".ini" && IsProfileName(path.stem().string()))
            names.push_back(path.stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool ProfileStore::Exists(const std::string& name) const
{
    std::error_code ec;
    return IsProfileName(name) && fs::is_regular_file(PathOf(name), ec);
}

std::optional<std::string> ProfileStore::LoadText(const std::string& name, std::string* error) const
{
    if (!IsProfileName(name)) {
        *error = "name: \"" + name + "\" is not a profile name";
        return std::nullopt;
    }
    auto text = ReadSmallFile(PathOf(name), kProfileLimit);
    if (!text)
        *error = "no profile " + name + " (" + PathOf(name).string() + " cannot be read)";
    return text;
}

std::optional<Profile> ProfileStore::Load(const std::string& name, std::string* error) const
{
    auto text = LoadText(name, error);
    if (!text)
        return std::nullopt;
    ProfileParse parsed = ParseProfileText(*text);
    if (!parsed.Value)
        *error = PathOf(name).string() + ": " + parsed.Error;
    return parsed.Value;
}

bool ProfileStore::Save(const std::string& name, const Profile& profile, std::string* error) const
{
    if (!IsProfileName(name)) {
        *error = "name: \"" + name + "\" is not a profile name";
        return false;
    }
    return ReplaceWhole(PathOf(name), ProfileText(profile), error);
}

bool ProfileStore::Remove(const std::string& name, std::string* error) const
{
    if (!Exists(name)) {
        *error = "no profile " + name;
        return false;
    }
    std::error_code ec;
    fs::remove(PathOf(name), ec);
    if (ec)
        *error = "cannot delete " + PathOf(name).string() + ": " + ec.message();
    return !ec;
}

std::string AgentSettingsText(const AgentSettings& settings)
{
    std::string text = "# What gravik-agent was told; it rewrites this file whole.\n";
    text += "DefaultProfile=" + settings.DefaultProfile + "\n";
    for (const auto& [card, fan] : settings.CommandFan)
        text += "Fan " + card + "=" + FanSettingText(fan) + "\n";
    for (const Rule& rule : settings.Rules)
        text += "Rule=" + std::string(RuleKindName(rule.Kind)) + "\t" + rule.Profile + "\t" + rule.Pattern + "\n";
    return text;
}

AgentSettings ParseAgentSettings(std::string_view text, std::vector<std::string>* problems)
{
    AgentSettings settings;
    auto problem = [&](int line, const std::string& why) {
        if (problems)
            problems->push_back("line " + std::to_string(line) + ": " + why);
    };
    int lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (line.empty() || line.front() == '#')
            continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            problem(lineNumber, "not Key=value");
            continue;
        }
        const std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "DefaultProfile") {
            if (value.empty() || IsProfileName(value))
                settings.DefaultProfile = std::string(value);
            else
                problem(lineNumber, "DefaultProfile: not a profile name");
        } else if (key.substr(0, 4) == "Fan ") {
            std::string why;
            if (auto fan = ParseFanSetting(value, &why))
                settings.CommandFan[std::string(key.substr(4))] = *fan;
            else
                problem(lineNumber, "Fan: " + why);
        } else if (key == "Rule") {
            const auto tab1 = value.find('\t');
            const auto tab2 = tab1 == std::string_view::npos ? tab1 : value.find('\t', tab1 + 1);
            auto kind = ParseRuleKind(value.substr(0, tab1));
            if (!kind || tab2 == std::string_view::npos) {
                problem(lineNumber, "Rule: expected KIND<tab>PROFILE<tab>PATTERN");
                continue;
            }
            Rule rule{*kind, std::string(value.substr(tab2 + 1)), std::string(value.substr(tab1 + 1, tab2 - tab1 - 1))};
            if (std::string why = RuleProblem(rule); why.empty())
                settings.Rules.push_back(std::move(rule));
            else
                problem(lineNumber, "Rule: " + why);
        } else {
            problem(lineNumber, std::string(key) + ": unknown");
        }
    }
    return settings;
}

AgentSettings SettingsStore::Load() const
{
    auto text = ReadSmallFile(File, kSettingsLimit);
    if (!text)
        return {};
    std::vector<std::string> problems;
    AgentSettings settings = ParseAgentSettings(*text, &problems);
    for (const std::string& problem : problems)
        platform::ReportOnce(File.string() + ": " + problem + " (skipped)");
    return settings;
}

bool SettingsStore::Save(const AgentSettings& settings, std::string* error) const
{
    return ReplaceWhole(File, AgentSettingsText(settings), error);
}

}  // namespace agent
