// The one reader thread: takes a sample every period and hands it on. Reading never happens on
// the user-interface thread, so a slow board cannot make a window wait.
#pragma once

#include "Sample.h"
#include "platform/os/Clock.h"

#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

namespace monitor {

class Sampler {
public:
    using Source = std::function<Sample()>;
    // A source that may wait (for the bus) and ends the wait when the token's stop is requested.
    using StoppableSource = std::function<Sample(std::stop_token)>;
    using Sink = std::function<void(const Sample&)>;

    // `sink` runs on the reader thread after the sample is in `history`.
    Sampler(StoppableSource source, platform::Clock& clock, SampleHistory& history, Sink sink = {},
            std::chrono::milliseconds period = std::chrono::seconds(1));
    Sampler(Source source, platform::Clock& clock, SampleHistory& history, Sink sink = {},
            std::chrono::milliseconds period = std::chrono::seconds(1));
    ~Sampler();  // stops and waits, at most one period
    void Start();
    void Stop();
    bool Running() const { return Thread.joinable(); }

private:
    void Run(std::stop_token stop);

    StoppableSource Read;
    platform::Clock& Clock;
    SampleHistory& History;
    Sink Deliver;
    std::chrono::milliseconds Period;
    std::jthread Thread;
};

}  // namespace monitor
