// A connection to the root helper's socket and its line protocol (NVGPIO 1 <slot>, one command
// and one answer per line).
#pragma once

#include <filesystem>
#include <string>

namespace bootapply {

class HelperLine {
public:
    HelperLine() = default;
    ~HelperLine();
    HelperLine(const HelperLine&) = delete;
    HelperLine& operator=(const HelperLine&) = delete;

    // Connects and greets the helper for the card; false with the reason (or the helper's
    // refusal) in `answer`, else the helper's greeting.
    bool Open(const std::filesystem::path& socket, const std::string& slot, std::string& answer);
    // The helper's answer to one command line: "OK", "ERR ...", or why none came.
    std::string Ask(const std::string& line);

private:
    std::string NextLine();

    int fd_ = -1;
    std::string buffer_;
};

}  // namespace bootapply
