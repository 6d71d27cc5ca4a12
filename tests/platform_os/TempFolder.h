// A temporary folder removed with its contents at the end of the test, and a guard that puts
// the current directory back.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace testing_support {

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "gvk-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        Path = pattern;
    }
    ~TempFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(Path, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return Path; }

    // Creates the file (and its folders) with the given content; returns its path.
    std::filesystem::path Write(const std::filesystem::path& relative, const std::string& content = {}) const
    {
        std::filesystem::path file = Path / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

private:
    std::filesystem::path Path;
};

class CurrentDirectoryGuard {
public:
    explicit CurrentDirectoryGuard(const std::filesystem::path& now)
        : Previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(now);
    }
    ~CurrentDirectoryGuard()
    {
        std::error_code error;
        std::filesystem::current_path(Previous, error);
    }
    CurrentDirectoryGuard(const CurrentDirectoryGuard&) = delete;
    CurrentDirectoryGuard& operator=(const CurrentDirectoryGuard&) = delete;

private:
    std::filesystem::path Previous;
};

}  // namespace testing_support
