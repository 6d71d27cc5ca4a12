#include "Clock.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

std::chrono::nanoseconds SystemClock::Now() const
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

void SystemClock::Sleep(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

bool SystemClock::WaitFor(std::chrono::milliseconds duration, std::stop_token stop)
{
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // Nothing notifies but the stop request, so the wait ends at the time or at the stop.
    return !woken.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

}  // namespace platform
