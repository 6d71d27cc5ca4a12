#pragma once

#include <thread>

namespace platform {

// Start-up work that every skinned window needs and that can run beside the building of the
// application and its windows, each on a thread of its own:
// - the font configuration: fontconfig reads some fifty configuration files, which takes longer
//   than the rest of a window's start. It needs no application object, so it is read beside
//   the construction of the QApplication;
// - Qt's font database, filled from that configuration, which the first label to measure its
//   text would otherwise wait for;
// - the session bus: the first label's text wakes the accessibility bridge, which connects to
//   it (as does the notification-area icon). Where no bus can be found, the D-Bus library forks
//   to launch one; that attempt is made at once, while no thread of ours runs.
// Made just before the QApplication, told when it exists, and destroyed before it (the threads
// are joined).
class StartupWarmUp {
public:
    StartupWarmUp();
    ~StartupWarmUp();
    StartupWarmUp(const StartupWarmUp&) = delete;
    StartupWarmUp& operator=(const StartupWarmUp&) = delete;

    // The QApplication exists: the bus and the font database can be readied.
    void ApplicationStarted();

private:
    std::thread FontConfiguration;
    std::thread Fonts;
    std::thread SessionBus;
};

}  // namespace platform
