#include "BootApply.h"

#include "BootConfig.h"
#include "BootGuard.h"
#include "HelperLine.h"

#include <chrono>
#include <fstream>
#include <ostream>
#include <sstream>
#include <thread>

namespace bootapply {

namespace fs = std::filesystem;

namespace {

const char* const kUsage =
    "Usage: gravik-boot-apply [--shutdown | --enable]\n"
    "Applies /etc/gravik/boot.ini through nvgpio-helper (run by gravik-apply.service at boot).\n"
    "  --shutdown  notes that this boot ends in order (the unit's ExecStop)\n"
    "  --enable    lets the apply run again after the guard held it back\n";

const char* const kReenable =
    "gravik-boot-apply: once the settings in /etc/gravik/boot.ini are safe, re-enable the apply with "
    "'gravik-boot-apply --enable' as root\n";

// A trial lasts the configured time; the helper's deadline leaves room beyond it for the
// confirmation to arrive.
constexpr long kDeadlineMarginMs = 10000;

// The helper's list of the values that hung the card: "<core> <memory>" lines for clock pairs,
// one value a line for a power limit or an offset.
bool IsListed(const fs::path& failedFile, const std::string& value)
{
    std::ifstream in(failedFile);
    for (std::string line; std::getline(in, line);)
        if (line == value) return true;
    return false;
}

class CardApply {
public:
    CardApply(const BootSetup& setup, const BootConfig& config, const CardSettings& card, std::ostream& out,
              std::ostream& err)
        : Setup(setup), Config(config), Card(card), Out(out), Err(err)
    {
    }

    // False when anything was refused; what passed stays.
    bool Run()
    {
        if (Card.HasFan)
            Out << "gravik-boot-apply: card " << Card.Slot
                << ": Fan is left to the per-user agent (the helper gives a fan back when its client ends)\n";
        if (!Card.CoreMHz && !Card.PowerLimitMilliwatts && !Card.VoltageOffsetMillivolts) return true;
        std::string greeting;
        if (!Helper.Open(Setup.HelperSocket, Card.Slot, greeting)) return Refused("the helper", greeting);
        bool ok = true;
        if (Card.CoreMHz)
            ok = Setting("clocks", "", std::to_string(*Card.CoreMHz) + " " + std::to_string(*Card.MemoryMHz), "SET") && ok;
        if (Card.PowerLimitMilliwatts)
            ok = Setting("power limit", ".power", std::to_string(*Card.PowerLimitMilliwatts), "POWER") && ok;
        if (Card.VoltageOffsetMillivolts)
            ok = Setting("voltage offset", ".offset", std::to_string(*Card.VoltageOffsetMillivolts), "OFFSET") && ok;
        return ok;
    }

private:
    bool Refused(const std::string& what, const std::string& why)
    {
        Err << "gravik-boot-apply: card " << Card.Slot << ": " << what << " not applied: " << why << "\n";
        return false;
    }

    // A value the helper's journal marks as one that hung the card is never tried at boot.
    bool Setting(const std::string& what, const std::string& control, const std::string& value, const std::string& command)
    {
        if (IsListed(Setup.HelperStateFolder / (Card.Slot + control + ".failed"), value))
            return Refused(what, "the helper's journal marks " + value + " as a setting that hung the card");
        return Trial(what, command + " " + value);
    }

    // "<command> TRIAL <ms>", the trial's time, then CONFIRM: kept only when the card came
    // through its trial.
    bool Trial(const std::string& what, const std::string& command)
    {
        const long deadline = Config.TrialSeconds * 1000L + kDeadlineMarginMs;
        std::string answer = Helper.Ask(command + " TRIAL " + std::to_string(deadline));
        if (answer != "OK") return Refused(what, answer);
        std::this_thread::sleep_for(std::chrono::seconds(Config.TrialSeconds));
        answer = Helper.Ask("CONFIRM");
        if (answer != "OK") return Refused(what, answer);
        Out << "gravik-boot-apply: card " << Card.Slot << ": " << what << " kept after a " << Config.TrialSeconds
            << " s trial\n";
        return true;
    }

