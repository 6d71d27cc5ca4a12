// nvuClockGetCurrent, nvuThermGetTemperature and the power reads: the hardware backend on each
// recorded card tree against the simulated board, whose every call takes the state file's lock
// and writes it back.
#include "Choice.h"
#include "nvgpio.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>

namespace {

const std::string kCards = std::string(GVK_SOURCE_DIR) + "/tests/nvgpio/hardware/cards/";

struct Sim {
    nvgpio::ClockGetCurrentFn ClockGetCurrent = nullptr;
    nvgpio::ThermGetTemperatureFn ThermGetTemperature = nullptr;
};

const Sim& SimulatedBoard()
{
    static const Sim sim = [] {
        auto folder = std::filesystem::temp_directory_path() / "nvgpio-read-bench";
        std::filesystem::create_directories(folder);
        ::setenv("NVGPIO_BACKEND", "sim", 1);
        ::setenv("NVGPIO_STATE", (folder / "state.ini").c_str(), 1);
        void* library = ::dlopen(GVK_DIST_DIR "/nvgpio.so", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) std::abort();
        Sim s;
        s.ClockGetCurrent = reinterpret_cast<nvgpio::ClockGetCurrentFn>(::dlsym(library, "nvuClockGetCurrent"));
        s.ThermGetTemperature = reinterpret_cast<nvgpio::ThermGetTemperatureFn>(::dlsym(library, "nvuThermGetTemperature"));
        return s;
    }();
    return sim;
}

std::unique_ptr<nvgpio::Backend> Hardware(const std::string& tree)
{
    ::setenv("XDG_RUNTIME_DIR", std::filesystem::temp_directory_path().c_str(), 1);
    return nvgpio::hw::ChooseBackend({nvgpio::hw::BackendKind::Hardware, ""}, nvgpio::hw::Sysfs(kCards + tree),
                                     [] { return std::unique_ptr<nvgpio::Backend>(); });
}

void SimClock(benchmark::State& state)
{
    const Sim& sim = SimulatedBoard();
    uint32_t core = 0, memory = 0;
    for (auto _ : state) benchmark::DoNotOptimize(sim.ClockGetCurrent(&core, &memory));
}

void SimTemperature(benchmark::State& state)
{
    const Sim& sim = SimulatedBoard();
    int32_t celsius = 0;
    for (auto _ : state) benchmark::DoNotOptimize(sim.ThermGetTemperature(&celsius));
}

void HardwareClock(benchmark::State& state, const std::string& tree)
{
    auto backend = Hardware(tree);
    uint32_t core = 0, memory = 0;
    if (backend->ClockGetCurrent(&core, &memory) != 0) state.SkipWithError("no clocks");
    for (auto _ : state) benchmark::DoNotOptimize(backend->ClockGetCurrent(&core, &memory));
}

void HardwareTemperature(benchmark::State& state, const std::string& tree)
{
    auto backend = Hardware(tree);
    int32_t celsius = 0;
    if (backend->ThermGetTemperature(&celsius) != 0) state.SkipWithError("no temperature");
    for (auto _ : state) benchmark::DoNotOptimize(backend->ThermGetTemperature(&celsius));
}

// A power read against a clock read on the same recorded card: hwmon power1_average, and the
// limit with its range (four power1_cap files), beside freq1_input/freq2_input.
void HardwarePowerDraw(benchmark::State& state, const std::string& tree)
{
    auto backend = Hardware(tree);
    uint32_t milliwatts = 0;
    if (backend->PowerGetDraw(&milliwatts) != 0) state.SkipWithError("no draw");
    for (auto _ : state) benchmark::DoNotOptimize(backend->PowerGetDraw(&milliwatts));
}

void HardwarePowerLimits(benchmark::State& state, const std::string& tree)
{
    auto backend = Hardware(tree);
    uint32_t l[4] = {};
    if (backend->PowerGetLimits(&l[0], &l[1], &l[2], &l[3]) != 0) state.SkipWithError("no limit");
    for (auto _ : state) benchmark::DoNotOptimize(backend->PowerGetLimits(&l[0], &l[1], &l[2], &l[3]));
}

BENCHMARK(SimClock);
BENCHMARK(SimTemperature);
BENCHMARK_CAPTURE(HardwareClock, polaris, "polaris");
BENCHMARK_CAPTURE(HardwareClock, rdna2, "rdna2");
BENCHMARK_CAPTURE(HardwareClock, overdrive_off, "overdrive-off");
BENCHMARK_CAPTURE(HardwareClock, intel, "intel");
BENCHMARK_CAPTURE(HardwarePowerDraw, rdna2, "rdna2");
BENCHMARK_CAPTURE(HardwarePowerLimits, rdna2, "rdna2");
BENCHMARK_CAPTURE(HardwareTemperature, polaris, "polaris");
BENCHMARK_CAPTURE(HardwareTemperature, rdna2, "rdna2");
BENCHMARK_CAPTURE(HardwareTemperature, nouveau, "nouveau");

}  // namespace

BENCHMARK_MAIN();
