#include "RenderSettings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

namespace platform::render {

namespace {

bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::filesystem::path RenderSettingsFile()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    if (config && *config)
        base = config;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".config";
    else
        return {};
    return base / "gravik" / "render.ini";
}

std::optional<std::string> ReadRenderSetting(std::string_view section, std::string_view key)
{
    return ReadRenderSetting(RenderSettingsFile(), section, key);
}

std::optional<std::string> ReadRenderSetting(const std::filesystem::path& file,
                                             std::string_view section, std::string_view key)
{
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    bool inSection = false;
    std::string line;
    while (std::getline(in, line)) {
        std::string_view text = Trim(line);
        if (text.empty() || text.front() == ';' || text.front() == '#')
            continue;
        if (text.front() == '[' && text.back() == ']') {
            inSection = EqualIgnoringCase(Trim(text.substr(1, text.size() - 2)), section);
            continue;
        }
        auto equals = text.find('=');
        if (inSection && equals != std::string_view::npos &&
            EqualIgnoringCase(Trim(text.substr(0, equals)), key))
            return std::string(Trim(text.substr(equals + 1)));
    }
    return std::nullopt;
}

}  // namespace platform::render
