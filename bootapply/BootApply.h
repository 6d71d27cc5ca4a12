// gravik-boot-apply: run as root by gravik-apply.service once per boot. It applies
// /etc/gravik/boot.ini through the root helper, each clock pair, power limit and voltage offset
// as a trial first and then kept, unless the guard holds it back (BootGuard.h).
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace bootapply {

struct BootSetup {
    std::filesystem::path ConfigFile = "/etc/gravik/boot.ini";
    std::filesystem::path StateFolder = "/var/lib/gravik";
    std::filesystem::path HelperStateFolder = "/var/lib/nvgpio";
    std::filesystem::path HelperSocket = "/run/nvgpio/helper.sock";
    std::filesystem::path BootIdFile = "/proc/sys/kernel/random/boot_id";
};

// The whole program. Options that move its files exist only with `testOptions`, which the
// installed program never sets. The exit code: 0 applied, nothing to apply or held back by the
// guard; 1 a setting was refused or the file is wrong; 2 bad arguments.
int RunBootApply(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool testOptions);

}  // namespace bootapply
