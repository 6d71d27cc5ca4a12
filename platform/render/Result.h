// Result codes of the render layer, with the values the renderer compares and reports.
#pragma once

#include <cstdint>

namespace platform::render {

using HRESULT = std::int32_t;

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

constexpr HRESULT MakeResult(std::uint32_t code) { return static_cast<HRESULT>(code); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_FAIL = MakeResult(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = MakeResult(0x80070057u);
inline constexpr HRESULT E_OUTOFMEMORY = MakeResult(0x8007000Eu);
inline constexpr HRESULT E_NOTIMPL = MakeResult(0x80004001u);
// A file that was looked for and not found.
inline constexpr HRESULT HRESULT_FILE_NOT_FOUND = MakeResult(0x80070002u);

constexpr HRESULT MakeDeviceResult(std::uint32_t code) { return MakeResult(0x88760000u | code); }

inline constexpr HRESULT D3DERR_MOREDATA = MakeDeviceResult(163);
inline constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = MakeDeviceResult(380);
inline constexpr HRESULT D3DERR_DRIVERINTERNALERROR = MakeDeviceResult(2087);
inline constexpr HRESULT D3DERR_NOTFOUND = MakeDeviceResult(2150);
inline constexpr HRESULT D3DERR_DEVICELOST = MakeDeviceResult(2152);
inline constexpr HRESULT D3DERR_DEVICENOTRESET = MakeDeviceResult(2153);
inline constexpr HRESULT D3DERR_NOTAVAILABLE = MakeDeviceResult(2154);
inline constexpr HRESULT D3DERR_INVALIDCALL = MakeDeviceResult(2156);
// A texture file whose content cannot be read.
inline constexpr HRESULT D3DXERR_INVALIDDATA = MakeDeviceResult(2905);

}  // namespace platform::render
