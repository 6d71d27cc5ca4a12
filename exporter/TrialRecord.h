// What the root helper publishes about its clock trials on a card: how many it ran since boot,
// how many it had to end itself (deadline passed, client gone, machine down during the trial),
// and whether one is in force. The helper writes /run/nvgpio/<slot>.trials, readable by anyone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace gravik::exporter {

struct TrialRecord {
    uint64_t Run = 0;
    uint64_t Failed = 0;
    bool InForce = false;
};

// No record in the helper's folder: no trial since boot (all zero). Nothing when the folder is
// not there (no helper) or the record cannot be read or is not the helper's form.
std::optional<TrialRecord> ReadTrialRecord(const std::filesystem::path& runFolder, const std::string& slot);
std::optional<TrialRecord> ParseTrialRecord(const std::string& text);

}  // namespace gravik::exporter
