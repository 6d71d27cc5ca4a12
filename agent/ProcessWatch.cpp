#include "ProcessWatch.h"

#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace agent {

namespace {

// Reads after a process is first seen, to catch the program it replaces itself with.
constexpr int kReadsPerProcess = 3;
// The clock utilities' command lines are short; a longer one is cut.
constexpr std::size_t kCommandLineLimit = 4096;
constexpr std::size_t kEnvironmentLimit = 64 * 1024;

std::string ReadAt(int folder, const std::string& name, std::size_t limit)
{
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text(limit, '\0');
    std::size_t used = 0;
    ssize_t n = 0;
    while (used < limit && (n = ::read(fd, text.data() + used, limit - used)) > 0)
        used += static_cast<std::size_t>(n);
    ::close(fd);
    text.resize(used);
    return text;
}

bool IsPid(const char* name)
{
    if (*name == '\0')
        return false;
    for (const char* c = name; *c; ++c)
        if (!std::isdigit(static_cast<unsigned char>(*c)))
            return false;
    return true;
}

}  // namespace

void ProcessWatch::Read(int procFolder, const char* pidName, Entry& entry, bool commandLine) const
{
    const std::string base(pidName);
    char target[4096];
    const ssize_t length = ::readlinkat(procFolder, (base + "/exe").c_str(), target, sizeof target - 1);
    std::string executable = length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
    if (constexpr std::string_view deleted = " (deleted)"; executable.ends_with(deleted))
        executable.resize(executable.size() - deleted.size());
    entry.Identity.Executable = executable.substr(executable.rfind('/') + 1);
    std::string command = ReadAt(procFolder, base + "/comm", 64);
    if (!command.empty() && command.back() == '\n')
        command.pop_back();
    entry.Identity.Command = command;
    const bool clockUtility = entry.Identity.Executable == "Gravik" || entry.Identity.Executable == "Volbrin";
    if (commandLine || clockUtility) {
        std::string line = ReadAt(procFolder, base + "/cmdline", kCommandLineLimit);
        while (!line.empty() && line.back() == '\0')
            line.pop_back();
        for (char& c : line)
            if (c == '\0')
                c = ' ';
        entry.Identity.CommandLine = line;
    }
    if (clockUtility) {
        const std::string environment = ReadAt(procFolder, base + "/environ", kEnvironmentLimit);
        constexpr std::string_view name = "DBUS_SESSION_BUS_ADDRESS=";
        for (std::size_t at = 0; at < environment.size();) {
            const std::size_t end = std::min(environment.find('\0', at), environment.size());
            const std::string_view variable(environment.data() + at, end - at);
            if (variable.starts_with(name))
                entry.Identity.SessionBus = BusAddressKey(variable.substr(name.size()));
            at = end + 1;
        }
    }
    ++entry.Reads;
}

void ProcessWatch::Scan(bool commandLines)
{
    DIR* folder = ::opendir(Root.c_str());
    if (!folder)
        return;
    const int fd = ::dirfd(folder);
    Changed_ = false;
    for (auto& [pid, entry] : Entries)
        entry.Present = false;
    while (const dirent* item = ::readdir(folder)) {
        if (!IsPid(item->d_name))
            continue;
        const pid_t pid = static_cast<pid_t>(std::atol(item->d_name));
        auto known = Entries.find(pid);
        if (known != Entries.end() && known->second.Reads >= kReadsPerProcess) {
            known->second.Present = true;
            continue;
        }
        if (known == Entries.end()) {
            struct stat status {};
            if (::fstatat(fd, item->d_name, &status, 0) != 0)
                continue;
            known = Entries.emplace(pid, Entry{}).first;
            // Another user's process is remembered unread, so it costs nothing at later scans.
            if (status.st_uid != User) {
                known->second.Reads = kReadsPerProcess;
                known->second.Present = true;
                continue;
            }
        }
        known->second.Present = true;
        Read(fd, item->d_name, known->second, commandLines);
        Changed_ = true;
    }
    ::closedir(folder);
    if (std::erase_if(Entries, [](const auto& item) { return !item.second.Present; }) > 0)
        Changed_ = true;
}

const Rule* ProcessWatch::FirstMatch(const std::vector<Rule>& rules) const
{
    for (const Rule& rule : rules) {
        if (rule.Kind == RuleKind::GameMode)
            continue;
        for (const auto& [pid, entry] : Entries)
            if (Matches(rule, entry.Identity))
                return &rule;
    }
    return nullptr;
}

bool ProcessWatch::Runs(const std::string& executable, const std::string& busKey,
                        const std::string& unlessArgument) const
{
    for (const auto& [pid, entry] : Entries) {
        if (entry.Identity.Executable != executable || entry.Identity.SessionBus != busKey)
            continue;
        if (unlessArgument.empty() || (" " + entry.Identity.CommandLine + " ").find(" " + unlessArgument + " ") ==
                                          std::string::npos)
            return true;
    }
    return false;
}

}  // namespace agent
