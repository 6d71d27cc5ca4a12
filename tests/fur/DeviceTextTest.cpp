#include "fur/DeviceText.h"

#include <gtest/gtest.h>

#include <string>

using namespace fur;

namespace {

TEST(DeviceText, NamesAsTheDialogAndStatisticsShowThem)
{
    EXPECT_STREQ(DeviceTypeText(D3DDEVTYPE_HAL), "D3DDEVTYPE_HAL");
    EXPECT_STREQ(DeviceTypeText(D3DDEVTYPE_REF), "D3DDEVTYPE_REF");
    EXPECT_STREQ(DeviceTypeText(D3DDEVTYPE_SW), "D3DDEVTYPE_SW");
    EXPECT_STREQ(DeviceTypeText(DeviceType(9)), "Unknown devType");
    EXPECT_STREQ(DeviceTypeShortText(D3DDEVTYPE_REF), "REF");

    EXPECT_STREQ(MultisampleTypeText(D3DMULTISAMPLE_NONE), "D3DMULTISAMPLE_NONE");
    EXPECT_STREQ(MultisampleTypeText(D3DMULTISAMPLE_NONMASKABLE), "D3DMULTISAMPLE_NONMASKABLE");
    for (int samples = 2; samples <= 16; ++samples)
        EXPECT_EQ(MultisampleTypeText(MultisampleType(samples)),
                  "D3DMULTISAMPLE_" + std::to_string(samples) + "_SAMPLES");
    EXPECT_STREQ(MultisampleTypeText(MultisampleType(17)), "Unknown Multisample Type");

    EXPECT_STREQ(VertexProcessingTypeText(PURE_HARDWARE_VP), "PURE_HARDWARE_VP");
    EXPECT_STREQ(VertexProcessingTypeText(MIXED_VP), "MIXED_VP");
    EXPECT_STREQ(VertexProcessingTypeText(VertexProcessingType(4)), "Unknown VertexProcessingType");

    const std::pair<DWORD, const char*> intervals[] = {
        {0, "D3DPRESENT_INTERVAL_DEFAULT"}, {1, "D3DPRESENT_INTERVAL_ONE"},
        {2, "D3DPRESENT_INTERVAL_TWO"},     {4, "D3DPRESENT_INTERVAL_THREE"},
        {8, "D3DPRESENT_INTERVAL_FOUR"},    {0x80000000, "D3DPRESENT_INTERVAL_IMMEDIATE"},
        {3, "Unknown PresentInterval"},
    };
    for (auto [value, text] : intervals)
        EXPECT_STREQ(PresentIntervalText(value), text);
}

TEST(DeviceText, FormatsWithAndWithoutPrefix)
{
    EXPECT_STREQ(FormatText(D3DFMT_X8R8G8B8, true), "D3DFMT_X8R8G8B8");
    EXPECT_STREQ(FormatText(D3DFMT_X8R8G8B8, false), "X8R8G8B8");
    EXPECT_STREQ(FormatText(D3DFMT_D24S8, false), "D24S8");
    EXPECT_STREQ(FormatText(D3DFMT_DXT5, true), "D3DFMT_DXT5");
    EXPECT_STREQ(FormatText(D3DFMT_CxV8U8, false), "CxV8U8");
    EXPECT_STREQ(FormatText(D3DFMT_MULTI2_ARGB8, true), "D3DFMT_MULTI2_ARGB8");
    EXPECT_STREQ(FormatText(Format(12345), true), "Unknown format");
    EXPECT_STREQ(FormatText(Format(12345), false), "Unknown format");
}

}  // namespace
