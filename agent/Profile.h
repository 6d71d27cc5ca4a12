// A named profile: for each card, what the agent puts in force while the profile is active. Every
// part is optional; a part left out leaves that control as it is.
#pragma once

#include "common/monitor/FanCurve.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace agent {

enum class FanMode { Auto, Fixed, Curve };

struct FanSetting {
    FanMode Mode = FanMode::Auto;
    int Percent = 0;             // FanMode::Fixed
    monitor::FanCurve Curve;     // FanMode::Curve
    bool operator==(const FanSetting&) const = default;
};

struct ClockSetting {
    uint32_t CoreMHz = 0;
    uint32_t MemoryMHz = 0;
    bool operator==(const ClockSetting&) const = default;
};

struct CardProfile {
    std::optional<ClockSetting> Clocks;
    std::optional<FanSetting> Fan;
    std::optional<uint32_t> PowerLimitMilliwatts;
    std::optional<int32_t> VoltageOffsetMillivolts;
    bool operator==(const CardProfile&) const = default;
};

// Keyed by the card's id (its PCI slot, or "sim" for the simulated board).
struct Profile {
    std::map<std::string, CardProfile> Cards;
    bool operator==(const Profile&) const = default;
};

// A name that is a file name of its own: letters, digits, blanks, "-", "_" and "."; not starting
// with "." or a blank; at most 64 characters.
bool IsProfileName(std::string_view name);

// The profile file's text:
//   [Card 0000:0b:00.0]
//   CoreMHz=2400
//   MemoryMHz=1000
//   Fan=auto | fixed 40 | curve 40:30, 60:45, 80:100
//   PowerLimitMilliwatts=180000
//   VoltageOffsetMillivolts=-50
std::string ProfileText(const Profile& profile);

struct ProfileParse {
    std::optional<Profile> Value;
    std::string Error;  // names the line and the field at fault
};
ProfileParse ParseProfileText(std::string_view text);

// "auto", "fixed 40", "curve 40:30, 60:45": the form of the Fan field and of the fan commands.
std::string FanSettingText(const FanSetting& fan);
std::optional<FanSetting> ParseFanSetting(std::string_view text, std::string* error);

}  // namespace agent
