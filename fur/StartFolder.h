// The folder the renderer works in: the registered start-up entry's folder when there is one,
// else the folder of the running program (a shell may start it anywhere; its media are there).
#pragma once

#include "platform/os/Registry.h"

#include <filesystem>

namespace fur {

std::filesystem::path StartFolder(platform::Registry& registry,
                                  const std::filesystem::path& programFolder);

}  // namespace fur
