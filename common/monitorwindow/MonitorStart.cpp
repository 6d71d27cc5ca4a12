#include "MonitorStart.h"

#include "common/monitor/BoardLink.h"
#include "common/monitor/FanControl.h"
#include "platform/os/DlModuleLoader.h"
#include "platform/os/Paths.h"

#include <dlfcn.h>

#include <string_view>

namespace {

std::filesystem::path ModuleInProgramFolder() { return platform::ProgramFolder() / monitor_module::FileName; }

}  // namespace

bool WantsMonitorOnly(int argc, const char* const* argv)
{
    return argc == 2 && std::string_view(argv[1]) == MonitorOption;
}

void RecoverFanAfterCrash(platform::ModuleLoader& loader, const std::filesystem::path& library)
{
    monitor::FanKeeper keeper;
    if (!keeper.AnyRecord())
        return;  // nothing noted: the library need not be touched
    if (auto board = monitor::BoardLink::Load(loader, library))
        keeper.RecoverAfterCrash(*board);
}

MonitorWindowModule::MonitorWindowModule(MonitorSetup setup, std::filesystem::path module)
    : Config(std::move(setup)), Module(module.empty() ? ModuleInProgramFolder() : std::move(module))
{
}

MonitorWindowModule::~MonitorWindowModule()
{
    if (Host == nullptr)
        return;
    if (const auto destroy = reinterpret_cast<monitor_module::DeleteHost>(Loaded->Symbol("gvk_monitor_host_delete")))
        destroy(Host);
}

void* MonitorWindowModule::EntryPoint(const char* name)
{
    if (!Loaded) {
        Loaded = Config.Loader.Load(Module);
        if (!Loaded) {
            Config.Dialogs.ShowError("The Monitor window cannot be opened: " + Module.string() +
                                     " cannot be loaded.");
            return nullptr;
        }
        // Qt keeps pointers into every module that made widgets or registered types: the
        // module stays in the process to its end, whatever becomes of `Loaded`.
        ::dlopen(Module.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
    void* entry = Loaded->Symbol(name);
    if (entry == nullptr)
        Config.Dialogs.ShowError("The Monitor window cannot be opened: " + Module.string() +
                                 " is not the Monitor's module.");
    return entry;
}

bool MonitorWindowModule::ShowMonitor()
{
    const auto make = reinterpret_cast<monitor_module::NewHost>(EntryPoint("gvk_monitor_host_new"));
    if (make == nullptr)
        return false;
    const auto show = reinterpret_cast<monitor_module::ShowHost>(EntryPoint("gvk_monitor_host_show"));
    if (show == nullptr)
        return false;
    if (Host == nullptr)
        Host = make(&Config);
    show(Host);
    return true;
}

int MonitorWindowModule::RunAlone()
{
    const auto run = reinterpret_cast<monitor_module::RunProgram>(EntryPoint("gvk_monitor_program_run"));
    return run != nullptr ? run(&Config.Dialogs) : 1;
}

int RunMonitorModule(platform::Dialogs& dialogs)
{
    platform::DlModuleLoader loader;
    platform::SystemClock clock;
    return MonitorWindowModule({loader, clock, dialogs, {}, {}}).RunAlone();
}
