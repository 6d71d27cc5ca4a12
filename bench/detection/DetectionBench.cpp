// The start-up search both utilities run before their windows appear: 40 scans of every
// present device when no listed board is there.
#include "FakeSysfs.h"

#include "common/detection/BoardDetection.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>

namespace {

// No message is expected; any would be a fault in the tree, so it stops the run.
class FailingDialogs final : public platform::Dialogs {
public:
    void ShowMessage(const std::string& text) override { Fail(text); }
    platform::MessageAnswer MessageBox(const std::string& text, const std::optional<std::string>&,
                                       platform::MessageIcon, platform::MessageButtons) override
    {
        Fail(text);
        return platform::MessageAnswer::Ok;
    }
    void ShowError(const std::string& text) override { Fail(text); }
    std::optional<std::string> OpenFileName(const platform::FileDialogOptions&) override
    {
        return std::nullopt;
    }
    std::optional<std::string> SaveFileName(const platform::FileDialogOptions&) override
    {
        return std::nullopt;
    }

private:
    [[noreturn]] static void Fail(const std::string& text)
    {
        throw std::runtime_error("unexpected message: " + text);
    }
};

void FortyScansOfEightyDevices(benchmark::State& state)
{
    detection_test::FakeSysfs sysfs;
    for (unsigned i = 0; i < 80; ++i) {
        char address[16];
        std::snprintf(address, sizeof address, "0000:%02x:00.0", i);
        // Unlisted NVIDIA ids: the search must compare every text of every device.
        sysfs.Add(address, {0x10DE, 0x1000 + i, 0x1565, 0x1042, 0xA1});
    }
    platform::SysfsDeviceList devices(sysfs.Root());
    FailingDialogs dialogs;
    for (auto _ : state)
        benchmark::DoNotOptimize(common::IsListedBoardPresent({devices, dialogs}));
    state.counters["scans"] = 40;
    state.counters["devices"] = 80;
}
BENCHMARK(FortyScansOfEightyDevices)->Unit(benchmark::kMillisecond);

void FortyScansOfThisMachine(benchmark::State& state)
{
    platform::SysfsDeviceList devices;
    FailingDialogs dialogs;
    auto present = devices.PresentDevices();
    state.counters["devices"] = present ? static_cast<double>(present->size()) : 0.0;
    for (auto _ : state)
        benchmark::DoNotOptimize(common::IsListedBoardPresent({devices, dialogs}));
}
BENCHMARK(FortyScansOfThisMachine)->Unit(benchmark::kMillisecond);

}  // namespace
