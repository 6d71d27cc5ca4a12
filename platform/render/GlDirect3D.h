// The Direct3D object on this machine: one adapter per screen, display modes from the X
// server's RandR extension, the HAL device on the display's OpenGL, and checks answered from
// what the OpenGL implementation can render.
#pragma once

#include "platform/render/Direct3D.h"

namespace platform::render {

inline constexpr UINT D3D_SDK_VERSION = 31;

// Null when there is no GUI application or no OpenGL 3.3 core context can be had.
Direct3D* Direct3DCreate(UINT sdkVersion);

}  // namespace platform::render
