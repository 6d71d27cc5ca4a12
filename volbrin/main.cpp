// The advanced utility: wires the real Linux services into its three windows.
#include "common/gpu/GpuLibrary.h"
#include "Mainunit.h"

#include "common/monitorwindow/MonitorStart.h"
#include "platform/forms/CloseRequest.h"
#include "platform/forms/QtDialogs.h"
#include "platform/forms/StartupWarmUp.h"
#include "platform/forms/TrayIcon.h"
#include "common/settings/SettingsLocation.h"
#include "platform/os/Clock.h"
#include "platform/os/DisplayServer.h"
#include "platform/os/CommandLine.h"
#include "platform/os/DeviceList.h"
#include "platform/os/DlModuleLoader.h"
#include "platform/os/Environment.h"
#include "platform/os/InstanceLock.h"
#include "platform/os/Language.h"
#include "platform/os/Paths.h"
#include "platform/os/SpawnProcesses.h"
#include "platform/os/TerminationSignals.h"
#include "platform/os/XdgAutostartRegistry.h"

#include <QApplication>
#include <QSessionManager>
#include <QLabel>

#include <filesystem>
#include <iostream>

int main(int argc, char* argv[])
{
    const platform::ProgramInfo info{
        "Volbrin", GVK_VERSION,
        "The advanced utility of the Gravik suite: sets the graphics board's core and memory\n"
        "voltages, runs it in the Default, Saving, Fuzzy or User mode, watches its temperature\n"
        "(Protect, DTM) and hands over to the clock utility Gravik.",
        MonitorOption, MonitorOptionHelp, [] {
            platform::DlModuleLoader loader;
            return GpuLibrary::BoardVersionLine(loader, platform::ResolveLibrary("nvgpio.dll"));
        }};
    const bool monitorOnly = WantsMonitorOnly(argc, argv);
    if (auto exitCode = monitorOnly ? std::nullopt : platform::HandleCommandLine(argc, argv, info))
        return *exitCode;

    platform::StartupWarmUp warmUp;
    QApplication application(argc, argv);
    QApplication::setApplicationName("Volbrin");
    warmUp.ApplicationStarted();
    // The panels are windows of their own; the program ends when the main window closes.
    QApplication::setQuitOnLastWindowClosed(false);

    platform::DlModuleLoader loader;
    platform::QtDialogs dialogs("Volbrin");
    if (monitorOnly)
        return RunMonitorModule(dialogs);
    platform::SystemClock clock;
    platform::XdgAutostartRegistry registry;
    platform::SysfsDeviceList devices;
    platform::SpawnProcesses processes;
    VolbrinServices services{loader,    dialogs,   clock,
                             registry,  devices,   processes,
                             platform::SystemDefaultLangId(), std::cerr,
                             BoardState::Process(), {}, platform::CompositorRunning,
                             platform::TrayIcon::Available, {},
                             platform::StateHome(platform::ProcessEnvironment()) / "gravik" / "running"};

    TVoltageForm form(services);
    form.FormCreate();
    // The board the GPU library drives, on the clock readouts (binding the library for a tool tip
    // need not hold up the first paint).
    QObject::connect(&form, &TVoltageForm::FirstPaintOut, &form, [&form, &loader] {
        const std::filesystem::path library = platform::ResolveLibrary("nvgpio.dll");
        const std::string name = GpuLibrary::BoardName(loader, library);
        for (QLabel* readout : {form.GPUClkLab, form.MEMClkLab, form.MEM2ClkLab})
            readout->setToolTip(QString::fromStdString(name));
        form.ShowBoard(name, GpuLibrary::SimulatedBoard(loader, library));
    });

    // One copy per settings file, so two never drive the same board at once.
    const std::filesystem::path settings = common::SettingsFilePath(std::filesystem::current_path());
    std::string why;
    const std::optional<std::filesystem::path> socket =
        platform::SingleCopySocket("Volbrin", settings, platform::ProcessEnvironment(), why);
    if (!socket)
        std::cerr << "Volbrin: " << why << "; running without the check for a second copy\n";
    platform::InstanceLock lock(socket.value_or(std::filesystem::path()));
    if (socket && !lock.Acquire())
        return 0;
    QObject::connect(&lock, &platform::InstanceLock::RaiseRequested, &form,
                     [&form] { form.TrayIconClick(); });
    QObject::connect(&form, &TVoltageForm::Closed, &application, &QApplication::quit,
                     Qt::QueuedConnection);
    // Log-out, kill and Ctrl+C close in order like the Close button, so they are no crash.
    platform::TerminationSignals terminations;
    QObject::connect(&terminations, &platform::TerminationSignals::Received, &form,
                     [&form] { platform::RequestClose(form); });
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &form,
                     [&form] { platform::RequestClose(form); }, Qt::QueuedConnection);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &form,
                     [&form] { form.CloseInOrder(); });
    // The Monitor reads the board under the same lock as the utility's own board work.
    MonitorWindowModule monitorHost({loader, clock, dialogs, platform::ResolveLibrary("nvgpio.dll"), settings,
                                     [](const std::function<void()>& work) {
                                         BoardGuard guard(BoardState::Process());
                                         work();
                                     }});
    QObject::connect(&form, &TVoltageForm::MonitorRequested, &form,
                     [&monitorHost] { monitorHost.ShowMonitor(); });
    RecoverFanAfterCrash(loader, platform::ResolveLibrary("nvgpio.dll"));
    form.show();
    return QApplication::exec();
}
