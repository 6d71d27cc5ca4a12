// Replacing a file the careful way, shared by the settings, profiles and the autostart entry:
// never through a link that someone else could have planted, never half-written, and never
// more than one stray temporary file however often a writer is killed.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The file that a write of `file` replaces: `file` itself when it is not a symbolic link. A link
// is followed only when the process is not the superuser and every link on the way and the final
// file belong to the process's effective user (the kernel's protected-symlinks rule, stricter for
// root). Otherwise nothing, with `refusal` saying why.
std::optional<std::filesystem::path> WriteTargetOf(const std::filesystem::path& file,
                                                   std::string& refusal);

// Whether the process may replace `file`, whose status is `status`: its write bits count even for
// the superuser, so a read-only file stays unchanged whoever runs the program.
bool MayReplace(const std::filesystem::path& file, const struct stat& status);

// The one temporary name a replacement of `target` uses ("<target>.tmp"). Writers of one target
// must exclude each other (a lock, or a single writer) for this name to be theirs alone.
std::filesystem::path TemporaryNameOf(const std::filesystem::path& target);

// Writes `content` under TemporaryNameOf(target) (a leftover of a killed writer is removed
// first), flushes it to disk and renames it over `target`, then flushes the folder. The new file
// takes the mode and, where the process may, the owner of `old`. False on any failure; `target`
// is then as it was.
bool ReplaceFileContent(const std::filesystem::path& target, std::string_view content,
                        const struct stat* old);

// Writes "<program>: <text>" on standard error, once per process for each distinct text, so a
// fault met at every settings access is reported once and not flooded.
void ReportOnce(const std::string& text);

}  // namespace platform
