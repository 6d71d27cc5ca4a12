// Read access to the kernel's device tree under one root: "/" for the installed library, a
// recorded tree in tests. Every path given is relative to the root ("sys/class/drm").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nvgpio::hw {

class Sysfs {
public:
    explicit Sysfs(std::string root = "/");

    const std::string& Root() const { return root_; }
    std::string Path(std::string_view relative) const;

    // The file's text (small attribute files only), nothing when it cannot be read.
    std::optional<std::string> Read(std::string_view relative) const;
    // The first line, blanks around it removed.
    std::optional<std::string> Line(std::string_view relative) const;
    // A whole decimal or 0x-hex number on the first line.
    std::optional<int64_t> Number(std::string_view relative) const;
    // The last part of a symbolic link's target ("amdgpu" for ".../drivers/amdgpu").
    std::optional<std::string> LinkName(std::string_view relative) const;
    // Names in a folder, sorted; empty when it cannot be listed.
    std::vector<std::string> List(std::string_view relative) const;
    bool Exists(std::string_view relative) const;

private:
    std::string root_;
};

std::optional<int64_t> ParseWhole(std::string_view text);
std::string Trim(std::string_view text);

}  // namespace nvgpio::hw
