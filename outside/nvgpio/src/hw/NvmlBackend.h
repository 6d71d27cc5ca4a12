// NVIDIA cards through NVML (libnvidia-ml.so.1, opened at run time). Without the library, or
// without permission, the card answers as a board without the feature.
#pragma once

#include "CardBackend.h"

#include <memory>

namespace nvgpio::hw {

std::unique_ptr<CardBackend> MakeNvmlBackend(const Sysfs& sysfs, const Card& card);

}  // namespace nvgpio::hw
