// The graphics cards the kernel lists under /sys/class/drm, and which of them the library can read.
#pragma once

#include "Sysfs.h"

#include <optional>
#include <string>
#include <vector>

namespace nvgpio::hw {

struct Card {
    std::string Name;       // DRM name: "card1"
    std::string Slot;       // PCI slot: "0000:0b:00.0"
    std::string Driver;     // "amdgpu", "nvidia", "nouveau", "i915", "xe", ...
    std::string DeviceDir;  // "sys/class/drm/card1/device", relative to the root
    std::string HwmonDir;   // "sys/class/drm/card1/device/hwmon/hwmon3", empty when there is none
    int64_t Vendor = 0, Device = 0, SubVendor = 0, SubDevice = 0;
    std::string Product;    // "AMD Radeon RX 6800"

    // "AMD Radeon RX 6800 (card1, amdgpu)"
    std::string Describe() const;
    // "0000:0b:00.0 1002:73bf:1002:0e3a": the slot and what sits in it, so a card swapped into
    // the same slot is another card.
    std::string Key() const;
};

bool IsSupportedDriver(const std::string& driver);
// Drivers whose clocks this suite can change (the others are read only).
bool IsTunableDriver(const std::string& driver);

// Every card in DRM order (card0, card1, ..., card10); connectors and render nodes are left out.
std::vector<Card> FindCards(const Sysfs& sysfs);

// The card a selector names (PCI slot or DRM name), or the first supported card when the
// selector is empty (amdgpu and nvidia before the read-only drivers). Nothing when no card fits.
std::optional<Card> PickCard(const std::vector<Card>& cards, const std::string& selector);

}  // namespace nvgpio::hw
