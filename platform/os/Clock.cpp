#include "Clock.h"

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

}  // namespace platform
