// The Run key as the user's XDG autostart folder: each value is a desktop entry
// "<name>.desktop" whose Exec line holds the program path, quoted by the desktop-entry rules.
#pragma once

#include "Environment.h"
#include "Registry.h"

#include <filesystem>

namespace platform {

class XdgAutostartRegistry final : public Registry {
public:
    explicit XdgAutostartRegistry(std::filesystem::path autostartFolder);
    // The folder of this process's environment.
    XdgAutostartRegistry();

    std::unique_ptr<RegistryKey> OpenRunKey() override;
    std::unique_ptr<RegistryKey> CreateRunKey() override;

    // $XDG_CONFIG_HOME/autostart; $HOME/.config/autostart when XDG_CONFIG_HOME is unset, empty
    // or relative (the base-directory rules ignore a relative one).
    static std::filesystem::path AutostartFolder(const Environment& environment);

private:
    std::filesystem::path Folder;
};

// Desktop-entry text forms, exposed for tests.
namespace desktop_entry {
// One argument of an Exec line: double-quoted, with `"`, backquote, `$` and `\` escaped, `%`
// doubled, then escaped as a string value (so a literal backslash becomes four).
std::string QuoteExecArgument(const std::string& argument);
// The first argument of an Exec value as written in the file; std::nullopt when malformed.
std::optional<std::string> FirstExecArgument(const std::string& fileValue);
// A value of type string: backslash, newline, tab and carriage return escaped.
std::string EscapeString(const std::string& value);
std::string UnescapeString(const std::string& fileValue);
}  // namespace desktop_entry

}  // namespace platform
