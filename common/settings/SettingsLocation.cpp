#include "SettingsLocation.h"

#include "platform/os/Paths.h"

#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace common {

fs::path UserSettingsFile(const platform::Environment& environment)
{
    return platform::ConfigHome(environment) / "gravik" / SettingsFileName;
}

fs::path SettingsFilePath(const fs::path& programFolder, const platform::Environment& environment)
{
    const fs::path programCopy = platform::ResolvePath(SettingsFileName, programFolder);
    if (platform::FolderWritable(programFolder))
        return programCopy;
    const fs::path user = UserSettingsFile(environment);
    std::error_code error;
    if (fs::exists(user, error))
        return user;
    fs::create_directories(user.parent_path(), error);
    return fs::is_directory(user.parent_path(), error) ? user : programCopy;
}

fs::path ShippedSettingsFile(const fs::path& programFolder, const platform::Environment& environment)
{
    const fs::path programCopy = platform::ResolvePath(SettingsFileName, programFolder);
    return SettingsFilePath(programFolder, environment) == programCopy ? fs::path() : programCopy;
}

IniFile OpenSettings(const fs::path& programFolder, IniFileOptions options,
                     const platform::Environment& environment)
{
    const fs::path file = SettingsFilePath(programFolder, environment);
    const fs::path programCopy = platform::ResolvePath(SettingsFileName, programFolder);
    options.ShippedFile = file == programCopy ? fs::path() : programCopy;
    return IniFile(file.string(), std::move(options));
}

}  // namespace common
