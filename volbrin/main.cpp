// The advanced utility: wires the real Linux services into its three windows.
#include "Controlunit.h"
#include "Dtmunit.h"
#include "Mainunit.h"

#include "platform/forms/QtDialogs.h"
#include "platform/forms/TrayIcon.h"
#include "platform/os/Clock.h"
#include "platform/os/DeviceList.h"
#include "platform/os/DlModuleLoader.h"
#include "platform/os/InstanceLock.h"
#include "platform/os/Language.h"
#include "platform/os/SpawnProcesses.h"
#include "platform/os/XdgAutostartRegistry.h"

#include <QApplication>

#include <filesystem>
#include <iostream>

int main(int argc, char* argv[])
{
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

    // One copy per program folder, so two never drive the same board at once.
    platform::InstanceLock lock(std::filesystem::current_path() / ".Volbrin.socket");
    if (!lock.Acquire())
        return 0;
    QObject::connect(&lock, &platform::InstanceLock::RaiseRequested, &form,
                     [&form] { form.TrayIconClick(); });
    QObject::connect(&form, &TVoltageForm::Closed, &application, &QApplication::quit,
                     Qt::QueuedConnection);
    form.show();
    return QApplication::exec();
}
