// The choice of the initial windowed and fullscreen setups from the enumerated records.
#pragma once

#include "fur/DeviceEnumerator.h"

namespace fur {

// Each writes its half of `settings` and IsWindowed on success; false when nothing fits.
bool PickWindowedSetup(DeviceEnumerator& enumerator, DeviceSettings& settings, bool requireHAL,
                       bool requireREF);
bool PickFullscreenSetup(DeviceEnumerator& enumerator, DeviceSettings& settings, bool requireHAL,
                         bool requireREF);

}  // namespace fur
