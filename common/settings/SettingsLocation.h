// Where both utilities keep the settings file. A portable program folder (the build's dist/, a
// copy the user may write) keeps Gravik.ini beside the programs. An installed, read-only program
// folder cannot, so what the programs write then lives in the user's configuration folder, and
// only that: the hint texts and the installation's defaults stay in the program folder's copy,
// which is read behind the user's file (OpenSettings), so an update's texts reach every user.
// The lock file always lies beside the file in use (SettingsLockPath), so both utilities agree.
#pragma once

#include "IniFile.h"
#include "platform/os/Environment.h"

#include <filesystem>

namespace common {

inline constexpr const char* SettingsFileName = "Gravik.ini";

// The per-user file: <config home>/gravik/Gravik.ini.
std::filesystem::path UserSettingsFile(const platform::Environment& environment);

// The settings file to use for the program folder `programFolder`: its own Gravik.ini while the
// folder is writable, else the per-user file (its folder is made; the file appears at the first
// write). Should the per-user folder be impossible to make, the folder's copy is used read-only.
std::filesystem::path SettingsFilePath(
    const std::filesystem::path& programFolder,
    const platform::Environment& environment = platform::ProcessEnvironment());

// The program folder's own file when the file in use is the per-user one, else empty.
std::filesystem::path ShippedSettingsFile(
    const std::filesystem::path& programFolder,
    const platform::Environment& environment = platform::ProcessEnvironment());

// The settings as both utilities see them: the file in use, with the shipped file behind it.
IniFile OpenSettings(const std::filesystem::path& programFolder, IniFileOptions options = {},
                     const platform::Environment& environment = platform::ProcessEnvironment());

}  // namespace common
