// The Direct3D object on this machine: one adapter per screen, display modes from the X
// server's RandR extension, the HAL device on the display's OpenGL, and checks answered from
// what the OpenGL implementation can render.
#pragma once

#include "platform/render/Direct3D.h"

#include <cstddef>
#include <cstdint>

namespace platform::render {

inline constexpr UINT D3D_SDK_VERSION = 31;

// Null when there is no GUI application or no OpenGL 3.3 core context can be had.
Direct3D* Direct3DCreate(UINT sdkVersion);

// Whether `device` will report a reset of the card (made with D3DCREATE_RESET_NOTIFICATION on
// a driver that offers it).
bool DeviceWatchesResets(Device* device);
// Writes test patterns to `bytes` of video memory, copies them on the card and reads the copy
// back; `badWords` counts the 32-bit words that came back different.
HRESULT CheckVideoMemory(Device* device, std::size_t bytes, std::uint64_t* badWords);

}  // namespace platform::render
