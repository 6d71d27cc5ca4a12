// The system names files the Windows way (".\Image\back.bmp", ".\Volbrin.EXE", "nvgpio.dll").
// These functions give the Linux path each name stands for.
#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// A relative Windows path resolved against `base`: "\" (and "/") separate names, a leading ".\"
// is dropped, and each name is matched without regard to letter case against the entries that
// exist; a name with no match is kept as written, so the result names where the file would be.
// A path beginning with "/" is taken from the root instead of `base`.
std::filesystem::path ResolvePath(std::string_view systemPath, const std::filesystem::path& base);
std::filesystem::path ResolvePath(std::string_view systemPath);  // base: the current directory

// ".\Volbrin.EXE" → <current directory>/Volbrin: ".exe" dropped, letter case ignored.
std::filesystem::path ResolveProgram(std::string_view systemName);

// "nvgpio.dll" → <program folder>/nvgpio.so (a bare name means the program's own folder);
// ".\nvgpio.dll" → <current directory>/nvgpio.so. Always absolute.
std::filesystem::path ResolveLibrary(std::string_view systemName);

// The folder of the running executable.
std::filesystem::path ProgramFolder();

// Makes ProgramFolder() the current directory, as a desktop starts a program in its own folder
// (a shell would not); every relative name of the system then means the program folder. False
// when it cannot be entered.
bool EnterProgramFolder();

// Whether `folder` is an installed copy, which no program of the suite writes, root included:
// one under the system's prefix (/usr), or one that belongs to another user than the caller.
inline const std::filesystem::path SystemPrefix = "/usr";
bool InstalledCopy(const std::filesystem::path& folder);

// Whether `folder` and every folder above it belong to this user or root and nobody else may
// write them (no group or other write permission), so no other user can put files there or swap
// a folder on the way. False when a folder cannot be examined.
bool OnlyOwnerMayChange(const std::filesystem::path& folder);

// Whether files can be created and replaced in `folder` by this user. The permission bits decide
// for root too, so a copy that was made read-only stays read-only; a read-only mount never is,
// nor an installed copy.
bool FolderWritable(const std::filesystem::path& folder);

}  // namespace platform
