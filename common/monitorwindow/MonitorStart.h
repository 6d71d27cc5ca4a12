// What the utilities need of the Monitor window at start: its command-line option, the fan given
// back after a crash, and the window itself, which lives in monitorwindow.so in the program folder
// and is loaded at the first request. Qt Charts and the OpenGL libraries beneath it then load only
// for those who open the Monitor, not at every start of a utility.
#pragma once

#include "common/monitor/BoardLink.h"
#include "platform/forms/Dialogs.h"
#include "platform/os/Clock.h"
#include "platform/os/ModuleLoader.h"

#include <filesystem>
#include <memory>

class MonitorHost;

struct MonitorSetup {
    platform::ModuleLoader& Loader;
    platform::Clock& Clock;
    platform::Dialogs& Dialogs;
    std::filesystem::path Library;       // absolute path of nvgpio.so
    std::filesystem::path SettingsFile;
    monitor::BoardSerialiser Serialise = {};
};

// `--monitor` of the utilities: the Monitor window alone, on the program folder's board library
// and settings file, until it is closed.
inline constexpr const char* MonitorOption = "--monitor";
inline constexpr const char* MonitorOptionHelp =
    "  --monitor            open only the Monitor window: live graphs, CSV log, fan curve\n";
bool WantsMonitorOnly(int argc, const char* const* argv);
// At a utility's start: a fan curve whose program died gives the fan back to the board.
void RecoverFanAfterCrash(platform::ModuleLoader& loader, const std::filesystem::path& library);

// A program's one Monitor window, from the module, made at the first ShowMonitor.
class MonitorWindowModule {
public:
    // `module`: the module's file; by default the one in the program folder.
    explicit MonitorWindowModule(MonitorSetup setup, std::filesystem::path module = {});
    ~MonitorWindowModule();
    MonitorWindowModule(const MonitorWindowModule&) = delete;
    MonitorWindowModule& operator=(const MonitorWindowModule&) = delete;

    // False, said in a message box, when the module cannot be loaded.
    bool ShowMonitor();
    // The Monitor window alone until it is closed (`--monitor`; the module makes its own setup);
    // 1 when the module cannot be loaded.
    int RunAlone();

private:
    // Loads the module at the first call; nullptr, said in a message box, when the module or
    // the entry point is missing.
    void* EntryPoint(const char* name);

    MonitorSetup Config;
    std::filesystem::path Module;
    std::unique_ptr<platform::Module> Loaded;
    MonitorHost* Host = nullptr;
};

// `--monitor`: runs the Monitor window from the module until it is closed; 1 when the module
// cannot be loaded (said in a message box).
int RunMonitorModule(platform::Dialogs& dialogs);

// The module's entry points.
namespace monitor_module {
inline constexpr const char* FileName = "monitorwindow.so";
using NewHost = MonitorHost* (*)(const MonitorSetup*);
using ShowHost = void (*)(MonitorHost*);
using DeleteHost = void (*)(MonitorHost*);
using RunProgram = int (*)(platform::Dialogs*);
}  // namespace monitor_module
