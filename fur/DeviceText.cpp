#include "DeviceText.h"

#include <array>
#include <utility>

namespace fur {

const char* DeviceTypeText(DeviceType type)
{
    switch (type) {
    case D3DDEVTYPE_HAL:
        return "D3DDEVTYPE_HAL";
    case D3DDEVTYPE_REF:
        return "D3DDEVTYPE_REF";
    case D3DDEVTYPE_SW:
        return "D3DDEVTYPE_SW";
    }
    return "Unknown devType";
}

const char* DeviceTypeShortText(DeviceType type)
{
    switch (type) {
    case D3DDEVTYPE_HAL:
        return "HAL";
    case D3DDEVTYPE_REF:
        return "REF";
    case D3DDEVTYPE_SW:
        return "SW";
    }
    return "Unknown devType";
}

const char* MultisampleTypeText(MultisampleType type)
{
    static constexpr const char* names[] = {
        "D3DMULTISAMPLE_NONE",       "D3DMULTISAMPLE_NONMASKABLE", "D3DMULTISAMPLE_2_SAMPLES",
        "D3DMULTISAMPLE_3_SAMPLES",  "D3DMULTISAMPLE_4_SAMPLES",   "D3DMULTISAMPLE_5_SAMPLES",
        "D3DMULTISAMPLE_6_SAMPLES",  "D3DMULTISAMPLE_7_SAMPLES",   "D3DMULTISAMPLE_8_SAMPLES",
        "D3DMULTISAMPLE_9_SAMPLES",  "D3DMULTISAMPLE_10_SAMPLES",  "D3DMULTISAMPLE_11_SAMPLES",
        "D3DMULTISAMPLE_12_SAMPLES", "D3DMULTISAMPLE_13_SAMPLES",  "D3DMULTISAMPLE_14_SAMPLES",
        "D3DMULTISAMPLE_15_SAMPLES", "D3DMULTISAMPLE_16_SAMPLES",
    };
    return type < std::size(names) ? names[type] : "Unknown Multisample Type";
}

const char* VertexProcessingTypeText(VertexProcessingType type)
{
    switch (type) {
    case SOFTWARE_VP:
        return "SOFTWARE_VP";
    case MIXED_VP:
        return "MIXED_VP";
    case HARDWARE_VP:
        return "HARDWARE_VP";
    case PURE_HARDWARE_VP:
        return "PURE_HARDWARE_VP";
    }
    return "Unknown VertexProcessingType";
}

const char* PresentIntervalText(DWORD interval)
{
    switch (interval) {
    case D3DPRESENT_INTERVAL_DEFAULT:
        return "D3DPRESENT_INTERVAL_DEFAULT";
    case D3DPRESENT_INTERVAL_ONE:
        return "D3DPRESENT_INTERVAL_ONE";
    case D3DPRESENT_INTERVAL_TWO:
        return "D3DPRESENT_INTERVAL_TWO";
    case D3DPRESENT_INTERVAL_THREE:
        return "D3DPRESENT_INTERVAL_THREE";
    case D3DPRESENT_INTERVAL_FOUR:
        return "D3DPRESENT_INTERVAL_FOUR";
    case D3DPRESENT_INTERVAL_IMMEDIATE:
        return "D3DPRESENT_INTERVAL_IMMEDIATE";
    }
    return "Unknown PresentInterval";
}

const char* FormatText(Format format, bool withPrefix)
{
    static constexpr std::pair<Format, const char*> names[] = {
        {D3DFMT_UNKNOWN, "D3DFMT_UNKNOWN"},
        {D3DFMT_R8G8B8, "D3DFMT_R8G8B8"},
        {D3DFMT_A8R8G8B8, "D3DFMT_A8R8G8B8"},
        {D3DFMT_X8R8G8B8, "D3DFMT_X8R8G8B8"},
        {D3DFMT_R5G6B5, "D3DFMT_R5G6B5"},
        {D3DFMT_X1R5G5B5, "D3DFMT_X1R5G5B5"},
        {D3DFMT_A1R5G5B5, "D3DFMT_A1R5G5B5"},
        {D3DFMT_A4R4G4B4, "D3DFMT_A4R4G4B4"},
        {D3DFMT_R3G3B2, "D3DFMT_R3G3B2"},
        {D3DFMT_A8, "D3DFMT_A8"},
        {D3DFMT_A8R3G3B2, "D3DFMT_A8R3G3B2"},
        {D3DFMT_X4R4G4B4, "D3DFMT_X4R4G4B4"},
        {D3DFMT_A2B10G10R10, "D3DFMT_A2B10G10R10"},
        {D3DFMT_A8B8G8R8, "D3DFMT_A8B8G8R8"},
        {D3DFMT_X8B8G8R8, "D3DFMT_X8B8G8R8"},
        {D3DFMT_G16R16, "D3DFMT_G16R16"},
        {D3DFMT_A2R10G10B10, "D3DFMT_A2R10G10B10"},
        {D3DFMT_A16B16G16R16, "D3DFMT_A16B16G16R16"},
        {D3DFMT_A8P8, "D3DFMT_A8P8"},
        {D3DFMT_P8, "D3DFMT_P8"},
        {D3DFMT_L8, "D3DFMT_L8"},
        {D3DFMT_A8L8, "D3DFMT_A8L8"},
        {D3DFMT_A4L4, "D3DFMT_A4L4"},
        {D3DFMT_V8U8, "D3DFMT_V8U8"},
        {D3DFMT_L6V5U5, "D3DFMT_L6V5U5"},
        {D3DFMT_X8L8V8U8, "D3DFMT_X8L8V8U8"},
        {D3DFMT_Q8W8V8U8, "D3DFMT_Q8W8V8U8"},
        {D3DFMT_V16U16, "D3DFMT_V16U16"},
        {D3DFMT_A2W10V10U10, "D3DFMT_A2W10V10U10"},
        {D3DFMT_D16_LOCKABLE, "D3DFMT_D16_LOCKABLE"},
        {D3DFMT_D32, "D3DFMT_D32"},
        {D3DFMT_D15S1, "D3DFMT_D15S1"},
        {D3DFMT_D24S8, "D3DFMT_D24S8"},
        {D3DFMT_D24X8, "D3DFMT_D24X8"},
        {D3DFMT_D24X4S4, "D3DFMT_D24X4S4"},
        {D3DFMT_D16, "D3DFMT_D16"},
        {D3DFMT_L16, "D3DFMT_L16"},
        {D3DFMT_VERTEXDATA, "D3DFMT_VERTEXDATA"},
        {D3DFMT_INDEX16, "D3DFMT_INDEX16"},
        {D3DFMT_INDEX32, "D3DFMT_INDEX32"},
        {D3DFMT_Q16W16V16U16, "D3DFMT_Q16W16V16U16"},
        {D3DFMT_R16F, "D3DFMT_R16F"},
        {D3DFMT_G16R16F, "D3DFMT_G16R16F"},
        {D3DFMT_A16B16G16R16F, "D3DFMT_A16B16G16R16F"},
        {D3DFMT_R32F, "D3DFMT_R32F"},
        {D3DFMT_G32R32F, "D3DFMT_G32R32F"},
        {D3DFMT_A32B32G32R32F, "D3DFMT_A32B32G32R32F"},
        {D3DFMT_CxV8U8, "D3DFMT_CxV8U8"},
        {D3DFMT_MULTI2_ARGB8, "D3DFMT_MULTI2_ARGB8"},
        {D3DFMT_DXT1, "D3DFMT_DXT1"},
        {D3DFMT_DXT2, "D3DFMT_DXT2"},
        {D3DFMT_YUY2, "D3DFMT_YUY2"},
        {D3DFMT_DXT3, "D3DFMT_DXT3"},
        {D3DFMT_DXT4, "D3DFMT_DXT4"},
        {D3DFMT_DXT5, "D3DFMT_DXT5"},
        {D3DFMT_UYVY, "D3DFMT_UYVY"},
    };
    static constexpr std::size_t prefixLength = sizeof("D3DFMT_") - 1;
    for (const auto& [value, name] : names) {
        if (value == format)
            return withPrefix ? name : name + prefixLength;
    }
    return "Unknown format";
}

}  // namespace fur
