#include "BootCommand.h"

#include "BootConfig.h"
#include "BootGuard.h"

#include <fstream>
#include <ostream>
#include <sstream>

namespace gravikctl {

int Boot(const std::vector<std::string>& args, const CtlContext& context)
{
    std::string config = "/etc/gravik/boot.ini";
    bootapply::GuardFiles guard;
    if (args.size() < 2 || args[1] != "show") {
        context.Err << "gravik-ctl: boot takes 'show' (see gravik-ctl --help)\n";
        return kExitUsage;
    }
    for (std::size_t i = 2; i < args.size(); i += 2) {
        if (i + 1 >= args.size() || (args[i] != "--config" && args[i] != "--state-folder")) {
            context.Err << "gravik-ctl: boot show takes only --config FILE and --state-folder DIR (see gravik-ctl --help)\n";
            return kExitUsage;
        }
        if (args[i] == "--config") config = args[i + 1];
        else guard.StateFolder = args[i + 1];
    }
    guard.BootId = bootapply::ReadBootId("/proc/sys/kernel/random/boot_id");

    std::ifstream file(config);
    if (!file) {
        context.Out << "No " << config << ": nothing is applied at boot.\n";
        return kExitOk;
    }
    std::ostringstream text;
    text << file.rdbuf();
    const auto parsed = bootapply::ParseBootConfig(text.str());
    if (!parsed.Config) {
        context.Err << "gravik-ctl: " << config << ": " << parsed.Error << "; gravik-apply would apply nothing\n";
        return kExitFile;
    }
    context.Out << "At boot, gravik-apply.service applies " << config << " through nvgpio-helper,\n"
                << "each setting as a " << parsed.Config->TrialSeconds << " s trial, then kept:\n";
    for (const auto& card : parsed.Config->Cards)
        context.Out << "  card " << card.Slot << ": " << bootapply::DescribeCard(card)
                    << (card.HasFan ? " (its Fan is left to the per-user agent)" : "") << "\n";
    if (parsed.Config->Cards.empty()) context.Out << "  no card\n";

    const bootapply::GuardVerdict verdict = bootapply::CheckGuard(guard);
    if (verdict.Held) {
        context.Out << "Guard: holds the apply back: " << verdict.Reason << ".\n"
                    << "  Once the settings are safe, re-enable it with 'gravik-boot-apply --enable' as root.\n";
    } else {
        context.Out << "Guard: clear, the apply runs at the next boot.\n";
        if (verdict.HelperJournalUnread)
            context.Out << "  (the helper's crash journal in " << guard.HelperStateFolder.string()
                        << " is root's: run as root to include it)\n";
    }
    return kExitOk;
}

}  // namespace gravikctl
