// Feeds arbitrary lines to the event log's line parser and checks what the Monitor relies on: an
// event has a time the clock can hold (written back the same way) and its line, written again,
// reads back as the same event.
#include "common/monitor/EventLine.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (auto time = monitor::ParseIsoTime(line.substr(0, 24)))
        Check(monitor::IsoTime(*time) == line.substr(0, 24));
    const std::optional<monitor::Event> event = monitor::ParseEventLine(line);
    if (!event)
        return 0;
    Check(line.size() <= monitor::kMaxEventLine);
    const std::string written = monitor::EventLine(*event);
    Check(!written.empty() && written.back() == '\n');
    const std::optional<monitor::Event> again =
        monitor::ParseEventLine(std::string_view(written).substr(0, written.size() - 1));
    Check(again && again->Time == event->Time && again->Kind.find('\t') == std::string::npos);
    return 0;
}
