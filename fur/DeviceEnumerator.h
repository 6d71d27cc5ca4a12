// Lists every adapter, display mode, device type and format combination that meets the
// renderer's requirements and passes the scene's own acceptance test.
#pragma once

#include "fur/DeviceSettings.h"

namespace fur {

using AcceptDeviceCallback = std::function<bool(const Caps& caps, VertexProcessingType type,
                                                Format adapterFormat, Format backBufferFormat)>;

class DeviceEnumerator {
public:
    Direct3D* D3D = nullptr;
    AcceptDeviceCallback ConfirmDeviceCallback;

    UINT AppMinFullscreenWidth = 640;
    UINT AppMinFullscreenHeight = 480;
    UINT AppMinColorChannelBits = 5;
    UINT AppMinAlphaChannelBits = 0;
    UINT AppMinDepthBits = 15;
    UINT AppMinStencilBits = 0;
    bool AppUsesDepthBuffer = false;
    bool AppUsesMixedVP = false;
    bool AppRequiresWindowed = false;
    bool AppRequiresFullscreen = false;

    std::vector<std::unique_ptr<AdapterRecord>> AdapterRecordList;
    std::vector<Format> AllowedAdapterFormatList;

    HRESULT Enumerate();

private:
    HRESULT EnumerateAdapter(UINT ordinal);
    HRESULT EnumerateDevices(AdapterRecord& adapter, const std::vector<Format>& adapterFormats);
    HRESULT EnumerateFormatCombos(DeviceRecord& device, const std::vector<Format>& adapterFormats);
    bool BuildComboLists(FormatCombo& combo, const Caps& caps);
    void BuildDepthStencilFormatList(FormatCombo& combo);
    void BuildMultiSampleTypeList(FormatCombo& combo);
    void BuildDSMSConflictList(FormatCombo& combo);
    void BuildVertexProcessingTypeList(FormatCombo& combo, const Caps& caps);
    void BuildPresentIntervalList(FormatCombo& combo, const Caps& caps);
};

// Bit counts by format; 0 for formats without that part.
UINT ColorChannelBits(Format format);
UINT AlphaChannelBits(Format format);
UINT DepthBits(Format format);
UINT StencilBits(Format format);

}  // namespace fur
