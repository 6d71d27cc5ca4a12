// A desktop whose windows are a set of titles: closing one removes it; every call is kept.
#pragma once

#include "platform/os/DesktopWindows.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace doubles {

class RecordingDesktopWindows final : public platform::DesktopWindows {
public:
    bool CloseWindowTitled(const std::string& title) override
    {
        std::lock_guard lock(Mutex);
        Requests.push_back(title);
        auto found = std::ranges::find(Open, title);
        if (found == Open.end())
            return false;
        Open.erase(found);
        Closed.push_back(title);
        return true;
    }

    // A window with this title appears (for instance when a started program would show it).
    void OpenWindow(const std::string& title)
    {
        std::lock_guard lock(Mutex);
        Open.push_back(title);
    }

    // Every title asked for, found or not.
    std::vector<std::string> CloseRequests() const
    {
        std::lock_guard lock(Mutex);
        return Requests;
    }
    // The titles of the windows that were found and asked to close.
    std::vector<std::string> ClosedWindows() const
    {
        std::lock_guard lock(Mutex);
        return Closed;
    }
    std::vector<std::string> OpenWindows() const
    {
        std::lock_guard lock(Mutex);
        return Open;
    }

private:
    mutable std::mutex Mutex;
    std::vector<std::string> Open;
    std::vector<std::string> Requests;
    std::vector<std::string> Closed;
};

}  // namespace doubles
