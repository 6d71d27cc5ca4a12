// The base of the advanced utility's worker threads: one Execute loop on a thread of its own,
// created running. Its waits go through the clock seam and end at once when a stop is requested,
// so closing never waits a whole period.
#pragma once

#include "platform/os/Clock.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

class TWorkerThread {
public:
    TWorkerThread(platform::Clock& clock, std::chrono::milliseconds period);
    // Requests the stop and joins.
    virtual ~TWorkerThread();
    TWorkerThread(const TWorkerThread&) = delete;
    TWorkerThread& operator=(const TWorkerThread&) = delete;

    // Starts Execute on the thread. `ended` (optional) runs on the thread after Execute returned,
    // so a waiting user-interface thread can be woken.
    void Start(std::function<void()> ended = {});
    void RequestStop();
    // Execute has returned (or never started).
    bool Ended() const { return !Running.load(); }
    // Between two steps, waiting for the next period, or ended.
    bool Idle() const { return Waiting.load() || Ended(); }
    void Join();

    std::chrono::milliseconds Period() const { return PeriodValue; }

protected:
    virtual void Execute(std::stop_token stop) = 0;
    // One period; false when a stop was requested before or during it.
    bool WaitPeriod(std::stop_token stop)
    {
        Waiting = true;
        const bool goOn = Clock.WaitFor(PeriodValue, stop);
        Waiting = false;
        return goOn;
    }

    platform::Clock& Clock;

private:
    std::chrono::milliseconds PeriodValue;
    std::atomic<bool> Running{false};
    std::atomic<bool> Waiting{false};
    std::jthread Thread;
};
