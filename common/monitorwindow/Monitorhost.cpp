#include "Monitorhost.h"

#include "agent/AgentClient.h"
#include "common/detection/BoardDetection.h"
#include "common/settings/SettingsLocation.h"
#include "platform/os/DeviceList.h"
#include "platform/os/DlModuleLoader.h"
#include "platform/os/Paths.h"
#include "platform/os/TerminationSignals.h"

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
        MonitorServices services{Board.get(), Config.Clock, Config.Dialogs, Config.SettingsFile, Config.Serialise};
        // The utilities' rule: the memory clock shown doubled unless a supported board is present.
        platform::SysfsDeviceList devices;
        services.MemoryShownDoubled = !common::IsListedBoardPresent({devices, Config.Dialogs});
        // With the agent at hand (a session bus that runs or can start it), it runs the curve, so
        // the curve outlives the window; otherwise the window runs it as long as it is open.
        if (agentclient::AgentClient client; client.Reachable())
            services.Agent = std::make_shared<agentclient::BusFanAgent>(client);
        Window = std::make_unique<TMonitorForm>(std::move(services));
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
    // Before anything runs: SIGTERM, SIGHUP or SIGINT then end the event loop, and the host
    // stops the curve and gives the fan back as a closed window does.
    platform::TerminationSignals terminations;
    QObject::connect(&terminations, &platform::TerminationSignals::Received, qApp, &QCoreApplication::quit);
    MonitorHost host({loader, clock, dialogs, platform::ResolveLibrary("nvgpio.dll"),
                      common::SettingsFilePath(std::filesystem::current_path())});
    QApplication::setQuitOnLastWindowClosed(true);
    host.ShowMonitor();
    return QApplication::exec();
}
