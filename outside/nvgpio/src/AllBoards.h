// Every board this process can read at once. The entry points bind one board per process; the
// services that watch or set every card (the exporter, the boot apply, the per-user agent) open
// them all here, through the same backends.
#pragma once

#include "Backend.h"
#include "hw/CardBackend.h"
#include "hw/Choice.h"
#include "hw/Sysfs.h"

#include <memory>
#include <string>
#include <vector>

namespace nvgpio {

struct OpenedBoard {
    std::string Slot;     // PCI slot "0000:0b:00.0"; "sim" for the simulated board
    std::string Name;     // DRM name "card1"; "sim"
    std::string Driver;   // "amdgpu", "nvidia", ...; "sim"
    std::string Product;  // "AMD Radeon RX 6800"; "Simulated board"
    bool Simulated = false;
    std::unique_ptr<Backend> Board;
    // The same board seen as a real card (hwmon, device folder); null for the simulated one.
    hw::CardBackend* Card = nullptr;
};

// Sim: the simulated board alone. Hardware: every supported card, or only the one choice.Card
// names (slot or DRM name); none found is an empty list. Auto: as Hardware, but the simulated
// board when the machine has no supported card and none was named.
std::vector<OpenedBoard> OpenAllBoards(const hw::BackendChoice& choice, const hw::Sysfs& sysfs);

}  // namespace nvgpio
