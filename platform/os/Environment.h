// Reading environment variables through a seam, so tests pass their own values.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace platform {

// The value of a variable, or std::nullopt when it is not set.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;

// The environment of this process.
Environment ProcessEnvironment();

}  // namespace platform
