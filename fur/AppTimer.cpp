#include "AppTimer.h"

#include <ctime>

namespace fur {

AppTimerState::AppTimerState(const platform::Clock& clock, bool counterUsable)
    : Clock(clock), CounterUsable(counterUsable), Origin(clock.Now().count())
{
}

double AppTimerState::operator()(TimerCommand command)
{
    return CounterUsable ? CounterCommand(command) : FallbackCommand(command);
}

// Counted from the timer's creation: the machine's clock counts from its boot, and after days
// a float application time would move in visible steps.
std::int64_t AppTimerState::ReadCounter() const
{
    return Clock.Now().count() - Origin;
}

// The fallback tick has millisecond resolution and wraps like a 32-bit millisecond counter.
double AppTimerState::ReadTick() const
{
    auto milliseconds = static_cast<std::uint32_t>((Clock.Now().count() - Origin) / 1'000'000);
    return milliseconds * 0.001;
}

double AppTimerState::CounterCommand(TimerCommand command)
{
    // While stopped, "now" is the stop time, except for Start and AbsoluteTime.
    std::int64_t now = (Stopped && command != TimerCommand::Start &&
                        command != TimerCommand::AbsoluteTime)
                           ? StopTime
                           : ReadCounter();
    const double frequency = static_cast<double>(Frequency);
    switch (command) {
    case TimerCommand::Start:
        if (Stopped)
            BaseTime += now - StopTime;
        StopTime = 0;
        LastElapsedTime = now;
        Stopped = false;
        return 0.0;
    case TimerCommand::Stop:
        if (!Stopped) {
            StopTime = now;
            LastElapsedTime = now;
            Stopped = true;
        }
        return 0.0;
    case TimerCommand::Advance:
        StopTime += Frequency / 10;
        return 0.0;
    case TimerCommand::AbsoluteTime:
        return now / frequency;
    case TimerCommand::AppTime:
        return (now - BaseTime) / frequency;
    case TimerCommand::ElapsedTime: {
        double elapsed = (now - LastElapsedTime) / frequency;
        LastElapsedTime = now;
        return elapsed;
    }
    }
    return -1.0;
}

double AppTimerState::FallbackCommand(TimerCommand command)
{
    double now = (StoppedSeconds && command != TimerCommand::Start &&
                  command != TimerCommand::AbsoluteTime)
                     ? StopSeconds
                     : ReadTick();
    switch (command) {
    case TimerCommand::Start:
        if (StoppedSeconds)
            BaseSeconds += now - StopSeconds;
        StopSeconds = 0.0;
        LastElapsedSeconds = now;
        StoppedSeconds = false;
        return 0.0;
    case TimerCommand::Stop:
        if (!StoppedSeconds) {
            StopSeconds = now;
            LastElapsedSeconds = now;
            StoppedSeconds = true;
        }
        return 0.0;
    case TimerCommand::Advance:
        StopSeconds += 0.1;
        return 0.0;
    case TimerCommand::AbsoluteTime:
        return now;
    case TimerCommand::AppTime:
        return now - BaseSeconds;
    case TimerCommand::ElapsedTime: {
        double elapsed = now - LastElapsedSeconds;
        LastElapsedSeconds = now;
        return elapsed;
    }
    }
    return -1.0;
}

namespace {

// A counter is usable when the monotonic clock answers with sub-millisecond resolution.
bool ProbeCounter()
{
    timespec resolution{};
    return clock_getres(CLOCK_MONOTONIC, &resolution) == 0 && resolution.tv_sec == 0 &&
           resolution.tv_nsec < 1'000'000;
}

}  // namespace

double AppTimer(TimerCommand command)
{
    static platform::SystemClock clock;
    static AppTimerState state(clock, ProbeCounter());
    return state(command);
}

}  // namespace fur
