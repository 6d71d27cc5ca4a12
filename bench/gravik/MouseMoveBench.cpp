// Mouse moves over the clock utility's window with the program folder's real pictures and the
// simulated board: over the skin every button's normal picture is read from disk (fourteen
// loads), over a button one to three.
#include "gravik/Vgamain.h"

#include "common/shapeform/Shapeform.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/ImageButton.h"
#include "platform/os/Clock.h"
#include "platform/os/DeviceList.h"
#include "platform/os/DlModuleLoader.h"
#include "platform/os/SpawnProcesses.h"
#include "platform/os/X11DesktopWindows.h"
#include "platform/os/XdgAutostartRegistry.h"

#include <QApplication>
#include <QMouseEvent>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

const std::filesystem::path Dist = GVK_DIST_DIR;

// The library of the program folder, whoever asks (the benchmark does not run from there).
class DistLoader final : public platform::ModuleLoader {
public:
    std::unique_ptr<platform::Module> Load(const std::filesystem::path& path) override
    {
        return Real.Load(Dist / path.filename());
    }

private:
    platform::DlModuleLoader Real;
};

// Counts what would have been shown; a benchmark must not wait for a message box.
class CountingDialogs final : public platform::Dialogs {
public:
    void ShowMessage(const std::string&) override { ++Shown; }
    platform::MessageAnswer MessageBox(const std::string&, const std::optional<std::string>&,
                                       platform::MessageIcon, platform::MessageButtons) override
    {
        ++Shown;
        return {};
    }
    void ShowError(const std::string&) override { ++Shown; }
    std::optional<std::string> OpenFileName(const platform::FileDialogOptions&) override { return {}; }
    std::optional<std::string> SaveFileName(const platform::FileDialogOptions&) override { return {}; }
    int Shown = 0;
};

struct Window {
    Window()
    {
        char pattern[] = "/tmp/gvk-bench-XXXXXX";
        Temp = ::mkdtemp(pattern);
        ::setenv("NVGPIO_STATE", (Temp / "state.ini").c_str(), 1);
        std::filesystem::current_path(Dist);
        Form = std::make_unique<TGPUInfoForm>(Services);
        Ready = Form->FormCreate() && Dialogs.Shown == 0;
    }
    ~Window()
    {
        Form.reset();
        std::filesystem::remove_all(Temp);
    }

    std::filesystem::path Temp;
    DistLoader Loader;
    CountingDialogs Dialogs;
    platform::SystemClock Clock;
    platform::XdgAutostartRegistry Registry{Temp / "autostart"};
    platform::SysfsDeviceList Devices;
    platform::SpawnProcesses Processes;
    platform::X11DesktopWindows Windows;
    GravikServices Services{Loader, Dialogs, Clock, Registry, Devices, Processes, Windows, 0x0409};
    std::unique_ptr<TGPUInfoForm> Form;
    bool Ready = false;
};

void Move(QWidget* widget, QPoint pos)
{
    QMouseEvent move(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton,
                     Qt::NoButton, {});
    QApplication::sendEvent(widget, &move);
}

template <class Target>
void MouseMove(benchmark::State& state, Target target, int loads)
{
    Window window;
    if (!window.Ready) {
        state.SkipWithError("the clock utility did not start on the program folder");
        return;
    }
    QWidget* widget = target(*window.Form);
    int x = 0;
    for (auto _ : state)
        Move(widget, QPoint(1 + (x++ & 7), 1));
    if (window.Dialogs.Shown != 0)
        state.SkipWithError("a picture could not be loaded");
    state.counters["loads"] = loads;
}

void SkinMouseMove(benchmark::State& state)
{
    MouseMove(state, [](TGPUInfoForm& form) -> QWidget* { return form.ShapeImage; }, 14);
}
BENCHMARK(SkinMouseMove)->Unit(benchmark::kMicrosecond);

void ExitButtonMouseMove(benchmark::State& state)
{
    MouseMove(state, [](TGPUInfoForm& form) -> QWidget* { return form.CloseImg; }, 3);
}
BENCHMARK(ExitButtonMouseMove)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
