// An amdgpu card's power limit (hwmon power1_cap, microwatts) and core voltage offset
// (OD_VDDGFX_OFFSET of the overdrive table, "vo <mV>" then "c"), each checked against the card's
// own files before the write and read back after it.
#include "Amdgpu.h"
#include "VddgfxOffset.h"

#include <cerrno>
#include <cstring>

namespace nvgpio::helper {

namespace {

const char* const OdFile = "pp_od_clk_voltage";
const char* const LevelFile = "power_dpm_force_performance_level";

}  // namespace

Answer AmdgpuCard::ReadPowerAndOffset(CardState& state)
{
    state.PowerLimit.reset();
    state.OffsetMv.reset();
    if (auto hwmon = Hwmon(); hwmon && Files.Read(Device / *hwmon / "power1_cap").Error == 0) {
        long cap = 0;
        if (Answer a = ReadNumber(*hwmon / "power1_cap", cap); !a.empty()) return a;
        state.PowerLimit = cap;
    }
    FileText table = Files.Read(Device / OdFile);
    if (table.Error == 0)
        if (auto offset = amdgpu::ParseVddgfxOffset(table.Text)) state.OffsetMv = offset->CurrentMv;
    return {};
}

Answer AmdgpuCard::SetPowerLimit(long milliwatts)
{
    auto hwmon = Hwmon();
    if (!hwmon || Files.Read(Device / *hwmon / "power1_cap").Error == ENOENT)
        return "UNSUPPORTED the card has no power limit";
    long lowest = 0, highest = 0;
    if (Answer a = ReadNumber(*hwmon / "power1_cap_max", highest); !a.empty()) return a;
    if (Files.Read(Device / *hwmon / "power1_cap_min").Error == 0)
        if (Answer a = ReadNumber(*hwmon / "power1_cap_min", lowest); !a.empty()) return a;
    const long long microwatts = static_cast<long long>(milliwatts) * 1000;
    if (microwatts < lowest || microwatts > highest)
        return "RANGE power limit " + std::to_string(milliwatts) + " mW is outside the card's " +
               std::to_string(lowest / 1000) + " … " + std::to_string(highest / 1000) + " mW";
    return WritePowerCap(microwatts);
}

Answer AmdgpuCard::WritePowerCap(long long microwatts)
{
    auto hwmon = Hwmon();
    if (!hwmon) return "UNSUPPORTED the card has no power limit";
    if (Answer a = WriteFile(*hwmon / "power1_cap", std::to_string(microwatts)); !a.empty()) return a;
    long readBack = 0;
    if (Answer a = ReadNumber(*hwmon / "power1_cap", readBack); !a.empty()) return a;
    if (readBack != microwatts) return "READBACK the card did not take the power limit";
    return {};
}

Answer AmdgpuCard::SetOffset(long millivolts)
{
    FileText table = Files.Read(Device / OdFile);
    if (table.Error != 0 && table.Error != ENOENT)
        return ErrnoName(table.Error) + " reading the clock table: " + std::strerror(table.Error);
    auto offset = table.Error == 0 ? amdgpu::ParseVddgfxOffset(table.Text) : std::nullopt;
    if (!offset) return "UNSUPPORTED the card has no core voltage offset";
    if (!offset->Allows(millivolts))
        return "RANGE core voltage offset " + std::to_string(millivolts) + " mV is outside the card's " +
               std::to_string(offset->Lowest()) + " … " + std::to_string(offset->Highest()) + " mV";
    return WriteOffset(millivolts);
}

// At the manual level, as every edit of the table; one command per write, as the kernel takes them.
Answer AmdgpuCard::WriteOffset(long millivolts)
{
    FileText level = Files.Read(Device / LevelFile);
    if (level.Error != 0) return ErrnoName(level.Error) + " reading the performance level: " + std::strerror(level.Error);
    if (level.Text.rfind("manual", 0) != 0)
        if (Answer a = WriteFile(LevelFile, "manual"); !a.empty()) return a;
    if (Answer a = WriteFile(OdFile, "vo " + std::to_string(millivolts)); !a.empty()) return a;
    if (Answer a = WriteFile(OdFile, "c"); !a.empty()) return a;
    FileText table = Files.Read(Device / OdFile);
    if (table.Error != 0) return ErrnoName(table.Error) + " reading the clock table: " + std::strerror(table.Error);
    auto offset = amdgpu::ParseVddgfxOffset(table.Text);
    if (!offset || offset->CurrentMv != millivolts) return "READBACK the card did not take the voltage offset";
    return {};
}

// Only what differs is written: the offset, then the level it was set at.
Answer AmdgpuCard::RestoreOffset(const CardState& state)
{
    CardState now;
    if (Answer a = ReadPowerAndOffset(now); !a.empty()) return a;
    Answer answer;
    if (state.OffsetMv && now.OffsetMv != state.OffsetMv) answer = WriteOffset(*state.OffsetMv);
    FileText level = Files.Read(Device / LevelFile);
    if (state.OffsetMv && !state.Level.empty() && level.Error == 0 && level.Text.substr(0, level.Text.find('\n')) != state.Level)
        if (Answer a = WriteFile(LevelFile, state.Level); answer.empty()) answer = a;
    return answer;
}

Answer AmdgpuCard::RestorePower(const CardState& state)
{
    CardState now;
    if (Answer a = ReadPowerAndOffset(now); !a.empty()) return a;
    if (!state.PowerLimit || now.PowerLimit == state.PowerLimit) return {};
    return WritePowerCap(*state.PowerLimit);
}

}  // namespace nvgpio::helper
