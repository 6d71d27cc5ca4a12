#include "SettingsLocation.h"

#include "platform/os/Paths.h"

#include <atomic>
#include <string>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace common {

namespace {

// Copies `from` to `to` unless `to` exists by then: the copy is made under a private name and
// linked into place, so two programs starting at once never see a half-written file and the one
// that comes second keeps what the first made.
void SeedCopy(const fs::path& from, const fs::path& to)
{
    static std::atomic<unsigned> counter{0};
    std::error_code error;
    fs::create_directories(to.parent_path(), error);
    std::string name = ".";
    name += to.filename().string();
    name += '.';
    name += std::to_string(::getpid());
    name += '.';
    name += std::to_string(counter++);
    name += ".seed";
    const fs::path temporary = to.parent_path() / name;
    if (fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, error)) {
        fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::add, error);
        ::link(temporary.c_str(), to.c_str());
    }
    fs::remove(temporary, error);
}

}  // namespace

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
    if (!fs::exists(programCopy, error)) {
        // Nothing to bring along: the first write creates the file, in a folder that must exist.
        fs::create_directories(user.parent_path(), error);
        return fs::is_directory(user.parent_path(), error) ? user : programCopy;
    }
    SeedCopy(programCopy, user);
    return fs::exists(user, error) ? user : programCopy;
}

}  // namespace common
