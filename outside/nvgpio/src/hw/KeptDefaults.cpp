#include "KeptDefaults.h"

#include "FileIo.h"
#include "Ini.h"
#include "Sysfs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nvgpio::hw {

namespace {

constexpr const char* kSection = "Defaults";

// Only what a PCI slot name holds reaches the file name.
std::string SafeName(const std::string& slot)
{
    std::string name;
    for (char c : slot) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':' ||
                  c == '.' || c == '-';
        name += ok ? c : '_';
    }
    return name.empty() ? "card" : name;
}

std::string RuntimeFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') return {};
    return std::string(runtime) + "/nvgpio";
}

bool ReadKept(const std::string& path, const std::string& bootId, const std::string& card, ClockDefaults& kept)
{
    auto text = board::ReadRegularFile(path);
    if (!text) return false;
    auto ini = board::Ini::Parse(*text);
    if (ini.Get(kSection, "BootId").value_or("") != bootId) return false;
    if (ini.Get(kSection, "Card").value_or("") != card) return false;
    for (auto [key, field] : {std::pair{"CoreTopMHz", &kept.CoreTopMHz}, {"CoreLowMHz", &kept.CoreLowMHz},
                              {"MemoryTopMHz", &kept.MemoryTopMHz}, {"MemoryLowMHz", &kept.MemoryLowMHz}}) {
        auto value = board::ParseInt(ini.Get(kSection, key).value_or(""));
        if (!value || *value < 0 || *value > 1000000) return false;
        *field = *value;
    }
    return true;
}

// Written whole to a temporary file and renamed, so a reader never sees half a file.
bool WriteKept(const std::string& folder, const std::string& path, const std::string& bootId,
               const std::string& card, const ClockDefaults& now)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    board::Ini ini;
    ini.Set(kSection, "BootId", bootId);
    ini.Set(kSection, "Card", card);
    ini.Set(kSection, "CoreTopMHz", std::to_string(now.CoreTopMHz));
    ini.Set(kSection, "CoreLowMHz", std::to_string(now.CoreLowMHz));
    ini.Set(kSection, "MemoryTopMHz", std::to_string(now.MemoryTopMHz));
    ini.Set(kSection, "MemoryLowMHz", std::to_string(now.MemoryLowMHz));
    std::string temporary = path + ".tmp" + std::to_string(::getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool written = board::WriteAll(fd, ini.Format());
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string CurrentBootId()
{
    return Sysfs("/").Line("proc/sys/kernel/random/boot_id").value_or("unknown");
}

std::string KeptDefaultsPath(const std::string& slot)
{
    std::string folder = RuntimeFolder();
    return folder.empty() ? folder : folder + "/defaults-" + SafeName(slot) + ".ini";
}

ClockDefaults KeepDefaults(const std::string& slot, const std::string& card, const ClockDefaults& now,
                           const std::function<bool(const ClockDefaults&)>& fits)
{
    std::string path = KeptDefaultsPath(slot);
    if (path.empty()) {
        board::SayOnce("nvgpio: XDG_RUNTIME_DIR is not set; the card's clocks as read now count as its defaults");
        return now;
    }
    const std::string bootId = CurrentBootId();
    ClockDefaults kept;
    if (ReadKept(path, bootId, card, kept) && fits(kept)) return kept;
    if (!WriteKept(RuntimeFolder(), path, bootId, card, now))
        board::SayOnce("nvgpio: cannot keep the card's default clocks in " + path);
    return now;
}

}  // namespace nvgpio::hw
