// The file behind the settings: whole-file reads under a shared lock and whole-file replacement
// under an exclusive lock, so programs sharing the file neither lose writes nor see a torn file.
#pragma once

#include "platform/os/Clock.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace common {

// Nobody keeps settings this large; a bigger file is read only this far and never rewritten, so
// a runaway file can neither exhaust memory nor be cut short by a write.
inline constexpr std::size_t kMaxSettingsFileSize = 16u << 20;

// How long an access waits for the lock before it gives up, counted afresh whenever the file
// changes meanwhile (its holder is writing, not sitting on it). Anyone able to hold the lock could
// otherwise freeze every program using the file.
inline constexpr std::chrono::milliseconds kSettingsLockWait{2000};

// How an access waits for the lock: paced by `Clock` (null: the system clock), at most `Limit`.
struct SettingsLockWait {
    platform::Clock* Clock = nullptr;
    std::chrono::milliseconds Limit = kSettingsLockWait;
};

// The advisory lock shared by every program using `file`: a lock file beside it ("<name>.lock",
// mode 0600), since the settings file itself is replaced on every write. `file` is the file
// actually written, a link's target rather than the link.
std::filesystem::path SettingsLockPath(const std::filesystem::path& file);

// The file's bytes (at most kMaxSettingsFileSize); nothing when it is missing, not a regular file
// or its lock stays taken beyond the wait's limit.
std::optional<std::string> ReadSettingsFile(const std::filesystem::path& file,
                                            const SettingsLockWait& wait = {});

// Why a file that is there cannot be read now (its lock stays taken beyond the wait's limit, no
// permission, not a regular file); nothing when it can be read or does not exist at all.
std::optional<std::string> SettingsReadFailure(const std::filesystem::path& file,
                                               const SettingsLockWait& wait = {});

// The installation's own copy behind a per-user file: read without the lock, since no program
// writes it, and a lock file would have to be made in the program folder.
std::optional<std::string> ReadInstalledSettingsFile(const std::filesystem::path& file);

// Reads the file (empty when missing), asks `edit` for the new content and puts it in place
// atomically: "<file>.tmp" in the same folder, flushed to disk, renamed over the old one with the
// old one's permissions. A symbolic link is written through only where platform::WriteTargetOf
// allows it. `edit` returning nothing leaves the file alone. Returns false when the file was not
// written (read-only, too large, no lock within the wait's limit, a link not to be followed, any
// I/O failure); the old file is then intact. Refusals that are not the file's own read-only state
// are said once on standard error, since nothing else reports a failed write.
bool ReplaceSettingsFile(const std::filesystem::path& file,
                         const std::function<std::optional<std::string>(const std::string&)>& edit,
                         const SettingsLockWait& wait = {});

}  // namespace common
