#include "Environment.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace platform {

std::filesystem::path HomeFolder(const Environment& environment)
{
    if (auto home = environment("HOME"); home && !home->empty())
        return *home;
    if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr)
        return user->pw_dir;
    return "/";
}

Environment ProcessEnvironment()
{
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr)
            return std::nullopt;
        return std::string(value);
    };
}

std::filesystem::path ConfigHome(const Environment& environment)
{
    auto configHome = environment("XDG_CONFIG_HOME");
    if (configHome && std::filesystem::path(*configHome).is_absolute())
        return *configHome;
    return HomeFolder(environment) / ".config";
}

std::filesystem::path StateHome(const Environment& environment)
{
    auto stateHome = environment("XDG_STATE_HOME");
    if (stateHome && std::filesystem::path(*stateHome).is_absolute())
        return *stateHome;
    return HomeFolder(environment) / ".local" / "state";
}

std::optional<std::filesystem::path> RuntimeFolder(const Environment& environment)
{
    auto runtime = environment("XDG_RUNTIME_DIR");
    if (runtime && std::filesystem::path(*runtime).is_absolute())
        return std::filesystem::path(*runtime);
    return std::nullopt;
}

}  // namespace platform
