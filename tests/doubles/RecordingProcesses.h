// Processes that start nothing: every call is kept and answered from a script.
#pragma once

#include "platform/os/Processes.h"

#include <mutex>
#include <vector>

namespace doubles {

class RecordingProcesses final : public platform::Processes {
public:
    bool StartProgram(const std::string& systemName) override
    {
        std::lock_guard lock(Mutex);
        Started.push_back(systemName);
        return StartResult;
    }
    bool OpenUrl(const std::string& url) override
    {
        std::lock_guard lock(Mutex);
        Opened.push_back(url);
        return OpenResult;
    }

    // What the next calls answer (default: success).
    void SetStartResult(bool result)
    {
        std::lock_guard lock(Mutex);
        StartResult = result;
    }
    void SetOpenResult(bool result)
    {
        std::lock_guard lock(Mutex);
        OpenResult = result;
    }

    std::vector<std::string> StartedPrograms() const
    {
        std::lock_guard lock(Mutex);
        return Started;
    }
    std::vector<std::string> OpenedUrls() const
    {
        std::lock_guard lock(Mutex);
        return Opened;
    }

private:
    mutable std::mutex Mutex;
    std::vector<std::string> Started;
    std::vector<std::string> Opened;
    bool StartResult = true;
    bool OpenResult = true;
};

}  // namespace doubles
