// Reading environment variables through a seam, so tests pass their own values.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// The value of a variable, or std::nullopt when it is not set.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;

// The environment of this process.
Environment ProcessEnvironment();

// The user's home folder: $HOME when set, else the account's, else "/".
std::filesystem::path HomeFolder(const Environment& environment);

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path (the
// base-directory rules ignore a relative one), else $HOME/.config, else the account's home/.config.
std::filesystem::path ConfigHome(const Environment& environment);

// The user's state folder: $XDG_STATE_HOME when it is an absolute path, else $HOME/.local/state.
std::filesystem::path StateHome(const Environment& environment);

// $XDG_RUNTIME_DIR when it is an absolute path; nothing otherwise (the base-directory rules give
// no fallback for it).
std::optional<std::filesystem::path> RuntimeFolder(const Environment& environment);

}  // namespace platform
