/*
 * Picks default windowed and fullscreen device setups from the enumerator's records. Each picker
 * walks adapters, devices and format combinations in enumeration order and skips devices that fail
 * the HAL or REF requirement. It keeps the best candidate under its preference rule and stops at
 * the first ideal one. FillSetup then writes the chosen records, taking the first-listed depth
 * format, multisample type and vertex processing type. When no combination qualifies, the picker
 * returns false and leaves the settings unchanged.
 */
#include "SetupPicks.h"

namespace fur {

namespace {

bool SkipDevice(const DeviceRecord& device, bool requireHAL, bool requireREF)
{
    // If both flags are set, every device is skipped.
    return (requireHAL && device.DevType != D3DDEVTYPE_HAL) ||
           (requireREF && device.DevType != D3DDEVTYPE_REF);
}

void FillSetup(DeviceSetup& setup, AdapterRecord* adapter, DeviceRecord* device,
               FormatCombo* combo, const DisplayMode& mode, bool usesDepth, DWORD presentInterval)
{
    setup.AdapterInfo = adapter;
    setup.DeviceInfo = device;
    setup.ComboInfo = combo;
    setup.DisplayMode = mode;
    // Without a depth buffer the format is D3DFMT_UNKNOWN, and the quality always starts at 0.
    setup.DepthStencilFormat = usesDepth ? combo->DepthStencilFormatList.front() : D3DFMT_UNKNOWN;
    setup.MultisampleType = combo->MultiSampleTypeList.front();
    setup.MultisampleQuality = 0;
    setup.VertexProcessingType = combo->VertexProcessingTypeList.front();
    setup.PresentInterval = presentInterval;
}

}  // namespace

bool PickWindowedSetup(DeviceEnumerator& enumerator, DeviceSettings& settings, bool requireHAL,
                       bool requireREF)
{
    DisplayMode desktop;
    // Adapter 0's desktop mode is used for every adapter, so only windowed combinations whose
    // adapter format equals that desktop format qualify.
    enumerator.D3D->GetAdapterDisplayMode(0, &desktop);

    AdapterRecord* bestAdapter = nullptr;
    DeviceRecord* bestDevice = nullptr;
    FormatCombo* bestCombo = nullptr;
    for (auto& adapter : enumerator.AdapterRecordList) {
        for (auto& device : adapter->DeviceRecordList) {
            if (SkipDevice(*device, requireHAL, requireREF))
                continue;
            for (auto& combo : device->FormatComboList) {
                if (!combo->IsWindowed || combo->AdapterFormat != desktop.Format)
                    continue;
                bool hal = device->DevType == D3DDEVTYPE_HAL;
                bool matching = combo->BackBufferFormat == combo->AdapterFormat;
                // The first candidate is taken, and a HAL device replaces a non-HAL one. A HAL
                // combination whose back buffer matches its adapter format replaces any candidate
                // and ends the search. For example, a REF match is replaced by a later HAL
                // mismatch, which is in turn replaced by a HAL match.
                if (!bestCombo || (bestDevice->DevType != D3DDEVTYPE_HAL && hal) ||
                    (hal && matching)) {
                    bestAdapter = adapter.get();
                    bestDevice = device.get();
                    bestCombo = combo.get();
                    if (hal && matching)
                        goto found;
                }
            }
        }
    }
found:
    if (!bestCombo)
        return false;
    settings.IsWindowed = true;
    // The windowed setup takes the desktop mode itself, with the combination's first present
    // interval.
    FillSetup(settings.Windowed, bestAdapter, bestDevice, bestCombo, desktop,
              enumerator.AppUsesDepthBuffer, bestCombo->PresentIntervalList.front());
    return true;
}

bool PickFullscreenSetup(DeviceEnumerator& enumerator, DeviceSettings& settings, bool requireHAL,
                         bool requireREF)
{
    AdapterRecord* bestAdapter = nullptr;
    DeviceRecord* bestDevice = nullptr;
    FormatCombo* bestCombo = nullptr;
    DisplayMode target;
    for (auto& adapter : enumerator.AdapterRecordList) {
        DisplayMode desktop;
        // Fullscreen compares each combination with its own adapter's desktop mode, and target
        // keeps the desktop mode of the best candidate's adapter.
        enumerator.D3D->GetAdapterDisplayMode(adapter->AdapterOrdinal, &desktop);
        for (auto& device : adapter->DeviceRecordList) {
            if (SkipDevice(*device, requireHAL, requireREF))
                continue;
            for (auto& combo : device->FormatComboList) {
                if (combo->IsWindowed)
                    continue;
                bool hal = device->DevType == D3DDEVTYPE_HAL;
                bool onDesktopFormat = combo->AdapterFormat == desktop.Format;
                bool ideal = hal && onDesktopFormat &&
                             combo->BackBufferFormat == combo->AdapterFormat;
                // A candidate replaces the best one when there is none yet, when it is HAL over a
                // non-HAL best, when it is HAL on its desktop format while the best is not on its
                // own, or when it is ideal, which also ends the search.
                if (!bestCombo || (bestDevice->DevType != D3DDEVTYPE_HAL && hal) ||
                    (hal && onDesktopFormat && bestCombo->AdapterFormat != target.Format) ||
                    ideal) {
                    bestAdapter = adapter.get();
                    bestDevice = device.get();
                    bestCombo = combo.get();
                    target = desktop;
                    if (ideal)
                        goto found;
                }
            }
        }
    }
found:
    if (!bestCombo)
        return false;

    DisplayMode chosen;
    bool haveMode = false;
    // Among the modes in the chosen adapter format, an exact match of desktop size and rate ends
    // the loop. Before that, each mode with the desktop width replaces the choice, and the first
    // mode of the format is the fallback. Example: for a 1024x768 60 Hz desktop with modes
    // 800x600@60, 1024x768@75 and 1024x768@60, the choice moves 800x600, then @75, then @60.
    for (const DisplayMode& mode : bestAdapter->DisplayModeList) {
        if (mode.Format != bestCombo->AdapterFormat)
            continue;
        if (mode.Width == target.Width && mode.Height == target.Height &&
            mode.RefreshRate == target.RefreshRate) {
            chosen = mode;
            haveMode = true;
            break;
        }
        if (mode.Width == target.Width || !haveMode) {
            chosen = mode;
            haveMode = true;
        }
    }
    settings.IsWindowed = false;
    FillSetup(settings.Fullscreen, bestAdapter, bestDevice, bestCombo, chosen,
              enumerator.AppUsesDepthBuffer, D3DPRESENT_INTERVAL_DEFAULT);
    return true;
}

}  // namespace fur
