// A clock on virtual time: Sleep returns at once and advances the time; every sleep is kept.
#pragma once

#include "platform/os/Clock.h"

#include <mutex>
#include <vector>

namespace doubles {

class ManualClock final : public platform::Clock {
public:
    std::chrono::nanoseconds Now() const override
    {
        std::lock_guard lock(Mutex);
        return Time;
    }
    void Sleep(std::chrono::milliseconds duration) override
    {
        std::lock_guard lock(Mutex);
        Sleeps.push_back(duration);
        Time += duration;
    }
    void Advance(std::chrono::nanoseconds by)
    {
        std::lock_guard lock(Mutex);
        Time += by;
    }
    std::vector<std::chrono::milliseconds> RecordedSleeps() const
    {
        std::lock_guard lock(Mutex);
        return Sleeps;
    }

private:
    mutable std::mutex Mutex;
    std::chrono::nanoseconds Time{std::chrono::seconds(1000)};
    std::vector<std::chrono::milliseconds> Sleeps;
};

}  // namespace doubles
