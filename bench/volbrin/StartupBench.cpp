// Start-up to first paint: from starting the program to the moment its window shows its own
// pixels on the X display, for the real Volbrin in a program folder of its own on the simulated
// board and for a bare Qt window of the same size, measured the same way in the same run; and
// the resident memory of each a second after that paint. Run under Xvfb.
#include "Desktop.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;

const std::filesystem::path Dist = GVK_DIST_DIR;
const std::filesystem::path BareWindow = GVK_BARE_WINDOW;

struct Sample {
    int X, Y;
    unsigned long Colour;
};

// A skin pixel that no control covers and that is not cut away.
Sample SkinSample()
{
    const QImage skin(QString::fromStdString((Dist / "Image" / "volbrin-skin.bmp").string()));
    const QPoint p(100, 120);  // on the wing, clear of the buttons, the discs and the busy text
    return skin.isNull() ? Sample{-1, -1, 0} : Sample{p.x(), p.y(), skin.pixel(p) & 0xFFFFFFu};
}

double ResidentMiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void FirstPaint(benchmark::State& state, const std::filesystem::path& program, Sample sample)
{
    XSession x;
    char pattern[] = "/tmp/vb-bench-XXXXXX";
    const std::filesystem::path temp = ::mkdtemp(pattern);
    std::filesystem::create_directories(temp / "config");
    const std::map<std::string, std::string> environment{
        {"NVGPIO_STATE", (temp / "state.ini").string()},
        {"HOME", temp.string()},
        {"XDG_CONFIG_HOME", (temp / "config").string()},
        {"QT_QPA_PLATFORM", "xcb"},
    };
    double resident = 0;
    for (auto _ : state) {
        // A clean previous run, so no start shows the unclean-exit question.
        if (program.filename() == "Volbrin")
            std::ofstream(program.parent_path() / "Gravik.ini") << "[Default]\nShutdown=0\n";
        const auto start = Clock::now();
        Program run(program, program.parent_path(), environment, temp / "output.txt");
        Rect area;
        bool shown = false;
        Clock::time_point painted{};
        const bool ok = WaitUntil(
            [&] {
                if (!shown) {
                    for (WindowId w : x.WindowsOf(run.Pid()))
                        if (Rect r = x.Geometry(w); r.Width == 398 && r.Height == 376)
                            area = r, shown = true;
                    return false;
                }
                if (x.PixelAt(area.X + sample.X, area.Y + sample.Y) != sample.Colour)
                    return false;
                painted = Clock::now();
                return true;
            },
            30s, 1ms);
        if (!ok) {
            state.SkipWithError("the window did not show its first paint");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(painted - start).count());
        state.PauseTiming();
        std::this_thread::sleep_for(1s);
        resident += ResidentMiB(run.Pid());
        state.ResumeTiming();
    }
    state.counters["resident_MiB"] = benchmark::Counter(resident, benchmark::Counter::kAvgIterations);
    std::filesystem::remove_all(temp);
}

// Volbrin writes its settings into its program folder: it runs from a folder of its own.
std::filesystem::path ProgramFolder()
{
    static const std::filesystem::path folder = [] {
        char pattern[] = "/tmp/vb-bench-dist-XXXXXX";
        const std::filesystem::path f = ::mkdtemp(pattern);
        std::filesystem::copy_file(Dist / "Volbrin", f / "Volbrin");
        for (const char* shared : {"nvgpio.so", "DX3DAPI.so", "Image"})
            std::filesystem::create_symlink(Dist / shared, f / shared);
        return f;
    }();
    return folder;
}

void VolbrinFirstPaint(benchmark::State& state)
{
    FirstPaint(state, ProgramFolder() / "Volbrin", SkinSample());
}
BENCHMARK(VolbrinFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BareQtWindowFirstPaint(benchmark::State& state)
{
    FirstPaint(state, BareWindow, {199, 188, 0x204060});
}
BENCHMARK(BareQtWindowFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
