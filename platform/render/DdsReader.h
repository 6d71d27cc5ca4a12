// Reads DDS texture files. Every file is treated as untrusted: a truncated, oversized or lying
// header gives D3DXERR_INVALIDDATA, never a read outside the data.
#pragma once

#include "platform/render/Formats.h"
#include "platform/render/Result.h"

#include <cstdint>
#include <span>
#include <vector>

namespace platform::render {

// Pixels as 32-bit A8R8G8B8 values, rows top first, tightly packed.
struct ImageLevel {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::vector<std::uint32_t> Pixels;
};

struct DdsImage {
    Format SourceFormat = D3DFMT_UNKNOWN;  // what the file stores, when it has a name
    std::vector<ImageLevel> Levels;        // level 0 first, as many as the file holds
};

inline constexpr std::uint32_t DdsMaxDimension = 16384;

HRESULT ReadDds(std::span<const std::uint8_t> file, DdsImage* image);

// The next smaller mip level, filtered with a triangle filter (weights 1 3 3 1) and mirrored at
// the edges.
ImageLevel DownsampleTriangle(const ImageLevel& level);

}  // namespace platform::render
