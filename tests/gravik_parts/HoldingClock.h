// Virtual time that a test can hold: the sleep that reaches the hold time blocks until Release,
// so a worker can be caught in the middle of its sequence.
#pragma once

#include "platform/os/Clock.h"

#include <condition_variable>
#include <mutex>
#include <optional>

class HoldingClock final : public platform::Clock {
public:
    explicit HoldingClock(std::chrono::nanoseconds start) : Time(start) {}

    std::chrono::nanoseconds Now() const override
    {
        std::lock_guard lock(Mutex);
        return Time;
    }
    void Sleep(std::chrono::milliseconds duration) override
    {
        std::unique_lock lock(Mutex);
        Time += duration;
        Slept += duration;
        if (Hold && Time >= *Hold) {
            Held = true;
            Changed.notify_all();
            Changed.wait(lock, [this] { return !Hold || Time < *Hold; });
            Held = false;
        }
    }
    // A later hold time lets a held sleep go on until it reaches the new one.
    void HoldAt(std::chrono::nanoseconds time)
    {
        std::lock_guard lock(Mutex);
        Hold = time;
        Held = false;
        Changed.notify_all();
    }
    // Whether a sleep reached the hold time (false only when nothing did for a minute).
    bool WaitUntilHeld()
    {
        std::unique_lock lock(Mutex);
        return Changed.wait_for(lock, std::chrono::seconds(60), [this] { return Held; });
    }
    void Release()
    {
        std::lock_guard lock(Mutex);
        Hold.reset();
        Changed.notify_all();
    }
    std::chrono::milliseconds TotalSlept() const
    {
        std::lock_guard lock(Mutex);
        return Slept;
    }

private:
    mutable std::mutex Mutex;
    std::condition_variable Changed;
    std::chrono::nanoseconds Time;
    std::chrono::milliseconds Slept{0};
    std::optional<std::chrono::nanoseconds> Hold;
    bool Held = false;
};
