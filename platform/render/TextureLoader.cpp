#include "TextureLoader.h"

#include <bit>
#include <cstring>
#include <fstream>

namespace platform::render {

namespace {

constexpr std::uintmax_t MaxFileSize = 256u << 20;

std::uint16_t Pack16(std::uint32_t argb, int aBits, int rBits, int gBits, int bBits)
{
    auto take = [&](int shift, int bits) -> std::uint32_t {
        return bits ? ((argb >> shift) & 0xFF) >> (8 - bits) : 0;
    };
    std::uint32_t value = take(24, aBits);
    value = value << rBits | take(16, rBits);
    value = value << gBits | take(8, gBits);
    value = value << bBits | take(0, bBits);
    return static_cast<std::uint16_t>(value);
}

HRESULT ReadFile(const char* path, std::vector<std::uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return HRESULT_FILE_NOT_FOUND;
    std::streamoff size = in.tellg();
    if (size < 0 || std::uintmax_t(size) > MaxFileSize)
        return D3DXERR_INVALIDDATA;
    bytes.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size))
        return D3DXERR_INVALIDDATA;
    return S_OK;
}

HRESULT FillLevel(Texture* texture, UINT index, const ImageLevel& level, Format format)
{
    LockedRect locked;
    HRESULT hr = texture->LockRect(index, &locked, nullptr, 0);
    if (FAILED(hr))
        return hr;
    const UINT size = TexelSize(format);
    for (std::uint32_t y = 0; y < level.Height; ++y) {
        auto* row = static_cast<std::uint8_t*>(locked.Bits) + std::size_t(y) * locked.Pitch;
        for (std::uint32_t x = 0; x < level.Width; ++x)
            PackPixel(format, level.Pixels[std::size_t(y) * level.Width + x], row + x * size);
    }
    return texture->UnlockRect(index);
}

}  // namespace

UINT TexelSize(Format format)
{
    switch (format) {
    case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8:
        return 4;
    case D3DFMT_A4R4G4B4: case D3DFMT_R5G6B5: case D3DFMT_A1R5G5B5: case D3DFMT_X1R5G5B5:
        return 2;
    default:
        return 0;
    }
}

bool PackPixel(Format format, std::uint32_t argb, void* out)
{
    std::uint16_t packed = 0;
    switch (format) {
    case D3DFMT_A8R8G8B8:
        std::memcpy(out, &argb, 4);
        return true;
    case D3DFMT_X8R8G8B8:
        argb |= 0xFF000000;
        std::memcpy(out, &argb, 4);
        return true;
    case D3DFMT_A4R4G4B4:
        packed = Pack16(argb, 4, 4, 4, 4);
        break;
    case D3DFMT_R5G6B5:
        packed = Pack16(argb, 0, 5, 6, 5);
        break;
    case D3DFMT_A1R5G5B5:
        packed = Pack16(argb, 1, 5, 5, 5);
        break;
    case D3DFMT_X1R5G5B5:
        packed = Pack16(argb, 0, 5, 5, 5) | 0x8000;
        break;
    default:
        return false;
    }
    std::memcpy(out, &packed, 2);
    return true;
}

HRESULT CreateTextureFromFileEx(Device* device, const char* path, UINT width, UINT height,
                                UINT mipLevels, DWORD usage, Format format, Pool pool,
                                DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                Texture** texture)
{
    if (!device || !path || !texture)
        return D3DERR_INVALIDCALL;
    std::vector<std::uint8_t> bytes;
    HRESULT hr = ReadFile(path, bytes);
    if (FAILED(hr))
        return hr;
    return CreateTextureFromMemoryEx(device, bytes, width, height, mipLevels, usage, format, pool,
                                     filter, mipFilter, colorKey, texture);
}

HRESULT CreateTextureFromMemoryEx(Device* device, std::span<const std::uint8_t> file, UINT width,
                                  UINT height, UINT mipLevels, DWORD usage, Format format,
                                  Pool pool, DWORD, DWORD, D3DCOLOR colorKey, Texture** texture)
{
    if (!device || !texture || colorKey != 0)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    DdsImage image;
    HRESULT hr = ReadDds(file, &image);
    if (FAILED(hr))
        return hr;
    if (format == D3DFMT_UNKNOWN)
        format = TexelSize(image.SourceFormat) ? image.SourceFormat : D3DFMT_A8R8G8B8;
    if (!TexelSize(format))
        return D3DERR_NOTAVAILABLE;
    // Only the file's own size is offered; other sizes would need resampling.
    if ((width != D3DX_DEFAULT && width != 0 && width != image.Levels[0].Width) ||
        (height != D3DX_DEFAULT && height != 0 && height != image.Levels[0].Height))
        return D3DERR_INVALIDCALL;

    Caps caps;
    device->GetDeviceCaps(&caps);
    std::vector<ImageLevel> levels = std::move(image.Levels);
    while (caps.MaxTextureWidth && (levels[0].Width > caps.MaxTextureWidth ||
                                    levels[0].Height > caps.MaxTextureHeight)) {
        if (levels.size() < 2)
            levels.push_back(DownsampleTriangle(levels[0]));
        levels.erase(levels.begin());
    }
    UINT fullChain = std::bit_width(std::max(levels[0].Width, levels[0].Height));
    UINT wanted = (mipLevels == D3DX_DEFAULT || mipLevels == 0) ? fullChain
                                                                : std::min(mipLevels, fullChain);
    levels.resize(std::min<std::size_t>(levels.size(), wanted));
    while (levels.size() < wanted)
        levels.push_back(DownsampleTriangle(levels.back()));

    Texture* created = nullptr;
    hr = device->CreateTexture(levels[0].Width, levels[0].Height, wanted, usage, format, pool,
                               &created);
    if (FAILED(hr))
        return hr;
    for (UINT i = 0; i < wanted; ++i) {
        hr = FillLevel(created, i, levels[i], format);
        if (FAILED(hr)) {
            created->Release();
            return hr;
        }
    }
    *texture = created;
    return S_OK;
}

}  // namespace platform::render
