// The helper's only way to the card's files, so tests can put a kernel-like fake behind it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nvgpio::helper {

struct FileText {
    int Error = 0;  // the errno of a failed read, 0 when Text holds the file
    std::string Text;
};

class SysfsFiles {
public:
    virtual ~SysfsFiles() = default;
    virtual FileText Read(const std::filesystem::path& file) = 0;
    // The whole text in one write() call, as sysfs attributes take it: 0 or the errno answered.
    virtual int Write(const std::filesystem::path& file, std::string_view text) = 0;
    virtual std::vector<std::string> List(const std::filesystem::path& folder) = 0;
};

// The real files: opened without following a link at the last step, never created.
class RealSysfsFiles final : public SysfsFiles {
public:
    FileText Read(const std::filesystem::path& file) override;
    int Write(const std::filesystem::path& file, std::string_view text) override;
    std::vector<std::string> List(const std::filesystem::path& folder) override;
};

}  // namespace nvgpio::helper
