#include "Sample.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace monitor {

std::string IsoTime(WallTime time)
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    long millis = static_cast<long>(ms % 1000);
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return text;
}

void SampleHistory::Add(Sample sample)
{
    std::lock_guard lock(Mutex);
    if (Capacity == 0)
        return;
    if (Samples.size() == Capacity)
        Samples.pop_front();
    Samples.push_back(std::move(sample));
}

std::vector<Sample> SampleHistory::Since(WallTime since) const
{
    std::lock_guard lock(Mutex);
    auto first = std::find_if(Samples.begin(), Samples.end(),
                              [&](const Sample& s) { return s.Time >= since; });
    return {first, Samples.end()};
}

std::optional<Sample> SampleHistory::Latest() const
{
    std::lock_guard lock(Mutex);
    if (Samples.empty())
        return std::nullopt;
    return Samples.back();
}

std::size_t SampleHistory::Size() const
{
    std::lock_guard lock(Mutex);
    return Samples.size();
}

}  // namespace monitor
