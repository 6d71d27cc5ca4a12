#pragma once

#include <thread>

namespace platform {

// Start-up work that every skinned window needs and that can run beside the building of the
// windows, each on a thread of its own:
// - the font database: reading the system's font configuration takes longer than the rest of a
//   window's start, and the first label to measure its text would otherwise pay for it;
// - the session bus: the first label's text wakes the accessibility bridge, which connects to
//   it (as does the notification-area icon). Where no bus can be found, the D-Bus library forks
//   to launch one; that attempt is made at once, before any thread of ours runs.
// Made after the QApplication and destroyed before it (the threads are joined).
class StartupWarmUp {
public:
    StartupWarmUp();
    ~StartupWarmUp();
    StartupWarmUp(const StartupWarmUp&) = delete;
    StartupWarmUp& operator=(const StartupWarmUp&) = delete;

private:
    std::thread Fonts;
    std::thread SessionBus;
};

}  // namespace platform
