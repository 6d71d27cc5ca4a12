// The renderer's application clock: pause, single step and the animation and frame-rate times.
#pragma once

#include "platform/os/Clock.h"

#include <cstdint>

namespace fur {

enum class TimerCommand { Start, Stop, Advance, AbsoluteTime, AppTime, ElapsedTime };

// The clock's state. The high-resolution counter counts nanoseconds of the given clock from the
// state's creation (the program's start); without
// it the timer falls back to a millisecond tick that wraps at 32 bits, kept in double seconds.
class AppTimerState {
public:
    AppTimerState(const platform::Clock& clock, bool counterUsable);

    // Seconds for the time queries, 0 for the commands that only act, -1 for an unknown command.
    double operator()(TimerCommand command);

private:
    double CounterCommand(TimerCommand command);
    double FallbackCommand(TimerCommand command);
    std::int64_t ReadCounter() const;
    double ReadTick() const;

    const platform::Clock& Clock;
    bool CounterUsable;
    std::int64_t Frequency = 1'000'000'000;
    std::int64_t Origin;

    std::int64_t BaseTime = 0;
    std::int64_t StopTime = 0;
    std::int64_t LastElapsedTime = 0;
    bool Stopped = false;

    double BaseSeconds = 0.0;
    double StopSeconds = 0.0;
    double LastElapsedSeconds = 0.0;
    bool StoppedSeconds = false;
};

// The program-wide clock on the system's monotonic clock; the counter is probed on the first call.
double AppTimer(TimerCommand command);

}  // namespace fur
