// The clock utility: wires the real Linux services into the main window.
#include "Vgamain.h"

#include "About.h"

#include "common/gpu/GpuLibrary.h"
#include "common/monitorwindow/MonitorStart.h"

#include "platform/forms/CloseRequest.h"
#include "platform/forms/QtDialogs.h"
#include "platform/forms/StartupWarmUp.h"
#include "platform/os/Clock.h"
#include "platform/os/CommandLine.h"
#include "platform/os/DeviceList.h"
#include "platform/os/DlModuleLoader.h"
#include "platform/os/Paths.h"
#include "platform/os/Language.h"
#include "platform/os/SpawnProcesses.h"
#include "platform/os/TerminationSignals.h"
#include "platform/os/X11DesktopWindows.h"
#include "platform/os/XdgAutostartRegistry.h"

#include <QApplication>
#include <QSessionManager>

#include <filesystem>
#include <memory>

int main(int argc, char* argv[])
{
    const platform::ProgramInfo info{
        "Gravik", GVK_VERSION,
        "The clock utility of the Gravik suite: shows the graphics board's 3D core and memory\n"
        "clocks, tests and applies a pair, searches the highest stable pair (Auto), saves and\n"
        "opens clock profiles, and hands over to the advanced utility Volbrin.",
        MonitorOption, MonitorOptionHelp, [] {
            platform::DlModuleLoader loader;
            return GpuLibrary::BoardVersionLine(loader, platform::ResolveLibrary("nvgpio.dll"));
        }};
    const bool monitorOnly = WantsMonitorOnly(argc, argv);
    if (auto exitCode = monitorOnly ? std::nullopt : platform::HandleCommandLine(argc, argv, info))
        return *exitCode;

    platform::StartupWarmUp warmUp;
    QApplication application(argc, argv);
    QApplication::setApplicationName("Gravik");
    warmUp.ApplicationStarted();

    platform::DlModuleLoader loader;
    platform::QtDialogs dialogs("Gravik");
    if (monitorOnly)
        return RunMonitorModule(dialogs);
    platform::SystemClock clock;
    platform::XdgAutostartRegistry registry;
    platform::SysfsDeviceList devices;
    platform::SpawnProcesses processes;
    platform::X11DesktopWindows windows;
    GravikServices services{loader,    dialogs,   clock,   registry,
                            devices,   processes, windows, platform::SystemDefaultLangId(),
                            platform::ProgramFolder()};

    TGPUInfoForm form(services);
    if (!form.FormCreate())
        return 1;
    const std::string board = GpuLibrary::BoardName(loader, platform::ResolveLibrary("nvgpio.dll"));
    form.ShowBoardName(board);
    if (GpuLibrary::SimulatedBoard(loader, platform::ResolveLibrary("nvgpio.dll")))
        form.ShowSimulatedBoard();
    RecoverFanAfterCrash(loader, platform::ResolveLibrary("nvgpio.dll"));
    // For the folder the start-up made current.
    form.SetAboutBoxMaker([folder = std::filesystem::current_path(), board] {
        auto about = std::make_unique<gravik::TAboutBox>(folder);
        about->SetBoardName(board);
        return about;
    });
    // Log-out, kill and Ctrl+C close in order like the Exit button.
    platform::TerminationSignals terminations;
    QObject::connect(&terminations, &platform::TerminationSignals::Received, &form,
                     [&form] { platform::RequestClose(form); });
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &form,
                     [&form] { platform::RequestClose(form); }, Qt::QueuedConnection);
    form.show();
    return QApplication::exec();
}
