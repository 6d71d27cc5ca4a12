// gravik-exporter's command line, in the form Prometheus exporters share
// (--web.listen-address=HOST:PORT).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace gravik::exporter {

// 9100-9999 is the range Prometheus keeps for exporters' default ports; 9843 is ours.
inline constexpr int kDefaultPort = 9843;

struct ExporterOptions {
    std::string Host = "127.0.0.1";  // loopback unless the operator opens it
    int Port = kDefaultPort;
    std::filesystem::path HelperRunFolder = "/run/nvgpio";
    bool Help = false, Version = false;
};

struct ParsedOptions {
    std::optional<ExporterOptions> Options;
    std::string Error;  // one line, when Options is empty
};

ParsedOptions ParseExporterOptions(const std::vector<std::string>& arguments);
std::string ExporterUsage(const std::string& program);

}  // namespace gravik::exporter
