#include "CardTrees.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace helper_tests {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

namespace {

// The card files as the recorded trees of real cards hold them (tests/nvgpio/hardware/cards).
CardTree Recorded(const std::string& name)
{
    CardTree card{name, "amdgpu", "", "", "", {}};
    const fs::path tree = fs::path(GVK_SOURCE_DIR) / "tests/nvgpio/hardware/cards" / name / "sys/devices";
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        if (entry.path().filename() == "pp_od_clk_voltage") card.OdTable = ReadText(entry.path());
        if (entry.path().filename() == "pp_dpm_sclk") card.DpmSclk = ReadText(entry.path());
        if (entry.path().filename() == "fan_curve") card.FanCurve = ReadText(entry.path());
        if (entry.path().filename().string().starts_with("power1_"))
            card.PowerFiles[entry.path().filename().string()] = ReadText(entry.path());
    }
    return card;
}

const std::vector<CardTree>& Cards()
{
    static const std::vector<CardTree> cards{
        Recorded("polaris"), Recorded("vega"),          Recorded("rdna2"),     Recorded("rdna3"),
        Recorded("rdna4"),   Recorded("overdrive-off"), Recorded("vega20"), Recorded("rdna3-fresh-boot"),
        {"intel", "i915", "", "", "", {}},
    };
    return cards;
}

}  // namespace

const CardTree& CardNamed(const std::string& name)
{
    for (const CardTree& card : Cards())
        if (card.Name == name) return card;
    throw std::logic_error("no card tree " + name);
}

void WriteText(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

fs::path AddCard(const fs::path& sysfsRoot, const std::string& slot, const CardTree& card)
{
    const fs::path device = sysfsRoot / "bus/pci/devices" / slot;
    fs::create_directories(device);
    fs::create_symlink("../../../bus/pci/drivers/" + card.Driver, device / "driver");
    if (!card.OdTable.empty()) WriteText(device / "pp_od_clk_voltage", card.OdTable);
    if (!card.DpmSclk.empty()) WriteText(device / "pp_dpm_sclk", card.DpmSclk);
    if (!card.FanCurve.empty()) {
        WriteText(device / "gpu_od/fan_ctrl/fan_curve", card.FanCurve);
        WriteText(device / "gpu_od/fan_ctrl/fake_default_fan_curve", card.FanCurve);
    }
    WriteText(device / "power_dpm_force_performance_level", "auto\n");
    WriteText(device / "hwmon/hwmon3/pwm1", "80\n");
    WriteText(device / "hwmon/hwmon3/pwm1_enable", "2\n");
    WriteText(device / "hwmon/hwmon3/pwm1_max", "255\n");
    for (const auto& [name, text] : card.PowerFiles) WriteText(device / "hwmon/hwmon3" / name, text);
    return device;
}

bool SnapshotsLeft(const fs::path& runFolder, const std::string& slot)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(runFolder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(slot + ".") && name.ends_with(".snapshot")) return true;
    }
    return false;
}

std::map<std::string, std::string> Contents(const fs::path& root)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && !entry.is_symlink()) files[entry.path().string()] = ReadText(entry.path());
    return files;
}

}  // namespace helper_tests
