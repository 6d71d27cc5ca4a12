// The render layer's own small settings: where the platform kept machine-wide values of the 3D
// runtime (the SDK's sample folder), a plain file the user or an installer may write.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::render {

// $XDG_CONFIG_HOME/gravik/render.ini (~/.config/... without the variable).
std::filesystem::path RenderSettingsFile();

// The value of `key` in `[section]`, both matched without regard to case; nothing when the file,
// the section or the key is absent.
std::optional<std::string> ReadRenderSetting(std::string_view section, std::string_view key);
std::optional<std::string> ReadRenderSetting(const std::filesystem::path& file,
                                             std::string_view section, std::string_view key);

}  // namespace platform::render
