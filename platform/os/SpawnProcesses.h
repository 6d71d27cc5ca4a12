// The real Processes: posix_spawn for programs, the desktop's URL handler for web pages.
#pragma once

#include "Processes.h"

#include <filesystem>
#include <optional>
#include <sys/types.h>

namespace platform {

class SpawnProcesses final : public Processes {
public:
    bool StartProgram(const std::string& systemName) override;
    bool OpenUrl(const std::string& url) override;
};

// Starts the executable at `program` in its own session with the current directory, the
// environment and default signal handling; a thread of its own reaps it when it ends, so it never
// stays a zombie. Returns its process id, or std::nullopt when it could not be started.
std::optional<pid_t> StartDetached(const std::filesystem::path& program);

}  // namespace platform
