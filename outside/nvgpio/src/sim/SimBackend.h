// The simulated board as a backend of the library.
#pragma once

#include "Backend.h"

#include <memory>

namespace nvgpio {

std::unique_ptr<Backend> MakeSimBackend();

}  // namespace nvgpio
