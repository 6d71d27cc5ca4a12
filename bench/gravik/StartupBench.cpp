// Start-up to first paint: from starting the program to the moment its window shows its own
// pixels on the X display, for the real Gravik of the program folder on the simulated board and
// for a bare Qt window of the same size, measured the same way in the same run. Run under Xvfb.
#include "Desktop.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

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

struct Run {
    double PaintedMs = 0, MappedMs = 0;
};

// One start of `program` to its first paint; nothing when it did not paint within 30 s.
std::optional<Run> OneFirstPaint(XSession& x, const std::filesystem::path& program, Sample sample,
                                 const std::map<std::string, std::string>& environment,
                                 const std::filesystem::path& temp)
{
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
    if (!ok)
        return std::nullopt;
    using Ms = std::chrono::duration<double, std::milli>;
    return Run{Ms(painted - start).count(), Ms(shown - start).count()};
}

// A folder for one benchmark's files and the environment the programs run in.
struct Scratch {
    Scratch()
    {
        char pattern[] = "/tmp/gvk-bench-XXXXXX";
        Folder = ::mkdtemp(pattern);
        std::filesystem::create_directories(Folder / "config");
        Environment = {
            {"NVGPIO_STATE", (Folder / "state.ini").string()},
            {"HOME", Folder.string()},
            {"XDG_CONFIG_HOME", (Folder / "config").string()},
            {"QT_QPA_PLATFORM", "xcb"},
        };
    }
    ~Scratch() { std::filesystem::remove_all(Folder); }
    std::filesystem::path Folder;
    std::map<std::string, std::string> Environment;
};

void FirstPaint(benchmark::State& state, const std::filesystem::path& program, Sample sample)
{
    if (sample.X < 0) {
        state.SkipWithError("no usable skin pixel");
        return;
    }
    XSession x;
    Scratch scratch;
    double mapped = 0;
    for (auto _ : state) {
        const std::optional<Run> run = OneFirstPaint(x, program, sample, scratch.Environment, scratch.Folder);
        if (!run) {
            state.SkipWithError("the window did not show its first paint");
            break;
        }
        state.SetIterationTime(run->PaintedMs / 1000.0);
        mapped += run->MappedMs;
    }
    state.counters["mapped_ms"] = benchmark::Counter(mapped, benchmark::Counter::kAvgIterations);
}

void GravikFirstPaint(benchmark::State& state) { FirstPaint(state, Dist / "Gravik", SkinSample()); }
BENCHMARK(GravikFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BareQtWindowFirstPaint(benchmark::State& state)
{
    FirstPaint(state, BareWindow, {349, 233, 0x204060});
}
BENCHMARK(BareQtWindowFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// Gravik and the bare window started by turns, so a change of the machine's load falls on both
// alike: each iteration is one pair; "ratio" is Gravik's mean time over the bare window's.
void AlternatingPairs(benchmark::State& state)
{
    const Sample skin = SkinSample();
    if (skin.X < 0) {
        state.SkipWithError("no usable skin pixel");
        return;
    }
    XSession x;
    Scratch scratch;
    double gravik = 0, bare = 0;
    for (auto _ : state) {
        const auto program = OneFirstPaint(x, Dist / "Gravik", skin, scratch.Environment, scratch.Folder);
        const auto window =
            OneFirstPaint(x, BareWindow, {349, 233, 0x204060}, scratch.Environment, scratch.Folder);
        if (!program || !window) {
            state.SkipWithError("a window did not show its first paint");
            break;
        }
        gravik += program->PaintedMs;
        bare += window->PaintedMs;
        state.SetIterationTime((program->PaintedMs + window->PaintedMs) / 1000.0);
    }
    state.counters["gravik_ms"] = benchmark::Counter(gravik, benchmark::Counter::kAvgIterations);
    state.counters["bare_ms"] = benchmark::Counter(bare, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = bare > 0 ? gravik / bare : 0;
}
BENCHMARK(AlternatingPairs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
