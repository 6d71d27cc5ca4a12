// The records the device enumeration builds and the settings chosen from them.
#pragma once

#include "fur/RenderTypes.h"

#include <functional>
#include <memory>
#include <vector>

namespace fur {

enum VertexProcessingType : std::uint32_t {
    SOFTWARE_VP = 0,
    MIXED_VP = 1,
    HARDWARE_VP = 2,
    PURE_HARDWARE_VP = 3,
};

// The creation flags that ask the device for a vertex processing type.
DWORD BehaviorFlagsFromVertexProcessing(VertexProcessingType type);

struct DepthMultisampleConflict {
    Format DepthStencilFormat = D3DFMT_UNKNOWN;
    MultisampleType MultiSampleType = D3DMULTISAMPLE_NONE;
};

struct FormatCombo {
    UINT AdapterOrdinal = 0;
    DeviceType DevType = D3DDEVTYPE_HAL;
    Format AdapterFormat = D3DFMT_UNKNOWN;
    Format BackBufferFormat = D3DFMT_UNKNOWN;
    bool IsWindowed = false;
    std::vector<Format> DepthStencilFormatList;
    std::vector<MultisampleType> MultiSampleTypeList;
    std::vector<DWORD> MultiSampleQualityList;  // parallel to the types
    std::vector<DepthMultisampleConflict> DSMSConflictList;
    std::vector<VertexProcessingType> VertexProcessingTypeList;
    std::vector<DWORD> PresentIntervalList;
};

struct DeviceRecord {
    UINT AdapterOrdinal = 0;
    DeviceType DevType = D3DDEVTYPE_HAL;
    fur::Caps Caps;
    std::vector<std::unique_ptr<FormatCombo>> FormatComboList;
};

struct AdapterRecord {
    UINT AdapterOrdinal = 0;
    fur::AdapterIdentifier AdapterIdentifier;
    std::vector<DisplayMode> DisplayModeList;
    std::vector<std::unique_ptr<DeviceRecord>> DeviceRecordList;
};

// One side (windowed or fullscreen) of the settings; the records belong to the enumerator.
struct DeviceSetup {
    AdapterRecord* AdapterInfo = nullptr;
    DeviceRecord* DeviceInfo = nullptr;
    FormatCombo* ComboInfo = nullptr;
    fur::DisplayMode DisplayMode;
    Format DepthStencilFormat = D3DFMT_UNKNOWN;
    fur::MultisampleType MultisampleType = D3DMULTISAMPLE_NONE;
    DWORD MultisampleQuality = 0;
    fur::VertexProcessingType VertexProcessingType = SOFTWARE_VP;
    DWORD PresentInterval = D3DPRESENT_INTERVAL_DEFAULT;
};

struct DeviceSettings {
    bool IsWindowed = true;
    DeviceSetup Windowed;
    DeviceSetup Fullscreen;

    DeviceSetup& Active() { return IsWindowed ? Windowed : Fullscreen; }
    const DeviceSetup& Active() const { return IsWindowed ? Windowed : Fullscreen; }
};

}  // namespace fur
