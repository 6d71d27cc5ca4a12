#include "Monitorhost.h"

#include "common/settings/SettingsLocation.h"
#include "platform/os/DlModuleLoader.h"
#include "platform/os/Paths.h"

#include <QApplication>


MonitorHost::MonitorHost(Setup setup) : Config(std::move(setup)) {}

MonitorHost::~MonitorHost()
{
    // The window's threads stop before the library they call goes.
    Window.reset();
    Board.reset();
}

TMonitorForm& MonitorHost::ShowMonitor()
{
    if (!Window) {
        Board = monitor::BoardLink::Load(Config.Loader, Config.Library);
        Window = std::make_unique<TMonitorForm>(MonitorServices{
            Board.get(), Config.Clock, Config.Dialogs, Config.SettingsFile, Config.Serialise});
        Window->StartSampling();
    }
    Window->show();
    Window->raise();
    Window->activateWindow();
    return *Window;
}

int RunMonitorProgram(platform::Dialogs& dialogs)
{
    platform::EnterProgramFolder();
    platform::DlModuleLoader loader;
    platform::SystemClock clock;
    MonitorHost host({loader, clock, dialogs, platform::ResolveLibrary("nvgpio.dll"),
                      common::SettingsFilePath(std::filesystem::current_path())});
    QApplication::setQuitOnLastWindowClosed(true);
    host.ShowMonitor();
    return QApplication::exec();
}
