// Start-up to first paint: from starting the program to the moment its window shows its own
// pixels on the X display, for the real Volbrin in a program folder of its own on the simulated
// board and for a bare Qt window of the same size, measured the same way in the same run; and
// the resident memory of each a second after that paint. Run under Xvfb.
#include "FirstPaint.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace {

using namespace startup_bench;
using namespace std::chrono_literals;

const std::filesystem::path Dist = GVK_DIST_DIR;
const std::filesystem::path BareWindow = GVK_BARE_WINDOW;
constexpr WindowSize Size{398, 376};
constexpr Sample BareSample{199, 188, 0x204060};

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

// One start of `program` to its first paint, in ms; nothing when it did not paint within 30 s.
// `run` is kept for the caller to look at the process afterwards.
std::optional<double> OneFirstPaint(e2e::XSession& x, const std::filesystem::path& program, Sample sample,
                                    const Scratch& scratch, std::optional<e2e::Program>& run)
{
    // A clean previous run, so no start shows the unclean-exit question.
    if (program.filename() == "Volbrin")
        std::ofstream(program.parent_path() / "Gravik.ini") << "[Default]\nShutdown=0\n";
    const std::optional<FirstPaintTimes> times = StartToFirstPaint(x, program, Size, sample, scratch, run);
    return times ? std::optional<double>(times->PaintedMs) : std::nullopt;
}

void FirstPaint(benchmark::State& state, const std::filesystem::path& program, Sample sample)
{
    e2e::XSession x;
    Scratch scratch;
    double resident = 0;
    for (auto _ : state) {
        std::optional<e2e::Program> run;
        const std::optional<double> painted = OneFirstPaint(x, program, sample, scratch, run);
        if (!painted) {
            state.SkipWithError("the window did not show its first paint");
            break;
        }
        state.SetIterationTime(*painted / 1000.0);
        state.PauseTiming();
        std::this_thread::sleep_for(1s);
        resident += ResidentMiB(run->Pid());
        state.ResumeTiming();
    }
    state.counters["resident_MiB"] = benchmark::Counter(resident, benchmark::Counter::kAvgIterations);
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
    FirstPaint(state, BareWindow, BareSample);
}
BENCHMARK(BareQtWindowFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Volbrin and the bare window started by turns, so a change of the machine's load falls on both
// alike: each iteration is one pair; "ratio" is Volbrin's mean time over the bare window's.
void AlternatingPairs(benchmark::State& state)
{
    const Sample skin = SkinSample();
    e2e::XSession x;
    Scratch scratch;
    double volbrin = 0, bare = 0;
    for (auto _ : state) {
        std::optional<e2e::Program> run;
        const auto program = OneFirstPaint(x, ProgramFolder() / "Volbrin", skin, scratch, run);
        const auto window = OneFirstPaint(x, BareWindow, BareSample, scratch, run);
        run.reset();
        if (!program || !window) {
            state.SkipWithError("a window did not show its first paint");
            break;
        }
        volbrin += *program;
        bare += *window;
        state.SetIterationTime((*program + *window) / 1000.0);
    }
    state.counters["volbrin_ms"] = benchmark::Counter(volbrin, benchmark::Counter::kAvgIterations);
    state.counters["bare_ms"] = benchmark::Counter(bare, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = bare > 0 ? volbrin / bare : 0;
}
BENCHMARK(AlternatingPairs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
