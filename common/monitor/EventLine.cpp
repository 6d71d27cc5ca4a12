#include "EventLine.h"

#include <chrono>
#include <cstdint>

namespace monitor {

namespace {

std::string Clean(std::string_view text)
{
    std::string clean(text);
    for (char& c : clean)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return clean;
}

// The digits at [at, at + count) as a number; nothing when any is no digit.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t count)
{
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::string EventLine(const Event& event)
{
    return IsoTime(event.Time) + '\t' + Clean(event.Kind) + '\t' + Clean(event.Text) + '\n';
}

std::optional<WallTime> ParseIsoTime(std::string_view text)
{
    using namespace std::chrono;
    constexpr std::string_view form = "0000-00-00T00:00:00.000Z";
    if (text.size() != form.size())
        return std::nullopt;
    for (std::size_t i = 0; i < form.size(); ++i)
        if (form[i] != '0' && text[i] != form[i])
            return std::nullopt;
    const auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
    const auto hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
    const auto millis = Digits(text, 20, 3);
    if (!year || !month || !day || !hour || !minute || !second || !millis || *hour > 23 ||
        *minute > 59 || *second > 59)
        return std::nullopt;
    const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                              std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok())
        return std::nullopt;
    // Four digits of year fit in milliseconds; the clock's own unit holds far fewer years.
    const std::int64_t ms = duration_cast<milliseconds>(sys_days(date).time_since_epoch()).count() +
                            ((*hour * 60LL + *minute) * 60 + *second) * 1000 + *millis;
    constexpr auto earliest = duration_cast<milliseconds>(WallTime::duration::min()).count() + 1;
    constexpr auto latest = duration_cast<milliseconds>(WallTime::duration::max()).count() - 1;
    if (ms < earliest || ms > latest)
        return std::nullopt;
    return WallTime(duration_cast<WallTime::duration>(milliseconds(ms)));
}

std::optional<Event> ParseEventLine(std::string_view line)
{
    if (line.size() > kMaxEventLine)
        return std::nullopt;
    const auto tab1 = line.find('\t');
    if (tab1 == std::string_view::npos)
        return std::nullopt;
    const auto tab2 = line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos)
        return std::nullopt;
    auto time = ParseIsoTime(line.substr(0, tab1));
    if (!time)
        return std::nullopt;
    return Event{*time, std::string(line.substr(tab1 + 1, tab2 - tab1 - 1)),
                 std::string(line.substr(tab2 + 1))};
}

}  // namespace monitor
