// Small sysfs trees of amdgpu cards with the clock files of the recorded trees (Polaris, Vega,
// Vega 20 with its single memory level, RDNA2, RDNA3, RDNA3 at its fresh-boot fan curve, RDNA4,
// one with overdrive off) and of a card with another driver, written into a
// temporary folder.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace helper_tests {

struct CardTree {
    std::string Name;
    std::string Driver;
    std::string OdTable;  // empty: no pp_od_clk_voltage
    std::string DpmSclk;
    std::string FanCurve;  // empty: no gpu_od/fan_ctrl/fan_curve
    std::map<std::string, std::string> PowerFiles;  // hwmon power1_* by name
};

const CardTree& CardNamed(const std::string& name);

// The card's PCI folder under <sysfsRoot>/bus/pci/devices/<slot>, at performance level "auto"
// with an automatic fan (pwm1 80 of 255; the recorded power1_* files beside it; a fan curve, where the card has one, that is also the
// curve the fake kernel resets to); returns it.
std::filesystem::path AddCard(const std::filesystem::path& sysfsRoot, const std::string& slot, const CardTree& card);

// Every regular file below `root` with its content, to show that nothing changed.
std::map<std::string, std::string> Contents(const std::filesystem::path& root);

// A snapshot of any control of the card at `slot` is left in the helper's run folder.
bool SnapshotsLeft(const std::filesystem::path& runFolder, const std::string& slot);

std::string ReadText(const std::filesystem::path& file);
void WriteText(const std::filesystem::path& file, const std::string& text);

}  // namespace helper_tests
