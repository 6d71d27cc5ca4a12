#include "CardTrees.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace helper_tests {

namespace fs = std::filesystem;

namespace {

const std::vector<CardTree>& Cards()
{
    static const std::vector<CardTree> cards{
        {"polaris", "amdgpu",
         "OD_SCLK:\n0:        300MHz        750mV\n1:        600MHz        769mV\n2:        900MHz        912mV\n"
         "3:       1145MHz        975mV\n4:       1215MHz       1050mV\n5:       1257MHz       1100mV\n"
         "6:       1300MHz       1125mV\n7:       1366MHz       1150mV\n"
         "OD_MCLK:\n0:        300MHz        750mV\n1:       1000MHz        825mV\n2:       1750MHz        975mV\n"
         "OD_RANGE:\nSCLK:     300MHz       2000MHz\nMCLK:     300MHz       2250MHz\nVDDC:     750mV        1200mV\n",
         "0: 300Mhz\n1: 1366Mhz *\n"},
        {"rdna2", "amdgpu",
         "OD_SCLK:\n0: 500Mhz\n1: 2499Mhz\nOD_MCLK:\n0: 97Mhz\n1: 1000MHz\nOD_VDDGFX_OFFSET:\n-10mV\n"
         "OD_RANGE:\nSCLK:     500Mhz       3000Mhz\nMCLK:     674Mhz       1075Mhz\n",
         "0: 500Mhz\n1: 2499Mhz *\n"},
        {"rdna3", "amdgpu",
         "OD_SCLK:\n0: 500Mhz\n1: 2500Mhz\nOD_MCLK:\n0: 97Mhz\n1: 1249Mhz\nOD_VDDGFX_OFFSET:\n0mV\n"
         "OD_VDDC_CURVE:\n0: 0mV\nOD_RANGE:\nSCLK:     500Mhz       5000Mhz\nMCLK:      97Mhz       1500Mhz\n",
         "0: 500Mhz\n1: 2500Mhz *\n"},
        {"rdna4", "amdgpu",
         "OD_SCLK_OFFSET:\n0Mhz\nOD_MCLK:\n0: 97Mhz\n1: 1258Mhz\n"
         "OD_RANGE:\nSCLK_OFFSET:    -500Mhz       1000Mhz\nMCLK:      97Mhz       1500Mhz\n",
         "0: 500Mhz\n1: 2970Mhz *\n"},
        {"overdrive-off", "amdgpu", "OD_SCLK:\n0: 500Mhz\n1: 2499Mhz\nOD_MCLK:\n0: 97Mhz\n1: 1000MHz\n",
         "0: 500Mhz\n1: 2499Mhz *\n"},
        {"intel", "i915", "", ""},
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

std::string ReadText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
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
    WriteText(device / "power_dpm_force_performance_level", "auto\n");
    WriteText(device / "hwmon/hwmon3/pwm1", "80\n");
    WriteText(device / "hwmon/hwmon3/pwm1_enable", "2\n");
    WriteText(device / "hwmon/hwmon3/pwm1_max", "255\n");
    return device;
}

std::map<std::string, std::string> Contents(const fs::path& root)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && !entry.is_symlink()) files[entry.path().string()] = ReadText(entry.path());
    return files;
}

}  // namespace helper_tests
