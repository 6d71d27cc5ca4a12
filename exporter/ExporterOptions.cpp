#include "ExporterOptions.h"

#include <charconv>

namespace gravik::exporter {

namespace {

// "127.0.0.1:9843", "[::1]:9843", ":9843" (every address).
bool SplitAddress(const std::string& text, std::string& host, int& port)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    std::string h = text.substr(0, colon);
    const std::string p = text.substr(colon + 1);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    else if (h.find(':') != std::string::npos) return false;  // an IPv6 address needs its brackets
    int value = 0;
    auto [end, error] = std::from_chars(p.data(), p.data() + p.size(), value);
    if (p.empty() || error != std::errc() || end != p.data() + p.size() || value < 0 || value > 65535) return false;
    host = h.empty() ? "0.0.0.0" : h;
    port = value;
    return true;
}

}  // namespace

ParsedOptions ParseExporterOptions(const std::vector<std::string>& arguments)
{
    ExporterOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i], value;
        bool hasValue = false;
        if (auto equals = name.find('='); equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            hasValue = true;
        }
        auto take = [&]() {
            if (!hasValue && i + 1 < arguments.size()) value = arguments[++i], hasValue = true;
            return hasValue;
        };
        if (name == "--help") options.Help = true;
        else if (name == "--version") options.Version = true;
        else if (name == "--web.listen-address") {
            if (!take() || !SplitAddress(value, options.Host, options.Port))
                return {std::nullopt, "--web.listen-address takes HOST:PORT, [IPv6]:PORT or :PORT, not '" + value + "'"};
        } else if (name == "--helper.run-folder") {
            if (!take() || value.empty() || value.front() != '/')
                return {std::nullopt, "--helper.run-folder takes an absolute folder"};
            options.HelperRunFolder = value;
        } else {
            return {std::nullopt, "unknown argument '" + arguments[i] + "'"};
        }
    }
    return {options, {}};
}

std::string ExporterUsage(const std::string& program)
{
    return "Usage: " + program + " [--web.listen-address=HOST:PORT] [--helper.run-folder=DIR]\n"
           "Serves the graphics cards' clocks, temperatures, fans and the root helper's trials\n"
           "in the Prometheus text format at http://HOST:PORT/metrics (default 127.0.0.1:" +
           std::to_string(kDefaultPort) + ").\n"
           "It only reads: nothing it does changes a card.\n";
}

}  // namespace gravik::exporter
