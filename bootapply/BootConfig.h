// /etc/gravik/boot.ini: what the boot apply puts on each card, in the per-card fields of the
// user profiles (so a profile's card section can be copied in):
//   [Boot]
//   TrialSeconds=5
//   [Card 0000:0b:00.0]
//   CoreMHz=2100
//   MemoryMHz=1000
//   PowerLimitMilliwatts=180000
//   VoltageOffsetMillivolts=-50
// Lines "# ..." and "; ..." are comments. The file is checked whole before anything is applied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bootapply {

struct CardSettings {
    std::string Slot;  // "0000:0b:00.0", lower-case hex
    std::optional<uint32_t> CoreMHz, MemoryMHz;
    std::optional<uint32_t> PowerLimitMilliwatts;
    std::optional<int32_t> VoltageOffsetMillivolts;
    bool HasFan = false;  // a Fan field: kept by the per-user agent, never at boot
};

struct BootConfig {
    int TrialSeconds = 5;
    std::vector<CardSettings> Cards;
};

struct ConfigParse {
    std::optional<BootConfig> Config;
    std::string Error;  // "line 4: CoreMHz: ..." when Config is empty
};

ConfigParse ParseBootConfig(const std::string& text);

// "clocks 2100/1000 MHz, power limit 180000 mW, voltage offset -50 mV"
std::string DescribeCard(const CardSettings& card);

bool IsPciSlot(const std::string& text);

}  // namespace bootapply
