// Keeps a program's one Monitor window: the board library bound for it, the window made at the
// first request and shown (and raised) at every request, sampling from then on until the host
// goes, which also gives the fan back to the board.
#pragma once

#include "Monitorform.h"
#include "platform/os/ModuleLoader.h"

#include <filesystem>
#include <memory>

class MonitorHost {
public:
    struct Setup {
        platform::ModuleLoader& Loader;
        platform::Clock& Clock;
        platform::Dialogs& Dialogs;
        std::filesystem::path Library;       // absolute path of nvgpio.so
        std::filesystem::path SettingsFile;
        monitor::BoardSerialiser Serialise = {};
    };
    explicit MonitorHost(Setup setup);
    ~MonitorHost();

    TMonitorForm& ShowMonitor();
    TMonitorForm* Form() const { return Window.get(); }

private:
    Setup Config;
    std::unique_ptr<monitor::BoardLink> Board;
    std::unique_ptr<TMonitorForm> Window;
};

// `--monitor` of the utilities: the Monitor window alone, on the program folder's board library
// and settings file, until it is closed.
inline constexpr const char* MonitorOption = "--monitor";
inline constexpr const char* MonitorOptionHelp =
    "  --monitor            open only the Monitor window: live graphs, CSV log, fan curve\n";
bool WantsMonitorOnly(int argc, const char* const* argv);
int RunMonitorProgram(platform::Dialogs& dialogs);
// At a utility's start: a fan curve whose program died gives the fan back to the board.
void RecoverFanAfterCrash(platform::ModuleLoader& loader, const std::filesystem::path& library);
