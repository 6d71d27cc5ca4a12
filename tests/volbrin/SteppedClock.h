// Virtual time for worker threads: it moves only when the test (or a sleep, such as a clock
// test's) moves it; a worker's wait ends when its time has come or its stop is requested.
#pragma once

#include "platform/os/Clock.h"

#include <condition_variable>
#include <mutex>

class SteppedClock final : public platform::Clock {
public:
    std::chrono::nanoseconds Now() const override
    {
        std::lock_guard lock(Mutex);
        return Time;
    }
    void Sleep(std::chrono::milliseconds duration) override { Advance(duration); }
    bool WaitFor(std::chrono::milliseconds duration, std::stop_token stop) override
    {
        std::unique_lock lock(Mutex);
        const auto deadline = Time + duration;
        ++Waiting;
        Changed.wait(lock, stop, [&] { return Time >= deadline; });
        --Waiting;
        return !stop.stop_requested();
    }
    // How many threads wait on this clock now.
    int Waiters() const
    {
        std::lock_guard lock(Mutex);
        return Waiting;
    }
    void Advance(std::chrono::nanoseconds by)
    {
        {
            std::lock_guard lock(Mutex);
            Time += by;
        }
        Changed.notify_all();
    }

private:
    mutable std::mutex Mutex;
    std::condition_variable_any Changed;
    std::chrono::nanoseconds Time{0};
    int Waiting = 0;
};