    const BootSetup& Setup;
    const BootConfig& Config;
    const CardSettings& Card;
    std::ostream& Out;
    std::ostream& Err;
    HelperLine Helper;
};

int Apply(const BootSetup& setup, const GuardFiles& guard, std::ostream& out, std::ostream& err)
{
    std::ifstream file(setup.ConfigFile);
    if (!file) {
        out << "gravik-boot-apply: " << setup.ConfigFile.string() << " is not there: nothing to apply\n";
        return 0;
    }
    std::ostringstream text;
    text << file.rdbuf();
    const ConfigParse parsed = ParseBootConfig(text.str());
    if (!parsed.Config) {
        err << "gravik-boot-apply: " << setup.ConfigFile.string() << ": " << parsed.Error << "; nothing applied\n";
        return 1;
    }
    const GuardVerdict verdict = CheckGuard(guard);
    if (verdict.Held) {
        if (!verdict.Latched && !LatchHold(guard, verdict.Reason))
            err << "gravik-boot-apply: the hold cannot be recorded in " << guard.StateFolder.string() << "\n";
        out << "gravik-boot-apply: skipped: " << verdict.Reason << "\n" << kReenable;
        return 0;
    }
    // Noted before the first setting: a hang during it must hold the next boot back too.
    if (!MarkApplied(guard)) {
        err << "gravik-boot-apply: " << guard.StateFolder.string()
            << " cannot be written, and without its record nothing is applied\n";
        return 1;
    }
    bool ok = true;
    for (const CardSettings& card : parsed.Config->Cards) ok = CardApply(setup, *parsed.Config, card, out, err).Run() && ok;
    return ok ? 0 : 1;
}

int Enable(const BootSetup& setup, const GuardFiles& guard, std::ostream& out, std::ostream& err)
{
    // The helper turns a journal of an earlier boot into a failed pair at its first connection
    // to the card, and never keeps that pair again.
    for (const std::string& slot : CrashedTrialSlots(guard)) {
        HelperLine helper;
        std::string greeting;
        if (!helper.Open(setup.HelperSocket, slot, greeting)) {
            err << "gravik-boot-apply: card " << slot << ": the helper's journal cannot be closed: " << greeting << "\n";
            return 1;
        }
    }
    if (!ReleaseHold(guard)) {
        err << "gravik-boot-apply: " << guard.StateFolder.string() << " cannot be written\n";
        return 1;
    }
    out << "gravik-boot-apply: the boot apply runs again at the next boot\n";
    return 0;
}

}  // namespace

int RunBootApply(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool testOptions)
{
    BootSetup setup;
    std::string action = "apply";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (option == "--help") {
            out << kUsage;
            return 0;
        } else if ((option == "--shutdown" || option == "--enable") && action == "apply") action = option;
        else if (testOptions && hasValue && option == "--config") setup.ConfigFile = arguments[++i];
        else if (testOptions && hasValue && option == "--state-folder") setup.StateFolder = arguments[++i];
        else if (testOptions && hasValue && option == "--helper-state-folder") setup.HelperStateFolder = arguments[++i];
        else if (testOptions && hasValue && option == "--helper-socket") setup.HelperSocket = arguments[++i];
        else if (testOptions && hasValue && option == "--boot-id-file") setup.BootIdFile = arguments[++i];
        else {
            err << "gravik-boot-apply: unknown option '" << option << "'\n" << kUsage;
            return 2;
        }
    }
    const GuardFiles guard{setup.StateFolder, setup.HelperStateFolder, ReadBootId(setup.BootIdFile)};
    if (guard.BootId.empty()) {
        err << "gravik-boot-apply: this boot's id cannot be read from " << setup.BootIdFile.string() << "\n";
        return 1;
    }
    if (action == "--shutdown") return MarkCleanEnd(guard) ? 0 : 1;
    if (action == "--enable") return Enable(setup, guard, out, err);
    return Apply(setup, guard, out, err);
}

}  // namespace bootapply
