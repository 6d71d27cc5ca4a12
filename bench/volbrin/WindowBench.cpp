// Inside the program, on the simulated board with the real clock: the CPU of one disc-animation
// tick, the longest stall of the user-interface thread while the panels open and during a fuzzy
// search, and how long closing takes with every worker busy; each next to a bare Qt window
// doing the nearest thing, in the same run. Run under Xvfb.
#include "Controlunit.h"
#include "Dtmunit.h"
#include "Mainunit.h"

#include "platform/forms/Dialogs.h"
#include "platform/os/Clock.h"
#include "platform/os/DeviceList.h"
#include "platform/os/DlModuleLoader.h"
#include "platform/os/Registry.h"
#include "platform/os/SpawnProcesses.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

const std::filesystem::path Dist = GVK_DIST_DIR;

class CountingDialogs final : public platform::Dialogs {
public:
    void ShowMessage(const std::string&) override {}
    platform::MessageAnswer MessageBox(const std::string&, const std::optional<std::string>&,
                                       platform::MessageIcon, platform::MessageButtons) override
    {
        return platform::MessageAnswer::No;
    }
    void ShowError(const std::string& text) override { std::cerr << "error: " << text << '\n'; }
    std::optional<std::string> OpenFileName(const platform::FileDialogOptions&) override { return {}; }
    std::optional<std::string> SaveFileName(const platform::FileDialogOptions&) override { return {}; }
};

// The Run value names the benchmark's own program folder.
class FolderRegistry final : public platform::Registry {
public:
    explicit FolderRegistry(std::filesystem::path folder) : Folder(std::move(folder)) {}
    std::unique_ptr<platform::RegistryKey> OpenRunKey() override { return std::make_unique<Key>(Folder); }
    std::unique_ptr<platform::RegistryKey> CreateRunKey() override { return nullptr; }

private:
    struct Key final : platform::RegistryKey {
        explicit Key(std::filesystem::path f) : Folder(std::move(f)) {}
        std::optional<std::string> QueryValue(const std::string&) override
        {
            return (Folder / "Volbrin").string();
        }
        bool SetValue(const std::string&, const std::string&) override { return false; }
        bool DeleteValue(const std::string&) override { return false; }
        std::filesystem::path Folder;
    };
    std::filesystem::path Folder;
};

// A program folder in /tmp with the board, the hook library and the pictures.
struct Folder {
    Folder()
    {
        char pattern[] = "/tmp/vb-window-bench-XXXXXX";
        Path = ::mkdtemp(pattern);
        for (const char* shared : {"nvgpio.so", "DX3DAPI.so", "Image"})
            std::filesystem::create_symlink(Dist / shared, Path / shared);
        ::setenv("NVGPIO_STATE", (Path / "state.ini").c_str(), 1);
        ::setenv("NVGPIO_BOARD", (Path / "board.ini").c_str(), 1);
        std::filesystem::current_path(Path);
    }
    ~Folder()
    {
        std::filesystem::current_path("/tmp");
        std::filesystem::remove_all(Path);
    }
    void Board(const std::string& text) const { std::ofstream(Path / "board.ini") << text; }
    void Settings(const std::string& text) const { std::ofstream(Path / "Gravik.ini") << text; }
    std::filesystem::path Path;
};

// Volbrin's three windows with the real services but the dialogs.
struct Volbrin {
    explicit Volbrin(const Folder& folder)
        : Registry(folder.Path),
          Services{Loader,    Dialogs,   Clock, Registry, Devices, Processes, 0x0409, std::cerr,
                   BoardState::Process(), {}, [] { return false; }, [] { return false; }, folder.Path}
    {
        Main.SetPanels(&Mode, &DTM);
        Main.FormCreate();
        Main.show();
        Main.WaitForBoardWork();
    }
    ~Volbrin()
    {
        if (Main.isVisible()) {
            Main.close();
            Main.WaitForBoardWork();
            Main.close();
        }
    }

    CountingDialogs Dialogs;
    platform::DlModuleLoader Loader;
    platform::SystemClock Clock;
    FolderRegistry Registry;
    platform::SysfsDeviceList Devices;
    platform::SpawnProcesses Processes;
    VolbrinServices Services;
    TVoltageForm Main{Services};
    TControlForm Mode{Main, Dialogs};
    TDTMForm DTM{Main, Dialogs};
};

double CpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// The longest gap between two runs of a 1 ms timer on the user-interface thread while `busy`.
double LongestStallMs(const std::function<bool()>& busy)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    ticker.start();
    last = clock.nsecsElapsed();
    while (busy())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return longest / 1e6;
}

