// What the helper keeps between processes: the snapshot of a card it is changing (in /run, so
// a restore after the helper died finds it), the crash journal of a trial (in /var/lib, so a
// pair that hung the machine is known after the reboot) and the pairs that did.
#pragma once

#include "Amdgpu.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nvgpio::helper {

struct ClockPair {
    long Core = 0;
    long Memory = 0;
    bool operator==(const ClockPair&) const = default;
};

class Store {
public:
    Store(std::filesystem::path runFolder, std::filesystem::path stateFolder, std::string bootId);

    // An exclusive lock on one control of the card for this process, waited for at most `wait`;
    // -1 when it cannot be had in that time.
    int LockControl(const std::string& slot, Control control, std::chrono::milliseconds wait);

    // The control as it was before this helper changed it (<slot>.<control>.snapshot).
    bool SaveSnapshot(const std::string& slot, Control control, const CardState& state);
    std::optional<CardState> LoadSnapshot(const std::string& slot, Control control);
    void DropSnapshot(const std::string& slot, Control control);
    bool HasSnapshot(const std::string& slot, Control control) const;
    // A snapshot that cannot be put back is kept aside for a look, never in the way of a client.
    void SetSnapshotAside(const std::string& slot, Control control);
    // The controls that snapshots of dead helpers name.
    std::vector<std::pair<std::string, Control>> LeftSnapshots();
    // A whole-card snapshot of a helper from before the controls were kept apart (<slot>.snapshot).
    std::optional<CardState> LoadCardSnapshot(const std::string& slot);
    void DropCardSnapshot(const std::string& slot);
    std::vector<std::string> LeftCardSnapshots();

    bool WriteJournal(const std::string& slot, ClockPair pair);
    void DropJournal(const std::string& slot);
    // A journal left by an earlier boot: its pair is moved to the failed pairs and returned.
    std::optional<ClockPair> TakeCrashedPair(const std::string& slot);

    bool IsFailed(const std::string& slot, ClockPair pair);

    // The public record of this boot's clock trials on a card, for monitoring: in
    // <run folder>/<slot>.trials, readable by anyone. Started counts a trial and marks it in
    // force; Ended clears the mark; Failed (a trial the helper had to end, or one the machine
    // went down in) counts a failure and clears it.
    enum class TrialEvent { Started, Ended, Failed };
    void RecordTrial(const std::string& slot, TrialEvent event);
    bool JournalOpen(const std::string& slot);
    void ForgetFailed(const std::string& slot, ClockPair pair);

    // The same for a power limit (mW) or voltage offset (mV) on trial.
    bool WriteJournal(const std::string& slot, Control control, long value);
    void DropJournal(const std::string& slot, Control control);
    std::optional<long> TakeCrashedValue(const std::string& slot, Control control);
    bool IsFailed(const std::string& slot, Control control, long value);
    void ForgetFailed(const std::string& slot, Control control, long value);

private:
    std::filesystem::path SettingFile(const std::string& slot, Control control, const char* kind) const;
    std::filesystem::path SnapshotPath(const std::string& slot, Control control) const;

    std::filesystem::path RunFolder, StateFolder;
    std::string BootId;
};

// The strict PCI slot form "0000:0b:00.0" (lower-case hex).
bool IsSlot(const std::string& text);

}  // namespace nvgpio::helper
