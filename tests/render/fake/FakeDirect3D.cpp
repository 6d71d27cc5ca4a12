#include "FakeDirect3D.h"

#include <algorithm>

namespace doubles {

using namespace platform::render;

Caps HardwareCaps(DeviceType type, UINT adapter)
{
    Caps caps;
    caps.DeviceType = type;
    caps.AdapterOrdinal = adapter;
    caps.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE;
    caps.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE |
                                 D3DPRESENT_INTERVAL_TWO;
    caps.MaxTextureWidth = caps.MaxTextureHeight = 4096;
    caps.MaxSimultaneousTextures = caps.MaxTextureBlendStages = 8;
    caps.MaxStreams = 16;
    caps.VertexShaderVersion = D3DVS_VERSION(2, 0);
    caps.PixelShaderVersion = D3DPS_VERSION(2, 0);
    return caps;
}

FakeAdapter StandardAdapter(const char* description)
{
    FakeAdapter adapter;
    adapter.Identifier.Description = description;
    adapter.Identifier.DeviceName = "FAKE-0";
    adapter.Desktop = {1024, 768, 60, D3DFMT_X8R8G8B8};
    adapter.Modes = {
        {1024, 768, 75, D3DFMT_X8R8G8B8}, {640, 480, 60, D3DFMT_X8R8G8B8},
        {1024, 768, 60, D3DFMT_X8R8G8B8}, {800, 600, 60, D3DFMT_X8R8G8B8},
        {640, 480, 60, D3DFMT_R5G6B5},    {1024, 768, 60, D3DFMT_R5G6B5},
        {320, 240, 60, D3DFMT_X8R8G8B8},
    };
    adapter.Devices[D3DDEVTYPE_HAL] = HardwareCaps();
    return adapter;
}

const FakeAdapter* FakeDirect3D::Find(UINT adapter) const
{
    return adapter < Adapters.size() ? &Adapters[adapter] : nullptr;
}

std::vector<DisplayMode> FakeDirect3D::ModesOf(UINT adapter, Format format) const
{
    std::vector<DisplayMode> modes;
    if (const FakeAdapter* found = Find(adapter))
        std::ranges::copy_if(found->Modes, std::back_inserter(modes),
                             [&](const DisplayMode& mode) { return mode.Format == format; });
    return modes;
}

UINT FakeDirect3D::GetAdapterCount()
{
    return static_cast<UINT>(Adapters.size());
}

HRESULT FakeDirect3D::GetAdapterIdentifier(UINT adapter, DWORD, AdapterIdentifier* identifier)
{
    const FakeAdapter* found = Find(adapter);
    if (!found || !identifier)
        return D3DERR_INVALIDCALL;
    *identifier = found->Identifier;
    return S_OK;
}

UINT FakeDirect3D::GetAdapterModeCount(UINT adapter, Format format)
{
    return static_cast<UINT>(ModesOf(adapter, format).size());
}

HRESULT FakeDirect3D::EnumAdapterModes(UINT adapter, Format format, UINT mode, DisplayMode* out)
{
    auto modes = ModesOf(adapter, format);
    if (mode >= modes.size() || !out)
        return D3DERR_INVALIDCALL;
    *out = modes[mode];
    return S_OK;
}

HRESULT FakeDirect3D::GetAdapterDisplayMode(UINT adapter, DisplayMode* out)
{
    const FakeAdapter* found = Find(adapter);
    if (!found || !out)
        return D3DERR_INVALIDCALL;
    *out = found->Desktop;
    return S_OK;
}

HRESULT FakeDirect3D::CheckDeviceType(UINT adapter, DeviceType type, Format adapterFormat,
                                      Format backBufferFormat, BOOL windowed)
{
    const FakeAdapter* found = Find(adapter);
    if (!found || !found->Devices.contains(type) || !found->BackBufferFormats.contains(backBufferFormat))
        return D3DERR_NOTAVAILABLE;
    if (windowed) {
        bool allowed = found->WindowedAdapterFormats.empty()
                           ? adapterFormat == found->Desktop.Format
                           : found->WindowedAdapterFormats.contains(adapterFormat);
        return allowed ? S_OK : D3DERR_NOTAVAILABLE;
    }
    return ModesOf(adapter, adapterFormat).empty() ? D3DERR_NOTAVAILABLE : S_OK;
}

HRESULT FakeDirect3D::CheckDeviceFormat(UINT adapter, DeviceType type, Format, DWORD usage,
                                        ResourceType, Format checkFormat)
{
    const FakeAdapter* found = Find(adapter);
    if (!found || !found->Devices.contains(type))
        return D3DERR_NOTAVAILABLE;
    if (usage & D3DUSAGE_DEPTHSTENCIL)
        return found->DepthFormats.contains(checkFormat) ? S_OK : D3DERR_NOTAVAILABLE;
    if ((usage & D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING) &&
        found->NoBlendingFormats.contains(checkFormat))
        return D3DERR_NOTAVAILABLE;
    return S_OK;
}

HRESULT FakeDirect3D::CheckDeviceMultiSampleType(UINT adapter, DeviceType type,
                                                 Format surfaceFormat, BOOL,
                                                 MultisampleType multiSampleType,
                                                 DWORD* qualityLevels)
{
    const FakeAdapter* found = Find(adapter);
    if (!found || !found->Devices.contains(type))
        return D3DERR_NOTAVAILABLE;
    auto entry = found->MultiSampleTypes.find(multiSampleType);
    if (entry == found->MultiSampleTypes.end() ||
        found->DepthMultisampleConflicts.contains({surfaceFormat, multiSampleType}))
        return D3DERR_NOTAVAILABLE;
    if (qualityLevels)
        *qualityLevels = entry->second;
    return S_OK;
}

HRESULT FakeDirect3D::CheckDepthStencilMatch(UINT adapter, DeviceType type, Format, Format,
                                             Format depthStencilFormat)
{
    const FakeAdapter* found = Find(adapter);
    if (!found || !found->Devices.contains(type))
        return D3DERR_NOTAVAILABLE;
    return found->DepthFormats.contains(depthStencilFormat) ? S_OK : D3DERR_NOTAVAILABLE;
}

HRESULT FakeDirect3D::GetDeviceCaps(UINT adapter, DeviceType type, Caps* caps)
{
    const FakeAdapter* found = Find(adapter);
    if (!found || !caps)
        return D3DERR_INVALIDCALL;
    auto device = found->Devices.find(type);
    if (device == found->Devices.end())
        return D3DERR_NOTAVAILABLE;
    *caps = device->second;
    return S_OK;
}

HRESULT FakeDirect3D::CreateDevice(UINT adapter, DeviceType type, QWindow* focusWindow,
                                   DWORD behaviorFlags, PresentParameters* presentParameters,
                                   Device** device)
{
    if (!DeviceFactory)
        return D3DERR_NOTAVAILABLE;
    return DeviceFactory(adapter, type, focusWindow, behaviorFlags, presentParameters, device);
}

}  // namespace doubles
