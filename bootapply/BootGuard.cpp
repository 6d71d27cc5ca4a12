#include "BootGuard.h"

#include "BootConfig.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace bootapply {

namespace fs = std::filesystem;

namespace {

const char* const kStateFile = "boot-apply.state";
const char* const kHeldFile = "boot-apply.held";

std::optional<std::string> ReadText(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 65536) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    if (n < 0) return std::nullopt;
    return text;
}

bool WriteWhole(const fs::path& path, const std::string& text)
{
    const fs::path temporary = path.string() + ".new";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0644) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

// "key=value" lines.
std::string Value(const std::string& text, const std::string& key)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    return {};
}

bool WriteState(const GuardFiles& files, const char* state)
{
    return WriteWhole(files.StateFolder / kStateFile, "boot=" + files.BootId + "\nstate=" + state + "\n");
}

}  // namespace

std::string ReadBootId(const fs::path& file)
{
    std::string text = ReadText(file).value_or("");
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::vector<std::string> CrashedTrialSlots(const GuardFiles& files)
{
    std::vector<std::string> slots;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(files.HelperStateFolder, error)) {
        // <slot>.journal for a clock pair, <slot>.power.journal and <slot>.offset.journal
        std::string name = entry.path().filename().string();
        if (!name.ends_with(".journal")) continue;
        name.resize(name.size() - 8);
        for (const char* control : {".power", ".offset"})
            if (name.ends_with(control)) name.resize(name.size() - std::char_traits<char>::length(control));
        if (!IsPciSlot(name)) continue;
        const auto text = ReadText(entry.path());
        if (text && Value(*text, "boot") != files.BootId &&
            std::find(slots.begin(), slots.end(), name) == slots.end())
            slots.push_back(name);
    }
    return slots;
}

GuardVerdict CheckGuard(const GuardFiles& files)
{
    GuardVerdict verdict;
    if (auto held = ReadText(files.StateFolder / kHeldFile)) {
        verdict.Held = verdict.Latched = true;
        verdict.Reason = *held;
        while (!verdict.Reason.empty() && verdict.Reason.back() == '\n') verdict.Reason.pop_back();
        return verdict;
    }
    const std::string state = ReadText(files.StateFolder / kStateFile).value_or("");
    const std::string boot = Value(state, "boot");
    if (Value(state, "state") == "open" && boot != files.BootId) {
        verdict.Held = true;
        verdict.Reason = "the settings applied at boot " + boot + " were in force when it ended without a clean shutdown";
        return verdict;
    }
    std::error_code error;
    fs::directory_iterator probe(files.HelperStateFolder, error);
    if (error && error != std::errc::no_such_file_or_directory) verdict.HelperJournalUnread = true;
    for (const std::string& slot : CrashedTrialSlots(files)) {
        verdict.Held = true;
        verdict.Reason = "a trial on card " + slot +
                         " was in force when an earlier boot ended without a clean shutdown (the helper's journal)";
        break;
    }
    return verdict;
}

bool LatchHold(const GuardFiles& files, const std::string& reason)
{
    return WriteWhole(files.StateFolder / kHeldFile, reason + "\n");
}

bool MarkApplied(const GuardFiles& files) { return WriteState(files, "open"); }

bool MarkCleanEnd(const GuardFiles& files)
{
    const std::string state = ReadText(files.StateFolder / kStateFile).value_or("");
    if (Value(state, "boot") != files.BootId || Value(state, "state") != "open") return true;
    return WriteState(files, "clean");
}

bool ReleaseHold(const GuardFiles& files)
{
    if (::unlink((files.StateFolder / kHeldFile).c_str()) != 0 && errno != ENOENT) return false;
    return WriteState(files, "clean");
}

}  // namespace bootapply
