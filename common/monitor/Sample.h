// One reading of the board, and the bounded history the graphs draw from.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace monitor {

using WallTime = std::chrono::system_clock::time_point;

struct Sample {
    WallTime Time;
    std::optional<double> CoreMHz;
    std::optional<double> MemoryMHz;
    std::optional<int> TemperatureC;
    std::optional<int> FanPercent;
    std::optional<float> CoreVolts;
    std::optional<float> MemoryVolts;
    std::string Mode;  // [Active] ActiveMode of the settings file, empty when unknown
    std::optional<double> PowerWatts;       // the board's draw
    std::optional<double> PowerLimitWatts;  // the limit in force
    std::optional<int> OffsetMillivolts;    // the core voltage offset in force
};

// "2026-12-13T17:30:00.123Z": UTC with milliseconds.
std::string IsoTime(WallTime time);

// The last `Capacity` samples, oldest first; a full history drops its oldest. Threads: one
// writer (the reader thread), any number of readers.
class SampleHistory {
public:
    // Thirty minutes at one sample a second, and a little slack.
    static constexpr std::size_t kDefaultCapacity = 30 * 60 + 60;

    explicit SampleHistory(std::size_t capacity = kDefaultCapacity) : Capacity(capacity) {}
    void Add(Sample sample);
    // The samples taken at or after `since`.
    std::vector<Sample> Since(WallTime since) const;
    std::optional<Sample> Latest() const;
    std::size_t Size() const;
    std::size_t MaxSize() const { return Capacity; }

private:
    const std::size_t Capacity;
    mutable std::mutex Mutex;
    std::deque<Sample> Samples;
};

}  // namespace monitor
