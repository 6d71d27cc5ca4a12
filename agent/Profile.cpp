#include "Profile.h"

#include "common/settings/ProfileText.h"

#include <charconv>
#include <limits>

namespace agent {

namespace {

constexpr std::size_t kLongestName = 64;
constexpr std::size_t kLongestText = 64 * 1024;

template <typename T>
std::optional<T> Number(std::string_view text)
{
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool IsCardId(std::string_view id)
{
    if (id.empty() || id.size() > 32)
        return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':' ||
              c == '.' || c == '_' || c == '-'))
            return false;
    return true;
}

// One "Key=value" of a card section. Error text naming the field, or none.
std::optional<std::string> ApplyField(CardProfile& card, std::string_view key, std::string_view value)
{
    using common::EqualIgnoringCase;
    const std::string field(key);
    if (EqualIgnoringCase(key, "CoreMHz") || EqualIgnoringCase(key, "MemoryMHz")) {
        auto mhz = Number<uint32_t>(value);
        // A clock must fit the library's 32-bit Hz.
        if (!mhz || *mhz == 0 || *mhz > std::numeric_limits<uint32_t>::max() / 1'000'000)
            return field + ": a clock in whole MHz from 1 to 4294, not \"" + std::string(value) + "\"";
        ClockSetting clocks = card.Clocks.value_or(ClockSetting{});
        (EqualIgnoringCase(key, "CoreMHz") ? clocks.CoreMHz : clocks.MemoryMHz) = *mhz;
        card.Clocks = clocks;
        return std::nullopt;
    }
    if (EqualIgnoringCase(key, "Fan")) {
        std::string error;
        card.Fan = ParseFanSetting(value, &error);
        return card.Fan ? std::nullopt : std::optional<std::string>("Fan: " + error);
    }
    if (EqualIgnoringCase(key, "PowerLimitMilliwatts")) {
        auto mw = Number<uint32_t>(value);
        if (!mw || *mw == 0)
            return field + ": whole milliwatts above 0, not \"" + std::string(value) + "\"";
        card.PowerLimitMilliwatts = *mw;
        return std::nullopt;
    }
    if (EqualIgnoringCase(key, "VoltageOffsetMillivolts")) {
        auto mv = Number<int32_t>(value);
        if (!mv || *mv < -1000 || *mv > 1000)
            return field + ": whole millivolts from -1000 to 1000, not \"" + std::string(value) + "\"";
        card.VoltageOffsetMillivolts = *mv;
        return std::nullopt;
    }
    return field + ": not a field of a profile";
}

}  // namespace

bool IsProfileName(std::string_view name)
{
    if (name.empty() || name.size() > kLongestName || name.front() == '.' || name.front() == ' ')
        return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ' ||
              c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

std::string FanSettingText(const FanSetting& fan)
{
    switch (fan.Mode) {
    case FanMode::Fixed:
        return "fixed " + std::to_string(fan.Percent);
    case FanMode::Curve:
        return "curve " + fan.Curve.Text();
    case FanMode::Auto:
        break;
    }
    return "auto";
}

std::optional<FanSetting> ParseFanSetting(std::string_view text, std::string* error)
{
    text = common::TrimBlanks(text);
    const auto space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? "" : common::TrimBlanks(text.substr(space));
    FanSetting fan;
    if (word == "auto" && rest.empty())
        return fan;
    if (word == "fixed") {
        auto percent = Number<int>(rest);
        if (!percent || *percent < 0 || *percent > 100) {
            *error = "a fixed speed is a percent from 0 to 100, not \"" + std::string(rest) + "\"";
            return std::nullopt;
        }
        fan.Mode = FanMode::Fixed;
        fan.Percent = *percent;
        return fan;
    }
    if (word == "curve") {
        std::string why;
        auto curve = monitor::FanCurve::Parse(rest, &why);
        if (!curve) {
            *error = "curve: " + (why.empty() ? std::string("no points") : why);
            return std::nullopt;
        }
        fan.Mode = FanMode::Curve;
        fan.Curve = *curve;
        return fan;
    }
    *error = "auto, fixed PERCENT or curve POINTS, not \"" + std::string(text) + "\"";
    return std::nullopt;
}

std::string ProfileText(const Profile& profile)
{
    std::string text;
    for (const auto& [id, card] : profile.Cards) {
        text += "[Card " + id + "]\n";
        if (card.Clocks)
            text += "CoreMHz=" + std::to_string(card.Clocks->CoreMHz) + "\nMemoryMHz=" +
                    std::to_string(card.Clocks->MemoryMHz) + "\n";
        if (card.Fan)
            text += "Fan=" + FanSettingText(*card.Fan) + "\n";
        if (card.PowerLimitMilliwatts)
            text += "PowerLimitMilliwatts=" + std::to_string(*card.PowerLimitMilliwatts) + "\n";
        if (card.VoltageOffsetMillivolts)
            text += "VoltageOffsetMillivolts=" + std::to_string(*card.VoltageOffsetMillivolts) + "\n";
    }
    return text;
}

ProfileParse ParseProfileText(std::string_view text)
{
    ProfileParse result;
    if (text.size() > kLongestText) {
        result.Error = "the profile is larger than 64 KiB";
        return result;
    }
    Profile profile;
    CardProfile* card = nullptr;
    int lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = common::TrimBlanks(text.substr(start, end - start));
        start = end + 1;
        ++lineNumber;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        if (line.front() == '[') {
            constexpr std::string_view prefix = "[Card ";
            const std::string_view id =
                line.size() > prefix.size() && line.back() == ']' && line.substr(0, prefix.size()) == prefix
                    ? line.substr(prefix.size(), line.size() - prefix.size() - 1)
                    : std::string_view();
            if (!IsCardId(id) || profile.Cards.count(std::string(id))) {
                result.Error = where + "section: expected [Card SLOT] once per card, not " + std::string(line);
                return result;
            }
            card = &profile.Cards[std::string(id)];
            continue;
        }
        const auto equals = line.find('=');
        if (!card || equals == std::string_view::npos) {
            result.Error = where + "expected Key=value inside a [Card SLOT] section";
            return result;
        }
        if (auto error = ApplyField(*card, common::TrimBlanks(line.substr(0, equals)),
                                    common::TrimBlanks(line.substr(equals + 1)))) {
            result.Error = where + *error;
            return result;
        }
    }
    for (const auto& [id, each] : profile.Cards)
        if (each.Clocks && (each.Clocks->CoreMHz == 0 || each.Clocks->MemoryMHz == 0)) {
            result.Error = "card " + id + ": CoreMHz and MemoryMHz go together";
            return result;
        }
    result.Value = std::move(profile);
    return result;
}

}  // namespace agent
