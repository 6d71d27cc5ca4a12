// Start-up to first paint: from starting the program to the moment its window shows its own
// pixels on the X display, for the real Gravik of the program folder on the simulated board and
// for a bare Qt window of the same size, measured the same way in the same run. Run under Xvfb.
#include "Desktop.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;

const std::filesystem::path Dist = GVK_DIST_DIR;
const std::filesystem::path BareWindow = GVK_BARE_WINDOW;

struct Sample {
    int X, Y;                // client position of a pixel the program paints
    unsigned long Colour;    // 0xRRGGBB
};

// A skin pixel that no control covers and that is not cut away.
Sample SkinSample()
{
    const QImage skin(QString::fromStdString((Dist / "Image" / "back.bmp").string()));
    for (QPoint p : {QPoint(300, 230), QPoint(250, 250), QPoint(400, 330)}) {
        const QRgb rgb = skin.pixel(p) & 0xFFFFFF;
        if (!skin.isNull() && rgb != 0xFF00FF)
            return {p.x(), p.y(), rgb};
    }
    return {-1, -1, 0};
}

void FirstPaint(benchmark::State& state, const std::filesystem::path& program, Sample sample)
{
    if (sample.X < 0) {
        state.SkipWithError("no usable skin pixel");
        return;
    }
    XSession x;
    char pattern[] = "/tmp/gvk-bench-XXXXXX";
    const std::filesystem::path temp = ::mkdtemp(pattern);
    std::filesystem::create_directories(temp / "config");
    const std::map<std::string, std::string> environment{
        {"NVGPIO_STATE", (temp / "state.ini").string()},
        {"HOME", temp.string()},
        {"XDG_CONFIG_HOME", (temp / "config").string()},
        {"QT_QPA_PLATFORM", "xcb"},
    };
    double mapped = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        Program run(program, program.parent_path(), environment, temp / "output.txt");
        Rect area;
        Clock::time_point shown{}, painted{};
        const bool ok = WaitUntil(
            [&] {
                if (shown == Clock::time_point{}) {
                    for (WindowId w : x.WindowsOf(run.Pid()))
                        if (Rect r = x.Geometry(w); r.Width == 699 && r.Height == 468)
                            area = r, shown = Clock::now();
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
        mapped += std::chrono::duration<double, std::milli>(shown - start).count();
    }
    state.counters["mapped_ms"] = benchmark::Counter(mapped, benchmark::Counter::kAvgIterations);
    std::filesystem::remove_all(temp);
}

void GravikFirstPaint(benchmark::State& state) { FirstPaint(state, Dist / "Gravik", SkinSample()); }
BENCHMARK(GravikFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BareQtWindowFirstPaint(benchmark::State& state)
{
    FirstPaint(state, BareWindow, {349, 233, 0x204060});
}
BENCHMARK(BareQtWindowFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

BENCHMARK_MAIN();
