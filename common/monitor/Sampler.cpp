#include "Sampler.h"

#include <algorithm>

namespace monitor {

Sampler::Sampler(StoppableSource source, platform::Clock& clock, SampleHistory& history, Sink sink,
                 std::chrono::milliseconds period)
    : Read(std::move(source)), Clock(clock), History(history), Deliver(std::move(sink)), Period(period)
{
}

Sampler::Sampler(Source source, platform::Clock& clock, SampleHistory& history, Sink sink,
                 std::chrono::milliseconds period)
    : Sampler(StoppableSource([read = std::move(source)](std::stop_token) { return read(); }), clock,
              history, std::move(sink), period)
{
}

Sampler::~Sampler() { Stop(); }

void Sampler::Start()
{
    if (!Thread.joinable())
        Thread = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void Sampler::Stop()
{
    if (Thread.joinable()) {
        Thread.request_stop();
        Thread.join();
    }
}

// Samples keep a steady beat: the next is due one period after the last was due, not after the
// last read ended, so a slow read neither stretches the period nor misses time that passed
// meanwhile. After a long stall the beat starts afresh instead of catching up in a burst.
void Sampler::Run(std::stop_token stop)
{
    std::chrono::nanoseconds due = Clock.Now();
    do {
        Sample sample = Read(stop);
        History.Add(sample);
        if (Deliver)
            Deliver(sample);
        due = std::max(due + Period, Clock.Now());
    } while (Clock.WaitFor(std::chrono::ceil<std::chrono::milliseconds>(due - Clock.Now()), stop));
}

}  // namespace monitor
