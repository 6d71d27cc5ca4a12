// Monotonic time and sleeping, behind an interface so tests run on virtual time.
#pragma once

#include <chrono>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Time since an arbitrary fixed start, never going backwards.
    virtual std::chrono::nanoseconds Now() const = 0;
    // Blocks the calling thread for the given time.
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

class SystemClock final : public Clock {
public:
    std::chrono::nanoseconds Now() const override;
    void Sleep(std::chrono::milliseconds duration) override;
};

}  // namespace platform
