// The guard that keeps the boot apply from looping a machine through the same crash: a setting
// applied at boot, or a clock trial of the root helper, that was in force when a boot ended
// without a clean shutdown holds every later boot apply back until root re-enables it.
//
// Its record, in the boot apply's state folder (/var/lib/gravik, readable by anyone):
//   boot-apply.state   boot=<boot id>, state=open (settings applied in that boot) or clean
//                      (that boot was shut down in order after them)
//   boot-apply.held    why the apply is held back, once the guard has tripped
// and the helper's crash journal of a trial, <helper state folder>/<slot>.journal.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace bootapply {

struct GuardFiles {
    std::filesystem::path StateFolder = "/var/lib/gravik";
    std::filesystem::path HelperStateFolder = "/var/lib/nvgpio";
    std::string BootId;  // this boot's
};

struct GuardVerdict {
    bool Held = false;
    bool Latched = false;              // held by an earlier decision (boot-apply.held)
    std::string Reason;                // why it holds
    bool HelperJournalUnread = false;  // the helper's folder could not be read (only root can)
};

GuardVerdict CheckGuard(const GuardFiles& files);

// Each is written whole (temporary file, rename) and readable by anyone. False when it could not be.
bool LatchHold(const GuardFiles& files, const std::string& reason);
bool MarkApplied(const GuardFiles& files);   // before the first setting of this boot
bool MarkCleanEnd(const GuardFiles& files);  // at an orderly shutdown, when this boot applied settings
// Drops the hold and the record of the earlier boot (the helper's journals of earlier boots are
// the helper's to close: the enable greets it for each such card).
bool ReleaseHold(const GuardFiles& files);

// The slots whose helper journal is from an earlier boot.
std::vector<std::string> CrashedTrialSlots(const GuardFiles& files);

std::string ReadBootId(const std::filesystem::path& file);

}  // namespace bootapply
