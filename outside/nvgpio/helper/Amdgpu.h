// One amdgpu card: its clock table, performance level and fan, each value checked against the
// card's own ranges before anything is written.
#pragma once

#include "OdTable.h"
#include "SysfsFiles.h"

#include <filesystem>
#include <optional>
#include <string>

namespace nvgpio::helper {

// "" when a step succeeded, else "<CODE> <what happened>", the form the protocol answers.
using Answer = std::string;

struct FanState {
    int Enable = 2;  // pwm1_enable: 0 full speed, 1 manual, 2 automatic
    long Pwm = 0;
    bool operator==(const FanState&) const = default;
};

// What the helper puts back: the table, the performance level and the fan as they were.
struct CardState {
    std::string Level;
    std::string TableText;
    std::optional<FanState> Fan;
};

class AmdgpuCard {
public:
    AmdgpuCard(SysfsFiles& files, std::filesystem::path device);

    Answer Read(CardState& state);
    // Makes core/memory (MHz) the top clocks; memory is left alone on a card without a memory
    // table. The card's answer is read back and compared.
    Answer SetClocks(long coreMhz, long memoryMhz);
    // percent 0 … 100, or nothing for automatic control.
    Answer SetFan(std::optional<long> percent);
    Answer Restore(const CardState& state);

private:
    Answer ReadTable(OdTable& table);
    Answer WriteTable(const OdTable& current, const OdTable& target);
    Answer WriteFile(const std::filesystem::path& file, const std::string& text);
    Answer ReadNumber(const std::filesystem::path& file, long& value);
    std::optional<std::filesystem::path> Hwmon();
    Answer TopSclkAtNoOffset(const OdTable& table, long& mhz);

    SysfsFiles& Files;
    std::filesystem::path Device;
};

// "EINVAL" for EINVAL: the kernel's answer as the protocol names it.
std::string ErrnoName(int error);

}  // namespace nvgpio::helper
