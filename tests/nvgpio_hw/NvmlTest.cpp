// The NVML backend against the fake driver library, in its current and its old form.
#include "HwFixture.h"
#include "NvmlBackend.h"

#include <cstdlib>

namespace {

using namespace nvgpio::hw;
using nvgpio::board::kOk;
using nvgpio::board::kUnsupported;

constexpr uint32_t MHz(uint32_t mhz) { return mhz * 1000000u; }

class Nvml : public hwtest::HardwareTest, public ::testing::WithParamInterface<const char*> {
protected:
    void TearDown() override
    {
        ::unsetenv("FAKE_NVML_FAIL");
        HardwareTest::TearDown();
    }

    std::unique_ptr<CardBackend> Open(const std::string& library)
    {
        Sysfs sysfs(hwtest::CardTree("nvidia"));
        auto card = PickCard(FindCards(sysfs), "");
        EXPECT_TRUE(card);
        return MakeNvmlBackend(sysfs, *card, library.c_str());
    }
};

TEST_P(Nvml, ReadsClocksOffsetsTemperatureAndFans)
{
    auto backend = Open(GetParam());
    EXPECT_EQ(backend->Describe(), "NVIDIA GeForce RTX 4090 (card0, nvidia)");
    EXPECT_EQ(backend->ClockInit(0), kOk);
    uint32_t core = 0, memory = 0;
    ASSERT_EQ(backend->ClockGetCurrent(&core, &memory), kOk);
    EXPECT_EQ(core, MHz(1500));
    EXPECT_EQ(memory, MHz(3400));
    // The 3D clocks are the maximum clocks with the offsets in force; memory offsets count twice.
    ASSERT_EQ(backend->ClockGet3D(&core, &memory), kOk);
    EXPECT_EQ(core, MHz(2011));
    EXPECT_EQ(memory, MHz(3700));
    uint32_t l[6] = {};
    ASSERT_EQ(backend->ClockGet3DLimits(&l[0], &l[1], &l[2], &l[3], &l[4], &l[5]), kOk);
    EXPECT_EQ((std::vector<uint32_t>(l, l + 6)),
              (std::vector<uint32_t>{MHz(1911), MHz(1711), MHz(2411), MHz(3500), MHz(3000), MHz(4000)}));
    int32_t celsius = 0;
    ASSERT_EQ(backend->ThermGetTemperature(&celsius), kOk);
    EXPECT_EQ(celsius, 47);
    EXPECT_EQ(backend->FanSpeedVariable(), 1);
    uint32_t percent = 0;
    ASSERT_EQ(backend->FanGetSpeed(&percent), kOk);
    EXPECT_EQ(percent, 35u);
    EXPECT_EQ(backend->I2CInit(1), 0);
    // A change goes to the root helper; without one it answers 5 and reaches nothing.
    ::setenv("NVGPIO_HELPER_SOCKET", "/nonexistent/nvgpio-helper.sock", 1);
    EXPECT_EQ(backend->ClockSet3D(MHz(1911), MHz(3500), 3), 5);
    EXPECT_EQ(backend->ClockSet3D(MHz(1911), MHz(3500), 2), kUnsupported);
    const auto report = backend->Report();
    EXPECT_EQ(report.at(report.size() - 2), "set clocks: no (nvgpio-helper is not running: install the suite's "
                                             "package and run 'systemctl enable --now nvgpio-helper.socket')");
    ::unsetenv("NVGPIO_HELPER_SOCKET");
}

INSTANTIATE_TEST_SUITE_P(Drivers, Nvml, ::testing::Values(FAKE_NVML_NEW, FAKE_NVML_OLD),
                         [](const auto& info) { return info.index == 0 ? "Current" : "Old"; });

class NvmlFailures : public Nvml {};

TEST_F(NvmlFailures, AMissingLibraryOrARefusalAnswersAsABoardWithoutTheFeature)
{
    auto absent = Open("/nonexistent/libnvidia-ml.so.1");
    uint32_t core = 0, memory = 0;
    int32_t celsius = 0;
    EXPECT_EQ(absent->ClockInit(0), kUnsupported);
    EXPECT_EQ(absent->ClockGetCurrent(&core, &memory), kUnsupported);
    EXPECT_EQ(absent->ThermGetTemperature(&celsius), kUnsupported);
    EXPECT_EQ(absent->FanSpeedVariable(), 0);
    EXPECT_EQ(absent->Report().front(), "NVML: /nonexistent/libnvidia-ml.so.1 cannot be loaded (no NVIDIA driver library)");

    struct Case {
        const char* Fail;
        int32_t Init, Temperature, Clocks;
    } cases[] = {
        {"nvmlInit_v2:4", kUnsupported, kUnsupported, kUnsupported},             // no permission
        {"nvmlDeviceGetTemperature:4", kOk, kUnsupported, kOk},                   // no permission
        {"nvmlDeviceGetClockInfo:15", kOk, kOk, nvgpio::board::kNoBoard},         // the GPU is lost
        {"nvmlDeviceGetClockInfo:999", kOk, kOk, nvgpio::board::kFailed},         // anything else
    };
    for (const Case& c : cases) {
        ::setenv("FAKE_NVML_FAIL", c.Fail, 1);
        auto backend = Open(FAKE_NVML_NEW);
        EXPECT_EQ(backend->ClockInit(0), c.Init) << c.Fail;
        EXPECT_EQ(backend->ThermGetTemperature(&celsius), c.Temperature) << c.Fail;
        EXPECT_EQ(backend->ClockGetCurrent(&core, &memory), c.Clocks) << c.Fail;
    }
}

TEST_F(NvmlFailures, UnreadableOffsetsLeaveTheMaximumClocksAsTheOnlyLimits)
{
    ::setenv("FAKE_NVML_FAIL", "nvmlDeviceGetClockOffsets:3", 1);
    auto backend = Open(FAKE_NVML_NEW);
    uint32_t l[6] = {};
    ASSERT_EQ(backend->ClockGet3DLimits(&l[0], &l[1], &l[2], &l[3], &l[4], &l[5]), kOk);
    EXPECT_EQ((std::vector<uint32_t>(l, l + 6)),
              (std::vector<uint32_t>{MHz(1911), MHz(1911), MHz(1911), MHz(3500), MHz(3500), MHz(3500)}));
}

}  // namespace
