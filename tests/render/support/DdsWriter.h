// Builds DDS files in memory for the tests and the fuzzer's seeds.
#pragma once

#include <cstdint>
#include <vector>

namespace doubles {

struct DdsLayout {
    std::uint32_t Width = 4;
    std::uint32_t Height = 4;
    std::uint32_t MipCount = 1;  // 0: no mip count flag
    std::uint32_t PixelFlags = 0x41;  // RGB with alpha
    std::uint32_t FourCC = 0;
    std::uint32_t Bits = 32;
    std::uint32_t Masks[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
};

inline void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Header only; append the pixel bytes yourself.
inline std::vector<std::uint8_t> DdsHeader(const DdsLayout& layout)
{
    std::vector<std::uint8_t> out;
    PutU32(out, 0x20534444);  // "DDS "
    PutU32(out, 124);
    PutU32(out, 0x1007 | (layout.MipCount ? 0x20000 : 0));
    PutU32(out, layout.Height);
    PutU32(out, layout.Width);
    PutU32(out, layout.Width * layout.Bits / 8);
    PutU32(out, 0);
    PutU32(out, layout.MipCount);
    for (int i = 0; i < 11; ++i)
        PutU32(out, 0);
    PutU32(out, 32);
    PutU32(out, layout.PixelFlags);
    PutU32(out, layout.FourCC);
    PutU32(out, layout.Bits);
    for (std::uint32_t mask : layout.Masks)
        PutU32(out, mask);
    PutU32(out, 0x1000);
    for (int i = 0; i < 4; ++i)
        PutU32(out, 0);
    return out;
}

// A 32-bit ARGB file whose every level is filled with pixel values from `fill(level, index)`.
template <class Fill>
std::vector<std::uint8_t> ArgbDds(std::uint32_t width, std::uint32_t height,
                                  std::uint32_t levels, Fill fill)
{
    DdsLayout layout;
    layout.Width = width;
    layout.Height = height;
    layout.MipCount = levels;
    auto out = DdsHeader(layout);
    for (std::uint32_t level = 0; level < levels; ++level) {
        std::uint32_t w = width >> level ? width >> level : 1;
        std::uint32_t h = height >> level ? height >> level : 1;
        for (std::uint32_t i = 0; i < w * h; ++i)
            PutU32(out, fill(level, i));
    }
    return out;
}

}  // namespace doubles
