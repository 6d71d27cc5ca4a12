#include "DdsReader.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace platform::render {

namespace {

constexpr std::uint32_t Magic = MakeFourCC('D', 'D', 'S', ' ');
constexpr std::size_t HeaderSize = 124;
constexpr std::size_t PixelFormatSize = 32;
constexpr std::uint32_t FlagMipMapCount = 0x20000;
constexpr std::uint32_t PfAlphaPixels = 0x1;
constexpr std::uint32_t PfAlpha = 0x2;
constexpr std::uint32_t PfFourCC = 0x4;
constexpr std::uint32_t PfRgb = 0x40;
constexpr std::uint32_t PfLuminance = 0x20000;
constexpr std::uint32_t Caps2CubeMap = 0x200;
constexpr std::uint32_t Caps2Volume = 0x200000;

std::uint32_t ReadU32(std::span<const std::uint8_t> data, std::size_t offset)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | data[offset + i];
    return value;
}

struct Channel {
    std::uint32_t Mask = 0;
    int Shift = 0;
    std::uint64_t Max = 0;

    explicit Channel(std::uint32_t mask) : Mask(mask)
    {
        if (mask) {
            Shift = std::countr_zero(mask);
            Max = mask >> Shift;
        }
    }
    std::uint32_t Extract(std::uint32_t pixel, std::uint32_t absent) const
    {
        if (!Mask)
            return absent;
        std::uint64_t value = (pixel & Mask) >> Shift;
        return static_cast<std::uint32_t>((value * 255 + Max / 2) / Max);
    }
};

struct PixelLayout {
    std::uint32_t Bits = 0;
    Channel Red{0}, Green{0}, Blue{0}, Alpha{0};
    bool Luminance = false;
};

Format NameOf(std::uint32_t bits, std::uint32_t r, std::uint32_t g, std::uint32_t b,
              std::uint32_t a)
{
    struct Known {
        std::uint32_t Bits, R, G, B, A;
        render::Format Format;
    };
    static constexpr Known known[] = {
        {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, D3DFMT_A8R8G8B8},
        {32, 0xFF0000, 0xFF00, 0xFF, 0, D3DFMT_X8R8G8B8},
        {24, 0xFF0000, 0xFF00, 0xFF, 0, D3DFMT_R8G8B8},
        {16, 0xF800, 0x7E0, 0x1F, 0, D3DFMT_R5G6B5},
        {16, 0x7C00, 0x3E0, 0x1F, 0x8000, D3DFMT_A1R5G5B5},
        {16, 0x7C00, 0x3E0, 0x1F, 0, D3DFMT_X1R5G5B5},
        {16, 0xF00, 0xF0, 0xF, 0xF000, D3DFMT_A4R4G4B4},
    };
    for (const Known& k : known)
        if (k.Bits == bits && k.R == r && k.G == g && k.B == b && k.A == a)
            return k.Format;
    return D3DFMT_UNKNOWN;
}

bool ReadLayout(std::span<const std::uint8_t> pf, PixelLayout& layout, Format& name)
{
    if (ReadU32(pf, 0) != PixelFormatSize)
        return false;
    std::uint32_t flags = ReadU32(pf, 4);
    if (flags & PfFourCC)
        return false;  // compressed and other coded formats are not read
    layout.Bits = ReadU32(pf, 12);
    if (layout.Bits != 8 && layout.Bits != 16 && layout.Bits != 24 && layout.Bits != 32)
        return false;
    std::uint32_t r = ReadU32(pf, 16), g = ReadU32(pf, 20), b = ReadU32(pf, 24);
    std::uint32_t a = (flags & (PfAlphaPixels | PfAlpha)) ? ReadU32(pf, 28) : 0;
    if (flags & PfLuminance) {
        layout.Luminance = true;
        layout.Red = Channel(r);
    } else if (flags & PfRgb) {
        layout.Red = Channel(r);
        layout.Green = Channel(g);
        layout.Blue = Channel(b);
    } else if (!(flags & PfAlpha)) {
        return false;
    }
    layout.Alpha = Channel(a);
    name = (flags & PfRgb) ? NameOf(layout.Bits, r, g, b, a) : D3DFMT_UNKNOWN;
    return true;
}

std::uint32_t DecodePixel(const PixelLayout& layout, std::uint32_t raw)
{
    std::uint32_t alpha = layout.Alpha.Extract(raw, 255);
    if (layout.Luminance) {
        std::uint32_t l = layout.Red.Extract(raw, 0);
        return alpha << 24 | l << 16 | l << 8 | l;
    }
    return alpha << 24 | layout.Red.Extract(raw, 0) << 16 | layout.Green.Extract(raw, 0) << 8 |
           layout.Blue.Extract(raw, 0);
}