void AnimationTick(benchmark::State& state)
{
    Folder folder;
    folder.Settings("[Fuzzy]\nGPUClock=450\nMEMClock=360\n");
    Volbrin volbrin(folder);
    volbrin.Main.Timer->stop();
    const double cpu = CpuSeconds();
    for (auto _ : state) {
        volbrin.Main.TimerTimer();
        QCoreApplication::processEvents();
    }
    state.counters["cpu_us"] = (CpuSeconds() - cpu) * 1e6 / state.iterations();
}
BENCHMARK(AnimationTick)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BareWindowTick(benchmark::State& state)
{
    QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window.setFixedSize(398, 376);
    QLabel disc(&window);
    disc.setGeometry(0, 0, 30, 30);
    disc.setStyleSheet("background: #4060ff;");
    window.show();
    int step = 0;
    const double cpu = CpuSeconds();
    for (auto _ : state) {
        ++step;
        disc.move(200 + step % 100, 200);
        QCoreApplication::processEvents();
    }
    state.counters["cpu_us"] = (CpuSeconds() - cpu) * 1e6 / state.iterations();
}
BENCHMARK(BareWindowTick)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void PanelsOpening(benchmark::State& state)
{
    Folder folder;
    double longest = 0;
    for (auto _ : state) {
        folder.Settings("[Fuzzy]\nGPUClock=450\nMEMClock=360\n");
        Volbrin volbrin(folder);
        volbrin.Main.DEMImgClick();
        longest = std::max(longest, LongestStallMs([&] {
            return volbrin.Main.PanelsAnimating() || volbrin.Main.BoardWorkRunning();
        }));
    }
    state.counters["longest_stall_ms"] = longest;
}
BENCHMARK(PanelsOpening)->Unit(benchmark::kMillisecond)->Iterations(3);

void BareWindowIdle(benchmark::State& state)
{
    QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window.setFixedSize(398, 376);
    window.show();
    double longest = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        longest = std::max(longest, LongestStallMs([&] { return t.elapsed() < 2200; }));
    }
    state.counters["longest_stall_ms"] = longest;
}
BENCHMARK(BareWindowIdle)->Unit(benchmark::kMillisecond)->Iterations(3);

void FuzzySearch(benchmark::State& state)
{
    Folder folder;
    // The search passes four pairs and fails the fifth: five tests of 1 s each.
    folder.Board("[Stability]\nCoreStableMHz=422\nCoreMHzPerCode=0\nMemoryStableMHz=550\n");
    double longest = 0;
    for (auto _ : state) {
        folder.Settings("");
        std::filesystem::remove(folder.Path / "state.ini");
        Volbrin volbrin(folder);
        volbrin.Mode.iLedFuzzyClick();
        longest = std::max(longest, LongestStallMs([&] { return volbrin.Main.BoardWorkRunning(); }));
    }
    state.counters["longest_stall_ms"] = longest;
}
BENCHMARK(FuzzySearch)->Unit(benchmark::kMillisecond)->Iterations(1);

// Close with the temperature, fuzzy and DTM workers running, the DTM worker throttling (a 1 s
// clock test in most of its steps).
void CloseWithWorkersBusy(benchmark::State& state)
{
    Folder folder;
    folder.Board("[Thermal]\nAmbientC=78\nCoreHeatCPerMHz=0\nMemoryHeatCPerMHz=0\n"
                 "[Stability]\nCoreStableMHz=600\nMemoryStableMHz=550\n");
    double longest = 0, shortest = 1e9;
    int closes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++closes;
        folder.Settings("[Fuzzy]\nGPUClock=450\nMEMClock=360\n[Active]\nActive=DTM\nActiveMode=DTM\n");
        auto volbrin = std::make_unique<Volbrin>(folder);
        volbrin->Main.Operations().StartFuzzyThread();
        QElapsedTimer wait;
        wait.start();
        // Spread over a whole DTM period, so some closes come while a 1 s clock test runs.
        while (wait.elapsed() < 5200 + 700 * (closes % 8))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        state.ResumeTiming();
        QElapsedTimer close;
        close.start();
        volbrin->Main.close();
        longest = std::max(longest, close.nsecsElapsed() / 1e6);
        shortest = std::min(shortest, close.nsecsElapsed() / 1e6);
        state.PauseTiming();
        volbrin.reset();
        state.ResumeTiming();
    }
    state.counters["longest_close_ms"] = longest;
    state.counters["shortest_close_ms"] = shortest;
}
BENCHMARK(CloseWithWorkersBusy)->Unit(benchmark::kMillisecond)->Iterations(8);

void BareWindowClose(benchmark::State& state)
{
    for (auto _ : state) {
        QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
        window.setFixedSize(398, 376);
        window.show();
        QCoreApplication::processEvents();
        window.close();
    }
}
BENCHMARK(BareWindowClose)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
