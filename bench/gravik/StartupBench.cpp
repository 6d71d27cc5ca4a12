// Start-up to first paint: from starting the program to the moment its window shows its own
// pixels on the X display, for the real Gravik of the program folder on the simulated board and
// for a bare Qt window of the same size, measured the same way in the same run. Run under Xvfb.
#include "FirstPaint.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>

namespace {

using namespace startup_bench;

const std::filesystem::path Dist = GVK_DIST_DIR;
const std::filesystem::path BareWindow = GVK_BARE_WINDOW;
constexpr WindowSize Size{699, 468};
constexpr Sample BareSample{349, 233, 0x204060};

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
    e2e::XSession x;
    Scratch scratch;
    double mapped = 0;
    for (auto _ : state) {
        std::optional<e2e::Program> run;
        const std::optional<FirstPaintTimes> times = StartToFirstPaint(x, program, Size, sample, scratch, run);
        if (!times) {
            state.SkipWithError("the window did not show its first paint");
            break;
        }
        state.SetIterationTime(times->PaintedMs / 1000.0);
        mapped += times->MappedMs;
    }
    state.counters["mapped_ms"] = benchmark::Counter(mapped, benchmark::Counter::kAvgIterations);
}

void GravikFirstPaint(benchmark::State& state) { FirstPaint(state, Dist / "Gravik", SkinSample()); }
BENCHMARK(GravikFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BareQtWindowFirstPaint(benchmark::State& state) { FirstPaint(state, BareWindow, BareSample); }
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
    e2e::XSession x;
    Scratch scratch;
    double gravik = 0, bare = 0;
    for (auto _ : state) {
        std::optional<e2e::Program> run;
        const auto program = StartToFirstPaint(x, Dist / "Gravik", Size, skin, scratch, run);
        const auto window = StartToFirstPaint(x, BareWindow, Size, BareSample, scratch, run);
        run.reset();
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
