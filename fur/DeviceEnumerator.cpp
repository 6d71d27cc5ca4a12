#include "DeviceEnumerator.h"

#include <algorithm>
#include <new>
#include <tuple>

namespace fur {

DWORD BehaviorFlagsFromVertexProcessing(VertexProcessingType type)
{
    switch (type) {
    case SOFTWARE_VP:
        return D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    case MIXED_VP:
        return D3DCREATE_MIXED_VERTEXPROCESSING;
    case HARDWARE_VP:
        return D3DCREATE_HARDWARE_VERTEXPROCESSING;
    case PURE_HARDWARE_VP:
        return D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE;
    }
    return 0;
}

UINT ColorChannelBits(Format format)
{
    switch (format) {
    case D3DFMT_R8G8B8: case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8:
        return 8;
    case D3DFMT_R5G6B5: case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5:
        return 5;
    case D3DFMT_A4R4G4B4: case D3DFMT_X4R4G4B4:
        return 4;
    case D3DFMT_R3G3B2: case D3DFMT_A8R3G3B2:
        return 2;
    case D3DFMT_A2B10G10R10: case D3DFMT_A2R10G10B10:
        return 10;
    default:
        return 0;
    }
}

UINT AlphaChannelBits(Format format)
{
    switch (format) {
    case D3DFMT_A8R8G8B8: case D3DFMT_A8R3G3B2:
        return 8;
    case D3DFMT_A1R5G5B5:
        return 1;
    case D3DFMT_A4R4G4B4:
        return 4;
    case D3DFMT_A2B10G10R10: case D3DFMT_A2R10G10B10:
        return 2;
    default:
        return 0;
    }
}

UINT DepthBits(Format format)
{
    switch (format) {
    case D3DFMT_D32:
        return 32;
    case D3DFMT_D15S1:
        return 15;
    case D3DFMT_D24S8: case D3DFMT_D24X8: case D3DFMT_D24X4S4:
        return 24;
    case D3DFMT_D16:
        return 16;
    default:
        return 0;
    }
}

UINT StencilBits(Format format)
{
    switch (format) {
    case D3DFMT_D15S1:
        return 1;
    case D3DFMT_D24S8:
        return 8;
    case D3DFMT_D24X4S4:
        return 4;
    default:
        return 0;
    }
}

HRESULT DeviceEnumerator::Enumerate()
{
    if (!D3D)
        return E_FAIL;
    try {
        AdapterRecordList.clear();
        AllowedAdapterFormatList = {D3DFMT_X8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5,
                                    D3DFMT_A2R10G10B10};
        UINT count = D3D->GetAdapterCount();
        for (UINT ordinal = 0; ordinal < count; ++ordinal) {
            HRESULT hr = EnumerateAdapter(ordinal);
            if (FAILED(hr))
                return hr;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT DeviceEnumerator::EnumerateAdapter(UINT ordinal)
{
    auto adapter = std::make_unique<AdapterRecord>();
    adapter->AdapterOrdinal = ordinal;
    D3D->GetAdapterIdentifier(ordinal, 0, &adapter->AdapterIdentifier);

    std::vector<Format> adapterFormats;
    for (Format allowed : AllowedAdapterFormatList) {
        UINT modeCount = D3D->GetAdapterModeCount(ordinal, allowed);
        for (UINT index = 0; index < modeCount; ++index) {
            DisplayMode mode;
            if (FAILED(D3D->EnumAdapterModes(ordinal, allowed, index, &mode)))
                continue;
            if (mode.Width < AppMinFullscreenWidth || mode.Height < AppMinFullscreenHeight ||
                ColorChannelBits(mode.Format) < AppMinColorChannelBits)
                continue;
            adapter->DisplayModeList.push_back(mode);
            if (std::ranges::find(adapterFormats, mode.Format) == adapterFormats.end())
                adapterFormats.push_back(mode.Format);
        }
    }
    std::ranges::sort(adapter->DisplayModeList, {}, [](const DisplayMode& mode) {
        return std::tuple(mode.Width, mode.Height, static_cast<UINT>(mode.Format),
                          mode.RefreshRate);
    });

    HRESULT hr = EnumerateDevices(*adapter, adapterFormats);
    if (FAILED(hr))
        return hr;
    if (!adapter->DeviceRecordList.empty())
        AdapterRecordList.push_back(std::move(adapter));
    return S_OK;
}

HRESULT DeviceEnumerator::EnumerateDevices(AdapterRecord& adapter,
                                           const std::vector<Format>& adapterFormats)
{
    for (DeviceType type : {D3DDEVTYPE_HAL, D3DDEVTYPE_SW, D3DDEVTYPE_REF}) {
        auto device = std::make_unique<DeviceRecord>();
        device->AdapterOrdinal = adapter.AdapterOrdinal;
        device->DevType = type;
        if (FAILED(D3D->GetDeviceCaps(adapter.AdapterOrdinal, type, &device->Caps)))
            continue;
        HRESULT hr = EnumerateFormatCombos(*device, adapterFormats);
        if (FAILED(hr))
            return hr;
        if (!device->FormatComboList.empty())
            adapter.DeviceRecordList.push_back(std::move(device));
    }
    return S_OK;
}

HRESULT DeviceEnumerator::EnumerateFormatCombos(DeviceRecord& device,
                                                const std::vector<Format>& adapterFormats)
{
    static constexpr Format backBufferFormats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8,
                                                   D3DFMT_A2R10G10B10, D3DFMT_R5G6B5,
                                                   D3DFMT_A1R5G5B5, D3DFMT_X1R5G5B5};
    for (Format adapterFormat : adapterFormats) {
        for (Format backBufferFormat : backBufferFormats) {
            if (AlphaChannelBits(backBufferFormat) < AppMinAlphaChannelBits)
                continue;
            for (bool windowed : {false, true}) {
                if ((!windowed && AppRequiresWindowed) || (windowed && AppRequiresFullscreen))
                    continue;
                if (FAILED(D3D->CheckDeviceType(device.AdapterOrdinal, device.DevType,
                                                adapterFormat, backBufferFormat, windowed)))
                    continue;
                auto combo = std::make_unique<FormatCombo>();
                combo->AdapterOrdinal = device.AdapterOrdinal;
                combo->DevType = device.DevType;
                combo->AdapterFormat = adapterFormat;
                combo->BackBufferFormat = backBufferFormat;
                combo->IsWindowed = windowed;
                if (BuildComboLists(*combo, device.Caps))
                    device.FormatComboList.push_back(std::move(combo));
            }
        }
    }
    return S_OK;
}

// Builds the combo's lists in order; false when a required list comes out empty.
bool DeviceEnumerator::BuildComboLists(FormatCombo& combo, const Caps& caps)
{
    if (AppUsesDepthBuffer) {
        BuildDepthStencilFormatList(combo);
        if (combo.DepthStencilFormatList.empty())
            return false;
    }
    BuildMultiSampleTypeList(combo);
    if (combo.MultiSampleTypeList.empty())
        return false;
    BuildDSMSConflictList(combo);
    BuildVertexProcessingTypeList(combo, caps);
    if (combo.VertexProcessingTypeList.empty())
        return false;
    BuildPresentIntervalList(combo, caps);
    return true;
}

void DeviceEnumerator::BuildDepthStencilFormatList(FormatCombo& combo)
{
    static constexpr Format candidates[] = {D3DFMT_D16,   D3DFMT_D15S1,   D3DFMT_D24X8,
                                            D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D32};
    for (Format format : candidates) {
        if (DepthBits(format) < AppMinDepthBits || StencilBits(format) < AppMinStencilBits)
            continue;
        if (SUCCEEDED(D3D->CheckDeviceFormat(combo.AdapterOrdinal, combo.DevType,
                                             combo.AdapterFormat, D3DUSAGE_DEPTHSTENCIL,
                                             D3DRTYPE_SURFACE, format)) &&
            SUCCEEDED(D3D->CheckDepthStencilMatch(combo.AdapterOrdinal, combo.DevType,
                                                  combo.AdapterFormat, combo.BackBufferFormat,
                                                  format)))
            combo.DepthStencilFormatList.push_back(format);
    }
}

void DeviceEnumerator::BuildMultiSampleTypeList(FormatCombo& combo)
{
    for (UINT type = D3DMULTISAMPLE_NONE; type <= D3DMULTISAMPLE_16_SAMPLES; ++type) {
        DWORD quality = 0;
        if (SUCCEEDED(D3D->CheckDeviceMultiSampleType(combo.AdapterOrdinal, combo.DevType,
                                                      combo.BackBufferFormat, combo.IsWindowed,
                                                      MultisampleType(type), &quality))) {
            combo.MultiSampleTypeList.push_back(MultisampleType(type));
            combo.MultiSampleQualityList.push_back(quality);
        }
    }
}

void DeviceEnumerator::BuildDSMSConflictList(FormatCombo& combo)
{
    for (Format depth : combo.DepthStencilFormatList) {
        for (MultisampleType type : combo.MultiSampleTypeList) {
            if (FAILED(D3D->CheckDeviceMultiSampleType(combo.AdapterOrdinal, combo.DevType, depth,
                                                       combo.IsWindowed, type, nullptr)))
                combo.DSMSConflictList.push_back({depth, type});
        }
    }
}

void DeviceEnumerator::BuildVertexProcessingTypeList(FormatCombo& combo, const Caps& caps)
{
    auto offer = [&](VertexProcessingType type) {
        if (!ConfirmDeviceCallback ||
            ConfirmDeviceCallback(caps, type, combo.AdapterFormat, combo.BackBufferFormat))
            combo.VertexProcessingTypeList.push_back(type);
    };
    if (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) {
        if (caps.DevCaps & D3DDEVCAPS_PUREDEVICE)
            offer(PURE_HARDWARE_VP);
        offer(HARDWARE_VP);
        if (AppUsesMixedVP)
            offer(MIXED_VP);
    }
    offer(SOFTWARE_VP);
}

void DeviceEnumerator::BuildPresentIntervalList(FormatCombo& combo, const Caps& caps)
{
    static constexpr DWORD candidates[] = {D3DPRESENT_INTERVAL_IMMEDIATE, D3DPRESENT_INTERVAL_DEFAULT,
                                           D3DPRESENT_INTERVAL_ONE,       D3DPRESENT_INTERVAL_TWO,
                                           D3DPRESENT_INTERVAL_THREE,     D3DPRESENT_INTERVAL_FOUR};
    for (DWORD interval : candidates) {
        bool multiFrame = interval == D3DPRESENT_INTERVAL_TWO ||
                          interval == D3DPRESENT_INTERVAL_THREE ||
                          interval == D3DPRESENT_INTERVAL_FOUR;
        if (combo.IsWindowed && multiFrame)
            continue;
        if (interval == D3DPRESENT_INTERVAL_DEFAULT || (caps.PresentationIntervals & interval))
            combo.PresentIntervalList.push_back(interval);
    }
}

}  // namespace fur
