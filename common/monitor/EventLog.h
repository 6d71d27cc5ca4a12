// What the utilities record for the monitor's markers: one line per event appended to
// $XDG_STATE_HOME/gravik/events.log ("<ISO time>\t<kind>\t<text>"), each line one write, so
// readers in other processes see whole lines only.
#pragma once

#include "EventLine.h"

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

// Appends one event now; failures are ignored (a missing marker must never stop board work).
// Above 1 MiB the log moves to "events.log.1" first.
void RecordEvent(std::string_view kind, std::string_view text,
                 const std::filesystem::path& file = EventLogPath());

// The most of a log read at once: a log grown by more since the last read (or a huge file at the
// first) is read from its newest part on; the log itself moves aside at 1 MiB.
inline constexpr std::uintmax_t kEventBacklog = 1u << 20;

// Follows the log: each call gives the whole lines added since the last one, the first call what
// the log holds. Only what was added is read, lines longer than kMaxEventLine are skipped, and a
// log that was moved aside (rotated) or cut short is read again from its start.
class EventFollower {
public:
    explicit EventFollower(std::filesystem::path file = EventLogPath());
    std::vector<Event> ReadNew();

private:
    std::filesystem::path File;
    bool Known = false;  // Device and Inode name the file read so far
    std::uint64_t Device = 0, Inode = 0;
    std::uintmax_t Offset = 0;
    bool InLongLine = false;  // the bytes up to the next newline belong to a skipped line
};

}  // namespace monitor
