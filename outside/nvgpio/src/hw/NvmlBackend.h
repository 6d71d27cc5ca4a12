// NVIDIA cards through NVML (libnvidia-ml.so.1, opened at run time with our own declarations).
// Without the library, or without permission, the card answers as a board without the feature.
#pragma once

#include "CardBackend.h"

#include <memory>

namespace nvgpio::hw {

// The driver's library by its versioned name, found by the system's loader; no path of ours.
inline constexpr const char* kNvmlLibrary = "libnvidia-ml.so.1";

std::unique_ptr<CardBackend> MakeNvmlBackend(const Sysfs& sysfs, const Card& card,
                                             const char* library = kNvmlLibrary);

}  // namespace nvgpio::hw
