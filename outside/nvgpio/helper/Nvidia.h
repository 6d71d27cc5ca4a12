// One NVIDIA card through the driver's NVML library: clock offsets and fan, each value checked
// against the ranges the driver reports before anything is written.
#pragma once

#include "Amdgpu.h"

#include <memory>
#include <string>

namespace nvgpio::helper {

// The driver's library by its versioned name, found by the system's loader.
inline constexpr const char* NvmlLibrary = "libnvidia-ml.so.1";

// The card in `slot`, or an answer why it cannot be reached (no driver library, no such card).
std::unique_ptr<CardDevice> OpenNvidiaCard(const std::string& library, const std::string& slot, Answer& why);

}  // namespace nvgpio::helper
