#include "TrialRecord.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace gravik::exporter {

namespace {

std::optional<uint64_t> Whole(const std::string& text)
{
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<TrialRecord> ParseTrialRecord(const std::string& text)
{
    TrialRecord record;
    bool run = false, failed = false, inForce = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) return std::nullopt;
        const std::string key = line.substr(0, equals);
        const auto value = Whole(line.substr(equals + 1));
        if (!value) return std::nullopt;
        if (key == "run") record.Run = *value, run = true;
        else if (key == "failed") record.Failed = *value, failed = true;
        else if (key == "active" && *value <= 1) record.InForce = *value == 1, inForce = true;
        else return std::nullopt;
    }
    if (!run || !failed || !inForce) return std::nullopt;
    return record;
}

std::optional<TrialRecord> ReadTrialRecord(const std::filesystem::path& runFolder, const std::string& slot)
{
    std::error_code error;
    const auto path = runFolder / (slot + ".trials");
    // The helper's folder is there from boot on; no record in it means no trial since boot.
    if (!std::filesystem::exists(path, error)) {
        if (std::filesystem::is_directory(runFolder, error)) return TrialRecord{};
        return std::nullopt;
    }
    std::ifstream file(path);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return ParseTrialRecord(text.str());
}

}  // namespace gravik::exporter
