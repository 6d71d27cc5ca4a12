// The file behind the settings: whole-file reads under a shared lock and whole-file replacement
// under an exclusive lock, so programs sharing the file neither lose writes nor see a torn file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace common {

// Nobody keeps settings this large; a bigger file is read only this far and never rewritten, so
// a runaway file can neither exhaust memory nor be cut short by a write.
inline constexpr std::size_t kMaxSettingsFileSize = 16u << 20;

// The advisory lock shared by every program using `file`: a lock file beside it ("<name>.lock"),
// since the settings file itself is replaced on every write.
std::filesystem::path SettingsLockPath(const std::filesystem::path& file);

// The file's bytes (at most kMaxSettingsFileSize); nothing when it is missing or not a regular file.
std::optional<std::string> ReadSettingsFile(const std::filesystem::path& file);

// Reads the file (empty when missing), asks `edit` for the new content and puts it in place
// atomically: a temporary file in the same folder, flushed to disk, renamed over the old one with
// the old one's permissions. `edit` returning nothing leaves the file alone. Returns false when the
// file was not written (read-only, too large, no lock, any I/O failure); the old file is then intact.
bool ReplaceSettingsFile(const std::filesystem::path& file,
                         const std::function<std::optional<std::string>(const std::string&)>& edit);

}  // namespace common
