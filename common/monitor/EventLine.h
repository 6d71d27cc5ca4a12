// One line of the event log: "<ISO time>\t<kind>\t<text>". Read from a file any program of the
// user (or a fault) may have written, so parsing trusts nothing: a time outside what the clock
// can hold, or in any other form than the one written, makes no event.
#pragma once

#include "Sample.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace monitor {

struct Event {
    WallTime Time;
    std::string Kind;
    std::string Text;
};

// Longest line taken as an event; longer ones are no event of ours.
inline constexpr std::size_t kMaxEventLine = 4096;

std::string EventLine(const Event& event);
// `line` without its newline.
std::optional<Event> ParseEventLine(std::string_view line);
// "2026-12-13T17:30:00.123Z" exactly, as IsoTime writes it.
std::optional<WallTime> ParseIsoTime(std::string_view text);

}  // namespace monitor
