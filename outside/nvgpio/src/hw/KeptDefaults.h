// A card's clock table as it stood at the first read since boot, kept in the user's runtime
// folder: later reads (after a change by this suite or another tool) still know the defaults.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace nvgpio::hw {

struct ClockDefaults {
    int64_t CoreTopMHz = 0, CoreLowMHz = 0, MemoryTopMHz = 0, MemoryLowMHz = 0;
    bool operator==(const ClockDefaults&) const = default;
};

// $XDG_RUNTIME_DIR/nvgpio/defaults-<slot>.ini; empty without a usable runtime folder.
std::string KeptDefaultsPath(const std::string& slot);

// The kept defaults when the file was written in this boot for this very card (`card`: its slot
// and ids, so another card seen at the slot, a replayed recording or a card swapped in, has its
// own) and `fits` the card's own range; otherwise `now` is kept and returned. Without a runtime
// folder `now` is returned (and that is said once).
ClockDefaults KeepDefaults(const std::string& slot, const std::string& card, const ClockDefaults& now,
                           const std::function<bool(const ClockDefaults&)>& fits);

std::string CurrentBootId();

}  // namespace nvgpio::hw
