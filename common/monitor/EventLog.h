// What the utilities record for the monitor's markers: one line per event appended to
// $XDG_STATE_HOME/gravik/events.log ("<ISO time>\t<kind>\t<text>"), each line one write, so
// readers in other processes see whole lines only.
#pragma once

#include "Sample.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace monitor {

// $XDG_STATE_HOME/gravik, else ~/.local/state/gravik.
std::filesystem::path StateFolder();
std::filesystem::path EventLogPath();

// Kinds the utilities record.
inline constexpr const char* kEventTest = "test";
inline constexpr const char* kEventMode = "mode";
inline constexpr const char* kEventDtm = "dtm";
inline constexpr const char* kEventProtect = "protect";

struct Event {
    WallTime Time;
    std::string Kind;
    std::string Text;
};

// Appends one event now; failures are ignored (a missing marker must never stop board work).
// Above 1 MiB the log moves to "events.log.1" first.
void RecordEvent(std::string_view kind, std::string_view text,
                 const std::filesystem::path& file = EventLogPath());

std::string EventLine(const Event& event);
std::optional<Event> ParseEventLine(std::string_view line);

// Follows the log: each call gives the whole lines added since the last one.
class EventFollower {
public:
    explicit EventFollower(std::filesystem::path file = EventLogPath());
    std::vector<Event> ReadNew();

private:
    std::filesystem::path File;
    std::uintmax_t Offset = 0;
    bool Started = false;
};

}  // namespace monitor
