#include "Sampler.h"

namespace monitor {

Sampler::Sampler(Source source, platform::Clock& clock, SampleHistory& history, Sink sink,
                 std::chrono::milliseconds period)
    : Read(std::move(source)), Clock(clock), History(history), Deliver(std::move(sink)), Period(period)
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

void Sampler::Run(std::stop_token stop)
{
    do {
        Sample sample = Read();
        History.Add(sample);
        if (Deliver)
            Deliver(sample);
    } while (Clock.WaitFor(Period, stop));
}

}  // namespace monitor
