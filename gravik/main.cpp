// The clock utility: wires the real Linux services into the main window.
#include "Vgamain.h"

#include "About.h"

#include "platform/forms/QtDialogs.h"
#include "platform/os/Clock.h"
#include "platform/os/DeviceList.h"
#include "platform/os/DlModuleLoader.h"
#include "platform/os/Language.h"
#include "platform/os/SpawnProcesses.h"
#include "platform/os/X11DesktopWindows.h"
#include "platform/os/XdgAutostartRegistry.h"

#include <QApplication>

#include <filesystem>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName("Gravik");

    platform::DlModuleLoader loader;
    platform::QtDialogs dialogs("Gravik");
    platform::SystemClock clock;
    platform::XdgAutostartRegistry registry;
    platform::SysfsDeviceList devices;
    platform::SpawnProcesses processes;
    platform::X11DesktopWindows windows;
    GravikServices services{loader,    dialogs,   clock,   registry,
                            devices,   processes, windows, platform::SystemDefaultLangId()};

    TGPUInfoForm form(services);
    if (!form.FormCreate())
        return 1;
    // Created after the start-up, which may have made the program folder current.
    gravik::TAboutBox aboutBox(std::filesystem::current_path());
    form.SetAboutBox(&aboutBox);
    form.show();
    return QApplication::exec();
}
