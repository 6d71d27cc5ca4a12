#include "Paths.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <cctype>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace platform {

namespace {

bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() &&
           EqualIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

std::vector<std::string> SplitNames(std::string_view systemPath)
{
    std::vector<std::string> names;
    std::string current;
    for (char c : systemPath) {
        if (c == '\\' || c == '/') {
            if (!current.empty() && current != ".")
                names.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty() && current != ".")
        names.push_back(current);
    return names;
}

// The entry of `folder` spelled like `name` regardless of case: an exact match wins, otherwise the
// first case-insensitive match in directory order sorted by name, so the choice is stable.
std::string MatchEntry(const fs::path& folder, const std::string& name)
{
    std::error_code error;
    if (name == ".." || fs::exists(folder / name, error))
        return name;
    std::vector<std::string> matches;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::string candidate = entry.path().filename().string();
        if (EqualIgnoringCase(candidate, name))
            matches.push_back(candidate);
    }
    if (matches.empty())
        return name;
    std::ranges::sort(matches);
    return matches.front();
}

std::string ReplaceSuffix(std::string name, std::string_view from, std::string_view to)
{
    if (EndsWithIgnoringCase(name, from))
        name.replace(name.size() - from.size(), from.size(), to);
    return name;
}

bool NamesFolder(std::string_view systemName)
{
    return systemName.find('\\') != std::string_view::npos ||
           systemName.find('/') != std::string_view::npos;
}

}  // namespace

fs::path ResolvePath(std::string_view systemPath, const fs::path& base)
{
    // A path that is already a Linux absolute path (a file dialog's answer) keeps its root.
    fs::path result = systemPath.starts_with('/') ? fs::path("/") : base;
    for (const std::string& name : SplitNames(systemPath))
        result /= MatchEntry(result, name);
    return result;
}

fs::path ResolvePath(std::string_view systemPath)
{
    return ResolvePath(systemPath, fs::current_path());
}

fs::path ResolveProgram(std::string_view systemName)
{
    return ResolvePath(ReplaceSuffix(std::string(systemName), ".exe", ""));
}

fs::path ResolveLibrary(std::string_view systemName)
{
    std::string linuxName = ReplaceSuffix(std::string(systemName), ".dll", ".so");
    fs::path base = NamesFolder(systemName) ? fs::current_path() : ProgramFolder();
    return ResolvePath(linuxName, base);
}

fs::path ProgramFolder()
{
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path() : self.parent_path();
}

bool EnterProgramFolder()
{
    std::error_code error;
    fs::current_path(ProgramFolder(), error);
    return !error;
}

bool InstalledCopy(const fs::path& folder)
{
    std::error_code error;
    const fs::path real = fs::weakly_canonical(folder, error);
    const auto systemEnd = std::mismatch(SystemPrefix.begin(), SystemPrefix.end(), real.begin(), real.end()).first;
    if (!error && systemEnd == SystemPrefix.end())
        return true;
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && info.st_uid != ::geteuid();
}

bool FolderWritable(const fs::path& folder)
{
    struct statvfs volume {};
    struct stat info {};
    if (::statvfs(folder.c_str(), &volume) != 0 || (volume.f_flag & ST_RDONLY) != 0 ||
        ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || InstalledCopy(folder))
        return false;
    if (::geteuid() != 0)
        return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    // Root may write anywhere; the folder's own bits tell whether it is meant to be written.
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace platform

namespace platform {

bool OnlyOwnerMayChange(const fs::path& folder)
{
    std::error_code error;
    const fs::path real = fs::canonical(folder, error);
    if (error)
        return false;
    const uid_t user = ::geteuid();
    for (fs::path at = real;; at = at.parent_path()) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return false;
        if ((info.st_uid != user && info.st_uid != 0) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return false;
        if (at == at.parent_path())
            return true;
    }
}

}  // namespace platform
