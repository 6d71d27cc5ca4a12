// Creating textures from image files, as the renderer's texture loading needs.
#pragma once

#include "platform/render/Direct3D.h"
#include "platform/render/DdsReader.h"

namespace platform::render {

inline constexpr UINT D3DX_DEFAULT = 0xFFFFFFFF;
inline constexpr DWORD D3DX_FILTER_NONE = 1;
inline constexpr DWORD D3DX_FILTER_POINT = 2;
inline constexpr DWORD D3DX_FILTER_LINEAR = 3;
inline constexpr DWORD D3DX_FILTER_TRIANGLE = 4;
inline constexpr DWORD D3DX_FILTER_BOX = 5;
inline constexpr DWORD D3DX_FILTER_MIRROR = 0x70000;

// Loads a DDS file into a new texture: width and height D3DX_DEFAULT keep the file's size
// (halved while above the device's largest texture), mip levels D3DX_DEFAULT or 0 give the full
// chain, format D3DFMT_UNKNOWN keeps the file's; levels the file lacks are generated with the
// triangle filter. The colour key is not supported and must be 0.
HRESULT CreateTextureFromFileEx(Device* device, const char* path, UINT width, UINT height,
                                UINT mipLevels, DWORD usage, Format format, Pool pool,
                                DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                Texture** texture);

// The same from a file already in memory.
HRESULT CreateTextureFromMemoryEx(Device* device, std::span<const std::uint8_t> file, UINT width,
                                  UINT height, UINT mipLevels, DWORD usage, Format format,
                                  Pool pool, DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                  Texture** texture);

// An A8R8G8B8 pixel in one of the texture formats the layer creates; false for other formats.
bool PackPixel(Format format, std::uint32_t argb, void* out);
// The bytes a pixel takes in a texture format the layer creates; 0 for other formats.
UINT TexelSize(Format format);

}  // namespace platform::render
