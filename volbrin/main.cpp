// The advanced utility: wires the real Linux services into its three windows.
#include "common/gpu/GpuLibrary.h"
#include "Controlunit.h"
#include "Dtmunit.h"
#include "Mainunit.h"

#include "platform/forms/QtDialogs.h"
#include "platform/forms/TrayIcon.h"
#include "common/settings/SettingsLocation.h"
#include "platform/os/Clock.h"
#include "platform/os/CommandLine.h"
#include "platform/os/DeviceList.h"
#include "platform/os/DlModuleLoader.h"
#include "platform/os/InstanceLock.h"
#include "platform/os/Language.h"
#include "platform/os/Paths.h"
#include "platform/os/SpawnProcesses.h"
#include "platform/os/XdgAutostartRegistry.h"

#include <QApplication>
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
        "", "", [] {
            platform::DlModuleLoader loader;
            std::string board = GpuLibrary::BoardName(loader, platform::ResolveLibrary("nvgpio.dll"));
            return "Board: " + (board.empty() ? std::string("nvgpio.so cannot be loaded") : board) + "\n";
        }};
    if (auto exitCode = platform::HandleCommandLine(argc, argv, info))
        return *exitCode;

    QApplication application(argc, argv);
    QApplication::setApplicationName("Volbrin");
    // The panels are windows of their own; the program ends when the main window closes.
    QApplication::setQuitOnLastWindowClosed(false);

    platform::DlModuleLoader loader;
    platform::QtDialogs dialogs("Volbrin");
    platform::SystemClock clock;
    platform::XdgAutostartRegistry registry;
    platform::SysfsDeviceList devices;
    platform::SpawnProcesses processes;
    VolbrinServices services{loader,    dialogs,   clock,
                             registry,  devices,   processes,
                             platform::SystemDefaultLangId(), std::cerr,
                             BoardState::Process(), {}, platform::CompositorRunning(),
                             platform::TrayIcon::Available};

    TVoltageForm form(services);
    TControlForm modePanel(form, dialogs);
    TDTMForm dtmPanel(form, dialogs);
    form.SetPanels(&modePanel, &dtmPanel);
    form.FormCreate();
    // The board the GPU library drives, on the clock readouts.
    const QString board = QString::fromStdString(GpuLibrary::BoardName(loader, platform::ResolveLibrary(".\\nvgpio.dll")));
    for (QLabel* readout : {form.GPUClkLab, form.MEMClkLab, form.MEM2ClkLab})
        readout->setToolTip(board);

    // One copy per settings file, so two never drive the same board at once.
    const std::filesystem::path settings = common::SettingsFilePath(std::filesystem::current_path());
    platform::InstanceLock lock(settings.parent_path() / ".Volbrin.socket");
    if (!lock.Acquire())
        return 0;
    QObject::connect(&lock, &platform::InstanceLock::RaiseRequested, &form,
                     [&form] { form.TrayIconClick(); });
    QObject::connect(&form, &TVoltageForm::Closed, &application, &QApplication::quit,
                     Qt::QueuedConnection);
    form.show();
    return QApplication::exec();
}