void DecodeLevel(const PixelLayout& layout, const std::uint8_t* bytes, ImageLevel& level)
{
    const std::size_t step = layout.Bits / 8;
    std::size_t count = std::size_t(level.Width) * level.Height;
    level.Pixels.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t raw = 0;
        for (std::size_t b = 0; b < step; ++b)
            raw |= std::uint32_t(bytes[i * step + b]) << (8 * b);
        level.Pixels[i] = DecodePixel(layout, raw);
    }
}

int Mirror(int index, int size)
{
    if (index < 0)
        return std::min(-index - 1, size - 1);
    if (index >= size)
        return std::max(2 * size - index - 1, 0);
    return index;
}

}  // namespace

HRESULT ReadDds(std::span<const std::uint8_t> file, DdsImage* image)
{
    if (!image)
        return E_INVALIDARG;
    *image = {};
    if (file.size() < 4 + HeaderSize || ReadU32(file, 0) != Magic)
        return D3DXERR_INVALIDDATA;
    auto header = file.subspan(4, HeaderSize);
    if (ReadU32(header, 0) != HeaderSize)
        return D3DXERR_INVALIDDATA;
    std::uint32_t flags = ReadU32(header, 4);
    std::uint32_t height = ReadU32(header, 8);
    std::uint32_t width = ReadU32(header, 12);
    std::uint32_t mipCount = (flags & FlagMipMapCount) ? ReadU32(header, 24) : 1;
    std::uint32_t caps2 = ReadU32(header, 108);
    if (width == 0 || height == 0 || width > DdsMaxDimension || height > DdsMaxDimension ||
        (caps2 & (Caps2CubeMap | Caps2Volume)))
        return D3DXERR_INVALIDDATA;

    PixelLayout layout;
    Format name = D3DFMT_UNKNOWN;
    if (!ReadLayout(header.subspan(72, PixelFormatSize), layout, name))
        return D3DXERR_INVALIDDATA;

    std::uint32_t fullChain = std::bit_width(std::max(width, height));
    mipCount = std::clamp<std::uint32_t>(mipCount, 1, fullChain);

    std::size_t offset = 4 + HeaderSize;
    for (std::uint32_t i = 0; i < mipCount; ++i) {
        ImageLevel level;
        level.Width = std::max(1u, width >> i);
        level.Height = std::max(1u, height >> i);
        std::uint64_t bytes = std::uint64_t(level.Width) * level.Height * (layout.Bits / 8);
        if (bytes > file.size() - offset) {
            if (i == 0)
                return D3DXERR_INVALIDDATA;
            break;  // a short chain is completed by the loader
        }
        DecodeLevel(layout, file.data() + offset, level);
        offset += bytes;
        image->Levels.push_back(std::move(level));
    }
    image->SourceFormat = name;
    return S_OK;
}

ImageLevel DownsampleTriangle(const ImageLevel& level)
{
    static constexpr int weights[4] = {1, 3, 3, 1};
    ImageLevel result;
    result.Width = std::max(1u, level.Width / 2);
    result.Height = std::max(1u, level.Height / 2);
    result.Pixels.resize(std::size_t(result.Width) * result.Height);
    const int w = int(level.Width), h = int(level.Height);
    const bool shrinkX = level.Width > 1, shrinkY = level.Height > 1;
    for (std::uint32_t y = 0; y < result.Height; ++y) {
        for (std::uint32_t x = 0; x < result.Width; ++x) {
            std::uint32_t sums[4] = {};
            std::uint32_t total = 0;
            for (int j = 0; j < (shrinkY ? 4 : 1); ++j) {
                int sy = shrinkY ? Mirror(int(2 * y) - 1 + j, h) : int(y);
                for (int i = 0; i < (shrinkX ? 4 : 1); ++i) {
                    int sx = shrinkX ? Mirror(int(2 * x) - 1 + i, w) : int(x);
                    std::uint32_t weight = (shrinkY ? weights[j] : 1) * (shrinkX ? weights[i] : 1);
                    std::uint32_t pixel = level.Pixels[std::size_t(sy) * w + sx];
                    for (int c = 0; c < 4; ++c)
                        sums[c] += ((pixel >> (8 * c)) & 0xFF) * weight;
                    total += weight;
                }
            }
            std::uint32_t out = 0;
            for (int c = 0; c < 4; ++c)
                out |= ((sums[c] + total / 2) / total) << (8 * c);
            result.Pixels[std::size_t(y) * result.Width + x] = out;
        }
    }
    return result;
}

}  // namespace platform::render
