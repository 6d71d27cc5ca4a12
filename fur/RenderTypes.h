// The renderer is written against the render layer's Direct3D-shaped names.
#pragma once

#include "platform/render/Direct3D.h"

namespace fur {
using namespace platform::render;
}
