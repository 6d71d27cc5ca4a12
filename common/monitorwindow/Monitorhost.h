// Keeps a program's one Monitor window: the board library bound for it, the window made at the
// first request and shown (and raised) at every request, sampling from then on until the host
// goes, which also gives the fan back to the board.
#pragma once

#include "MonitorStart.h"
#include "Monitorform.h"
#include "platform/os/ModuleLoader.h"

#include <filesystem>
#include <memory>

class MonitorHost {
public:
    using Setup = MonitorSetup;
    explicit MonitorHost(Setup setup);
    ~MonitorHost();

    TMonitorForm& ShowMonitor();
    TMonitorForm* Form() const { return Window.get(); }

private:
    Setup Config;
    std::unique_ptr<monitor::BoardLink> Board;
    std::unique_ptr<TMonitorForm> Window;
};

// The Monitor window alone, on the program folder's board library and settings file, until it
// is closed (`--monitor`).
int RunMonitorProgram(platform::Dialogs& dialogs);
