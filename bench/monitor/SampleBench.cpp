// One Monitor sample on the simulated board (the program folder's nvgpio.so), as the reader thread
// takes it: clocks, temperature, fan and both regulators, with and without the power draw, limit
// and voltage offset, measured in the same run.
#include "common/monitor/BoardLink.h"
#include "common/monitor/PowerControl.h"
#include "platform/os/DlModuleLoader.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

monitor::BoardLink& Board()
{
    static platform::DlModuleLoader loader;
    static const std::unique_ptr<monitor::BoardLink> board = [] {
        const auto folder = std::filesystem::temp_directory_path() / "monitor-sample-bench";
        std::filesystem::create_directories(folder);
        ::setenv("NVGPIO_BACKEND", "sim", 1);
        ::setenv("NVGPIO_STATE", (folder / "state.ini").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        auto link = monitor::BoardLink::Load(loader, std::filesystem::path(GVK_DIST_DIR) / "nvgpio.so");
        if (!link) std::abort();
        return link;
    }();
    return *board;
}

monitor::Sample Readings(monitor::BoardLink& board)
{
    monitor::Sample sample;
    if (auto clocks = board.CurrentClocks()) sample.CoreMHz = clocks->Core / 1e6;
    if (auto celsius = board.Temperature()) sample.TemperatureC = *celsius;
    if (auto percent = board.FanPercent()) sample.FanPercent = static_cast<int>(*percent);
    const monitor::Voltages volts = board.ReadVoltages();
    sample.CoreVolts = volts.Core;
    return sample;
}

void BM_SampleWithoutPower(benchmark::State& state)
{
    monitor::BoardLink& board = Board();
    for (auto _ : state) benchmark::DoNotOptimize(Readings(board));
}

void BM_SampleWithPower(benchmark::State& state)
{
    monitor::BoardLink& board = Board();
    for (auto _ : state) {
        monitor::Sample sample = Readings(board);
        monitor::AddPowerReadings(board, sample);
        benchmark::DoNotOptimize(sample);
    }
}

BENCHMARK(BM_SampleWithoutPower)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SampleWithPower)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
