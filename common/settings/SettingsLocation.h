// Where both utilities keep the settings file. A portable program folder (the build's dist/, a
// copy the user may write) keeps Gravik.ini beside the programs. An installed, read-only program
// folder cannot, so the file then lives in the user's configuration folder and is created there
// from the program folder's copy at the first start, bringing the languages and defaults along.
// The lock file always lies beside the file in use (SettingsLockPath), so both utilities agree.
#pragma once

#include "platform/os/Environment.h"

#include <filesystem>

namespace common {

inline constexpr const char* SettingsFileName = "Gravik.ini";

// The per-user file: <config home>/gravik/Gravik.ini.
std::filesystem::path UserSettingsFile(const platform::Environment& environment);

// The settings file to use for the program folder `programFolder`: its own Gravik.ini while the
// folder is writable, else the per-user file, seeded from the folder's copy when it does not exist
// yet. Should the per-user file be impossible to create, the folder's copy is used read-only.
std::filesystem::path SettingsFilePath(
    const std::filesystem::path& programFolder,
    const platform::Environment& environment = platform::ProcessEnvironment());

}  // namespace common
