// Real files of a fixture tree with the amdgpu kernel's rules for pp_od_clk_voltage in front:
// one command per write, at most 127 bytes, values inside OD_RANGE, a minimum never above its
// maximum, edits only at the manual performance level and seen only after "c", and EPERM on
// every file of a card that is "resetting" (a file named fake_resetting in its folder).
// RDNA3's gpu_od/fan_ctrl/fan_curve likewise: one point per write, values inside its OD_RANGE,
// temperatures rising after every write, seen only after "c"; "r" takes the card's default
// curve (fake_default_fan_curve beside it). Such a card refuses pwm1 and pwm1_enable.
// "vo <mV>" moves the OD_VDDGFX_OFFSET within its VDDGFX_OFFSET range (none: refused), seen after
// "c"; hwmon power1_cap takes only a value within power1_cap_min … power1_cap_max.
// Every write that reaches a file is recorded.
#pragma once

#include "FanCurve.h"
#include "OdTable.h"
#include "SysfsFiles.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace helper_tests {

struct RecordedWrite {
    std::string File;  // the file's name
    std::string Text;
    bool operator==(const RecordedWrite&) const = default;
};

class KernelLikeFiles final : public nvgpio::helper::SysfsFiles {
public:
    nvgpio::helper::FileText Read(const std::filesystem::path& file) override;
    int Write(const std::filesystem::path& file, std::string_view text) override;
    std::vector<std::string> List(const std::filesystem::path& folder) override;

    std::vector<RecordedWrite> Writes;

private:
    int EditTable(const std::filesystem::path& file, std::string_view text);
    int EditFanCurve(const std::filesystem::path& file, std::string_view text);

    nvgpio::helper::RealSysfsFiles Real;
    std::map<std::filesystem::path, nvgpio::OdTable> Pending;
    std::map<std::filesystem::path, nvgpio::helper::FanCurve> PendingCurves;
    std::map<std::filesystem::path, long> PendingOffsets;
};

// The curve as the kernel prints it.
std::string RenderFanCurve(const nvgpio::helper::FanCurve& curve);

// The table as the kernel prints it.
std::string RenderOdTable(const nvgpio::OdTable& table);

}  // namespace helper_tests
