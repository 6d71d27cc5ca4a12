// The Monitor window with a full history: the repaint of its graphs at 30 minutes of samples next
// to the same window holding one minute, and its resident memory after 30 and after 60 minutes of
// samples (the second must not grow: history and graphs keep 30 minutes). Samples are synthetic,
// on virtual time, and no board is read. Run under Xvfb.
#include "common/monitorwindow/Monitorform.h"

#include "platform/os/Clock.h"

#include <QApplication>
#include <QtCharts/QXYSeries>

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <string>

namespace {

class NoDialogs final : public platform::Dialogs {
public:
    void ShowMessage(const std::string&) override {}
    platform::MessageAnswer MessageBox(const std::string&, const std::optional<std::string>&,
                                       platform::MessageIcon, platform::MessageButtons) override
    {
        return platform::MessageAnswer::Ok;
    }
    void ShowError(const std::string&) override {}
    std::optional<std::string> OpenFileName(const platform::FileDialogOptions&) override { return {}; }
    std::optional<std::string> SaveFileName(const platform::FileDialogOptions&) override { return {}; }
};

monitor::Sample Synthetic(int second)
{
    monitor::Sample s;
    s.Time = monitor::WallTime(std::chrono::seconds(1765600000 + second));
    s.CoreMHz = 400 + 30 * std::sin(second / 40.0);
    s.MemoryMHz = 350 + 20 * std::cos(second / 50.0);
    s.TemperatureC = 60 + static_cast<int>(15 * std::sin(second / 90.0));
    s.FanPercent = 40 + static_cast<int>(30 * std::sin(second / 90.0));
    s.CoreVolts = 1.061f;
    s.MemoryVolts = 1.811f;
    s.Mode = second / 300 % 2 ? "DTM" : "Default";
    return s;
}

long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

struct Window {
    platform::SystemClock Clock;
    NoDialogs Dialogs;
    TMonitorForm Form{MonitorServices{nullptr, Clock, Dialogs, "/nonexistent/Gravik.ini"}};
    int Seconds = 0;

    explicit Window(int minutes, int range)
    {
        Form.SetRangeMinutes(range);
        Form.show();
        Fill(minutes);
        QApplication::processEvents();
    }
    void Fill(int minutes)
    {
        for (int end = Seconds + minutes * 60; Seconds < end; ++Seconds)
            Form.ShowSample(Synthetic(Seconds));
    }
};

void Repaint(benchmark::State& state, int minutes, int range)
{
    Window window(minutes, range);
    // A whole render of the window with its three graphs, as a repaint after a sample does.
    for (auto _ : state)
        benchmark::DoNotOptimize(window.Form.grab());
}

void BM_RepaintOneMinuteOfHistory(benchmark::State& state) { Repaint(state, 1, 30); }
void BM_RepaintThirtyMinutesOfHistory(benchmark::State& state) { Repaint(state, 30, 30); }
BENCHMARK(BM_RepaintOneMinuteOfHistory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintThirtyMinutesOfHistory)->Unit(benchmark::kMillisecond);

// One sample drawn (what the window does each second) with 30 minutes already shown.
void BM_SampleIntoFullHistory(benchmark::State& state)
{
    Window window(30, 30);
    for (auto _ : state)
        window.Form.ShowSample(Synthetic(window.Seconds++));
}
BENCHMARK(BM_SampleIntoFullHistory)->Unit(benchmark::kMicrosecond);

void BM_ResidentMemory(benchmark::State& state)
{
    for (auto _ : state) {
        const long before = ResidentKiB();
        Window window(30, 30);
        const long thirty = ResidentKiB();
        window.Fill(30);
        const long sixty = ResidentKiB();
        state.counters["window_kib_at_30_min"] = static_cast<double>(thirty - before);
        state.counters["growth_kib_30_to_60_min"] = static_cast<double>(sixty - thirty);
        state.counters["points_per_series"] = window.Form.Series("Core MHz")->count();
    }
}
BENCHMARK(BM_ResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
