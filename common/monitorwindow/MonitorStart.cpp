#include "MonitorStart.h"

#include "common/monitor/BoardLink.h"
#include "common/monitor/FanControl.h"
#include "platform/os/Paths.h"

#include <dlfcn.h>

#include <iostream>
#include <map>
#include <string_view>

namespace {

std::filesystem::path ModuleInProgramFolder() { return platform::ProgramFolder() / monitor_module::FileName; }

// A module stays loaded to the end of the process: Qt keeps pointers into every module that
// made widgets and registered types, so it is never closed.
void* ModuleHandle(const std::filesystem::path& path, platform::Dialogs& dialogs)
{
    static std::map<std::filesystem::path, void*> loaded;
    if (void*& handle = loaded[path]; handle != nullptr)
        return handle;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        std::cerr << program_invocation_short_name << ": cannot load " << path.string() << ": "
                  << (why != nullptr ? why : "unknown error") << "\n";
        dialogs.ShowError("The Monitor window cannot be opened: " + path.string() + " cannot be loaded.");
        return nullptr;
    }
    return loaded[path] = handle;
}

template <typename Function>
Function EntryPoint(void* handle, const char* name)
{
    return handle != nullptr ? reinterpret_cast<Function>(::dlsym(handle, name)) : nullptr;
}

}  // namespace

bool WantsMonitorOnly(int argc, const char* const* argv)
{
    return argc == 2 && std::string_view(argv[1]) == MonitorOption;
}

void RecoverFanAfterCrash(platform::ModuleLoader& loader, const std::filesystem::path& library)
{
    monitor::FanKeeper keeper;
    if (!keeper.Read())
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
    if (const auto destroy = EntryPoint<monitor_module::DeleteHost>(ModuleHandle(Module, Config.Dialogs),
                                                                     "gvk_monitor_host_delete"))
        destroy(Host);
}

bool MonitorWindowModule::ShowMonitor()
{
    void* module = ModuleHandle(Module, Config.Dialogs);
    const auto make = EntryPoint<monitor_module::NewHost>(module, "gvk_monitor_host_new");
    const auto show = EntryPoint<monitor_module::ShowHost>(module, "gvk_monitor_host_show");
    if (module != nullptr && (make == nullptr || show == nullptr))
        Config.Dialogs.ShowError("The Monitor window cannot be opened: " + Module.string() +
                                 " is not the Monitor's module.");
    if (make == nullptr || show == nullptr)
        return false;
    if (Host == nullptr)
        Host = make(&Config);
    show(Host);
    return true;
}

int RunMonitorModule(platform::Dialogs& dialogs)
{
    const auto run =
        EntryPoint<monitor_module::RunProgram>(ModuleHandle(ModuleInProgramFolder(), dialogs), "gvk_monitor_program_run");
    return run != nullptr ? run(&dialogs) : 1;
}
