// Monotonic time and sleeping, behind an interface so tests run on virtual time.
#pragma once

#include <chrono>
#include <stop_token>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Time since an arbitrary fixed start, never going backwards.
    virtual std::chrono::nanoseconds Now() const = 0;
    // Blocks the calling thread for the given time.
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
    // Waits like Sleep but ends early when `stop` is requested; false when it was. A double on
    // virtual time keeps this default: the stop is checked before and after the sleep.
    virtual bool WaitFor(std::chrono::milliseconds duration, std::stop_token stop)
    {
        if (stop.stop_requested())
            return false;
        Sleep(duration);
        return !stop.stop_requested();
    }
};

class SystemClock final : public Clock {
public:
    std::chrono::nanoseconds Now() const override;
    void Sleep(std::chrono::milliseconds duration) override;
    bool WaitFor(std::chrono::milliseconds duration, std::stop_token stop) override;
};

}  // namespace platform
