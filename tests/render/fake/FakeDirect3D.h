// A scripted Direct3D object: adapters with their modes, desktop and device types with caps,
// and check results, so every branch of the enumeration can be driven without hardware.
#pragma once

#include "platform/render/Direct3D.h"

#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace doubles {

namespace rd = platform::render;

struct FakeAdapter {
    rd::AdapterIdentifier Identifier;
    std::vector<rd::DisplayMode> Modes;  // every format, any order
    rd::DisplayMode Desktop;
    std::map<rd::DeviceType, rd::Caps> Devices;  // the device types the adapter has
    // Back-buffer formats CheckDeviceType accepts, for any allowed adapter format.
    std::set<rd::Format> BackBufferFormats{rd::D3DFMT_A8R8G8B8, rd::D3DFMT_X8R8G8B8};
    // Adapter formats a windowed device accepts; empty means only the desktop's.
    std::set<rd::Format> WindowedAdapterFormats;
    std::set<rd::Format> DepthFormats{rd::D3DFMT_D16, rd::D3DFMT_D24X8, rd::D3DFMT_D24S8,
                                      rd::D3DFMT_D32};
    // Multisample types with their quality levels, for every surface format.
    std::map<rd::MultisampleType, rd::DWORD> MultiSampleTypes{{rd::D3DMULTISAMPLE_NONE, 1}};
    // (depth format, type) pairs whose multisample check fails.
    std::set<std::pair<rd::Format, rd::MultisampleType>> DepthMultisampleConflicts;
    // Formats whose render-target check with post-pixel-shader blending fails.
    std::set<rd::Format> NoBlendingFormats;
};

// Caps of a hardware device with transform and lighting, a pure device and shader model 2.
rd::Caps HardwareCaps(rd::DeviceType type = rd::D3DDEVTYPE_HAL, rd::UINT adapter = 0);
// A single 32-bit desktop at 1024 x 768 @ 60 Hz with a few modes, and a HAL device.
FakeAdapter StandardAdapter(const char* description = "Fake Adapter");

class FakeDirect3D final : public rd::Direct3D {
public:
    std::vector<FakeAdapter> Adapters;
    // Creates devices when set (for example real ones with scripted caps); otherwise creation fails.
    std::function<rd::HRESULT(rd::UINT, rd::DeviceType, QWindow*, rd::DWORD,
                              rd::PresentParameters*, rd::Device**)>
        DeviceFactory;

    rd::UINT GetAdapterCount() override;
    rd::HRESULT GetAdapterIdentifier(rd::UINT adapter, rd::DWORD flags,
                                     rd::AdapterIdentifier* identifier) override;
    rd::UINT GetAdapterModeCount(rd::UINT adapter, rd::Format format) override;
    rd::HRESULT EnumAdapterModes(rd::UINT adapter, rd::Format format, rd::UINT mode,
                                 rd::DisplayMode* out) override;
    rd::HRESULT GetAdapterDisplayMode(rd::UINT adapter, rd::DisplayMode* out) override;
    rd::HRESULT CheckDeviceType(rd::UINT adapter, rd::DeviceType type, rd::Format adapterFormat,
                                rd::Format backBufferFormat, rd::BOOL windowed) override;
    rd::HRESULT CheckDeviceFormat(rd::UINT adapter, rd::DeviceType type, rd::Format adapterFormat,
                                  rd::DWORD usage, rd::ResourceType resourceType,
                                  rd::Format checkFormat) override;
    rd::HRESULT CheckDeviceMultiSampleType(rd::UINT adapter, rd::DeviceType type,
                                           rd::Format surfaceFormat, rd::BOOL windowed,
                                           rd::MultisampleType multiSampleType,
                                           rd::DWORD* qualityLevels) override;
    rd::HRESULT CheckDepthStencilMatch(rd::UINT adapter, rd::DeviceType type,
                                       rd::Format adapterFormat, rd::Format renderTargetFormat,
                                       rd::Format depthStencilFormat) override;
    rd::HRESULT GetDeviceCaps(rd::UINT adapter, rd::DeviceType type, rd::Caps* caps) override;
    rd::HRESULT CreateDevice(rd::UINT adapter, rd::DeviceType type, QWindow* focusWindow,
                             rd::DWORD behaviorFlags, rd::PresentParameters* presentParameters,
                             rd::Device** device) override;

private:
    const FakeAdapter* Find(rd::UINT adapter) const;
    std::vector<rd::DisplayMode> ModesOf(rd::UINT adapter, rd::Format format) const;
};

}  // namespace doubles
