// Every entry point's answer on each recorded card tree.
#include "HwFixture.h"

#include <array>
#include <fstream>
#include <optional>

namespace {

using nvgpio::board::kNotReady;
using nvgpio::board::kOk;
using nvgpio::board::kUnsupported;

constexpr uint32_t MHz(uint32_t mhz) { return mhz * 1000000u; }

struct Pair {
    uint32_t Core, Memory;
};

struct CardCase {
    const char* Tree;
    const char* Described;
    std::optional<Pair> Current, Clocks3D;
    std::optional<std::array<uint32_t, 6>> Limits;  // in MHz
    std::optional<int32_t> Celsius;
    int32_t FanVariable;
    std::optional<uint32_t> FanPercent;
    bool ReadOnlyDriver = false;  // refuses even the pair in force
};

void PrintTo(const CardCase& c, std::ostream* out) { *out << c.Tree; }

// Each value is read from the tree's files by hand: hwmon freq*_input for the current clocks,
// the overdrive table's top level (or the DPM top) for the 3D clocks, the table at the first read
// for the defaults and OD_RANGE for the maxima.
const CardCase kCards[] = {
    {"polaris", "AMD Nitro+ Radeon RX 570/580/590 (card0, amdgpu)", Pair{MHz(1366), MHz(1750)},
     Pair{MHz(1366), MHz(1750)}, std::array<uint32_t, 6>{1366, 300, 2000, 1750, 300, 2250}, 61, 1, 40},
    {"vega", "AMD Radeon RX Vega 56/64 (card0, amdgpu)", Pair{MHz(1084), MHz(945)}, Pair{MHz(1630), MHz(945)},
     std::array<uint32_t, 6>{1630, 852, 2400, 945, 167, 1500}, 48, 1, 25},
    {"rdna2", "AMD Radeon RX 6800 (card1, amdgpu)", Pair{MHz(2044), MHz(1000)}, Pair{MHz(2105), MHz(1000)},
     std::array<uint32_t, 6>{2105, 500, 4000, 1000, 97, 1075}, 44, 1, 0},
    // The core range reaches 5000 MHz, beyond 32-bit Hz: held at 4294 MHz.
    {"rdna3", "AMD Radeon RX 7900 XT/7900 XTX/7900 GRE/7900M (card1, amdgpu)", Pair{MHz(19), MHz(96)},
     Pair{MHz(2500), MHz(1250)}, std::array<uint32_t, 6>{2500, 500, 4294, 1250, 97, 1500}, 38, 1, 15},
    // An offset card: the maximum is the default top level plus the largest offset.
    {"rdna4", "AMD Radeon RX 9070/9070 XT/9070 GRE (card1, amdgpu)", Pair{MHz(1340), MHz(1258)},
     Pair{MHz(2970), MHz(1258)}, std::array<uint32_t, 6>{2970, 500, 3970, 1258, 97, 1500}, 52, 1, 30},
    // No overdrive: the current clocks come from the DPM levels, and nothing can be raised.
    {"overdrive-off", "AMD Radeon RX 6600/6600 XT/6600M (card0, amdgpu)", Pair{MHz(700), MHz(1000)},
     Pair{MHz(2491), MHz(1000)}, std::array<uint32_t, 6>{2491, 500, 2491, 1000, 96, 1000}, 40, 1, 20},
    {"nouveau", "NVIDIA GeForce GTX 750 Ti (card0, nouveau)", std::nullopt, std::nullopt, std::nullopt, 36, 0, 40,
     true},
    {"intel", "Intel Arc A770 (card0, i915)", Pair{MHz(600), 0}, Pair{MHz(2400), 0},
     std::array<uint32_t, 6>{2400, 300, 2400, 0, 0, 0}, std::nullopt, 0, std::nullopt, true},
    // No edge sensor: the first one (the package) stands for the core.
    {"xe", "Intel Arc B580 (card0, xe)", Pair{MHz(2850), 0}, Pair{MHz(2850), 0},
     std::array<uint32_t, 6>{2850, 400, 2850, 0, 0, 0}, 55, 0, std::nullopt, true},
};

class CardTable : public hwtest::HardwareTest, public ::testing::WithParamInterface<CardCase> {};

TEST_P(CardTable, AnswersEveryEntryPointFromTheTree)
{
    const CardCase& c = GetParam();
    auto backend = Hardware(hwtest::CardTree(c.Tree));
    ASSERT_TRUE(backend);
    EXPECT_EQ(backend->Describe(), c.Described);
    EXPECT_EQ(backend->ClockInit(0), kOk);

    uint32_t core = 1, memory = 1;
    int32_t status = backend->ClockGetCurrent(&core, &memory);
    if (c.Current) {
        ASSERT_EQ(status, kOk);
        EXPECT_EQ(core, c.Current->Core);
        EXPECT_EQ(memory, c.Current->Memory);
    } else {
        EXPECT_EQ(status, kUnsupported);
    }
    status = backend->ClockGet3D(&core, &memory);
    if (c.Clocks3D) {
        ASSERT_EQ(status, kOk);
        EXPECT_EQ(core, c.Clocks3D->Core);
        EXPECT_EQ(memory, c.Clocks3D->Memory);
    } else {
        EXPECT_EQ(status, kUnsupported);
    }
    uint32_t l[6] = {1, 1, 1, 1, 1, 1};
    status = backend->ClockGet3DLimits(&l[0], &l[1], &l[2], &l[3], &l[4], &l[5]);
    if (c.Limits) {
        ASSERT_EQ(status, kOk);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(l[i], MHz((*c.Limits)[i])) << "limit " << i;
    } else {
        EXPECT_EQ(status, kUnsupported);
    }
    int32_t celsius = -1;
    status = backend->ThermGetTemperature(&celsius);
    if (c.Celsius) {
        ASSERT_EQ(status, kOk);
        EXPECT_EQ(celsius, *c.Celsius);
    } else {
        EXPECT_EQ(status, kUnsupported);
    }
    EXPECT_EQ(backend->FanSpeedVariable(), c.FanVariable);
    uint32_t percent = 999;
    status = backend->FanGetSpeed(&percent);
    if (c.FanPercent) {
        ASSERT_EQ(status, kOk);
        EXPECT_EQ(percent, *c.FanPercent);
    } else {
        EXPECT_EQ(status, kUnsupported);
    }
}

// What no real card offers through this library: regulators, GPIO, scan-line, 2D clocks; with
// no helper installed neither the internal test nor a set call: an AMD card's writes answer 5
// (the helper is missing), the read-only drivers' 3.
TEST_P(CardTable, AnswersTheCallsAHardwareCardCannotHonour)
{
    ::setenv("NVGPIO_HELPER_SOCKET", "/nonexistent/nvgpio/helper.sock", 1);
    const bool amd = std::string(GetParam().Described).ends_with(", amdgpu)");
    auto backend = Hardware(hwtest::CardTree(GetParam().Tree));
    ASSERT_TRUE(backend);
    EXPECT_EQ(backend->I2CInit(1), 0);
    uint32_t handle = 0, data = 0, line = 0, a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    EXPECT_EQ(backend->GPIOAccess32(&handle, 1, &data, 0), kUnsupported);
    EXPECT_EQ(backend->DispGetCurrentScanline(&line), kUnsupported);
    EXPECT_EQ(backend->Clock2DExists(), 0);
    EXPECT_EQ(backend->Clock2DInternalTestExists(), 0);
    EXPECT_EQ(backend->ClockGet2D(&a, &b), kUnsupported);
    EXPECT_EQ(backend->ClockGet2DLimits(&a, &b, &c, &d, &e, &f), kUnsupported);
    EXPECT_EQ(backend->Clock3DInternalTestExists(), 0);
    EXPECT_EQ(backend->FanSetSpeed(50), amd ? kNotReady : kUnsupported);
    const bool overdrive = amd && std::string(GetParam().Tree) != "overdrive-off";
    EXPECT_EQ(backend->ClockSet3D(MHz(2000), MHz(1000), 3), overdrive ? kNotReady : kUnsupported);
    ::unsetenv("NVGPIO_HELPER_SOCKET");
}

// Applying the pair already in force succeeds without a write (not on the read-only drivers);
// with no helper installed every change answers 3, or 5 on an AMD card with overdrive (the
// helper is missing).
TEST_P(CardTable, AppliesOnlyThePairAlreadyInForce)
{
    ::setenv("NVGPIO_HELPER_SOCKET", "/nonexistent/nvgpio/helper.sock", 1);
    const CardCase& c = GetParam();
    const bool writable = std::string(c.Described).ends_with(", amdgpu)") && std::string(c.Tree) != "overdrive-off";
    const int32_t change = writable ? kNotReady : kUnsupported;
    auto backend = Hardware(hwtest::CardTree(c.Tree));
    ASSERT_TRUE(backend);
    if (c.Clocks3D) {
        EXPECT_EQ(backend->ClockSet3D(c.Clocks3D->Core, c.Clocks3D->Memory, 3), c.ReadOnlyDriver ? kUnsupported : kOk);
        EXPECT_EQ(backend->ClockSet3D(c.Clocks3D->Core + MHz(1), c.Clocks3D->Memory, 3), change);
        EXPECT_EQ(backend->ClockSet3D(c.Clocks3D->Core, c.Clocks3D->Memory, 0), change);
        EXPECT_EQ(backend->ClockSet3D(c.Clocks3D->Core, c.Clocks3D->Memory, 2), kUnsupported);
    } else {
        EXPECT_EQ(backend->ClockSet3D(0, 0, 3), kUnsupported);
    }
    EXPECT_EQ(backend->ClockSet3D(0, 0, 7), nvgpio::board::kInvalid);
    ::unsetenv("NVGPIO_HELPER_SOCKET");
}

TEST_P(CardTable, RefusesNullOutputs)
{
    auto backend = Hardware(hwtest::CardTree(GetParam().Tree));
    ASSERT_TRUE(backend);
    uint32_t x = 0;
    EXPECT_NE(backend->ClockGetCurrent(nullptr, &x), kOk);
    EXPECT_NE(backend->ClockGet3D(&x, nullptr), kOk);
    EXPECT_NE(backend->ClockGet3DLimits(&x, &x, nullptr, &x, &x, &x), kOk);
    EXPECT_NE(backend->ThermGetTemperature(nullptr), kOk);
    EXPECT_NE(backend->FanGetSpeed(nullptr), kOk);
}

INSTANTIATE_TEST_SUITE_P(RecordedCards, CardTable, ::testing::ValuesIn(kCards),
                         [](const auto& info) {
                             std::string name = info.param.Tree;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

}  // namespace

namespace {

using CardTableFanCurve = hwtest::HardwareTest;

// RDNA3's fan is set through its fan curve, with or without a pwm1 the kernel would refuse.
TEST_F(CardTableFanCurve, FanIsVariableThroughTheFanCurveAlone)
{
    const auto root = CopyTree("rdna3");
    const auto hwmon = root / "sys/devices/pci0000:00/0000:00:01.0/0000:03:00.0/hwmon/hwmon2";
    std::filesystem::remove(hwmon / "pwm1_enable");
    auto backend = Hardware(root.string());
    ASSERT_TRUE(backend);
    EXPECT_EQ(backend->FanSpeedVariable(), 1);
    std::filesystem::remove(hwmon.parent_path().parent_path() / "gpu_od/fan_ctrl/fan_curve");
    EXPECT_EQ(Hardware(root.string())->FanSpeedVariable(), 0);
}

}  // namespace

namespace {

using CardFans = hwtest::HardwareTest;

// A card set only through its fan curve reads its speed from the RPM within the fan's own range
// (none: unreadable, and nvgpio-info says so with the RPM); a passively cooled card offers no fan
// anywhere.
TEST_F(CardFans, ReadThroughTheirRpmOrNotOfferedAtAll)
{
    const auto root = CopyTree("rdna3");
    const auto hwmon = root / "sys/devices/pci0000:00/0000:00:01.0/0000:03:00.0/hwmon/hwmon2";
    for (const char* file : {"pwm1", "pwm1_enable", "pwm1_max", "pwm1_min"}) std::filesystem::remove(hwmon / file);
    std::ofstream(hwmon / "fan1_input") << "1150\n";
    uint32_t percent = 999;
    EXPECT_EQ(Hardware(root.string())->FanGetSpeed(&percent), kUnsupported) << "no range to measure the RPM against";
    std::ofstream(hwmon / "fan1_min") << "0\n";
    std::ofstream(hwmon / "fan1_max") << "3300\n";
    auto curveOnly = Hardware(root.string());
    EXPECT_EQ(curveOnly->FanSpeedVariable(), 1);
    ASSERT_EQ(curveOnly->FanGetSpeed(&percent), kOk);
    EXPECT_EQ(percent, 35u);  // 1150 of 0 … 3300 RPM

    // Passively cooled: no fan files and no fan curve.
    for (const char* file : {"fan1_input", "fan1_min", "fan1_max"}) std::filesystem::remove(hwmon / file);
    std::filesystem::remove(hwmon.parent_path().parent_path() / "gpu_od/fan_ctrl/fan_curve");
    auto passive = Hardware(root.string());
    EXPECT_EQ(passive->FanSpeedVariable(), 0);
    EXPECT_EQ(passive->FanGetSpeed(&percent), kUnsupported);
    EXPECT_EQ(passive->FanSetSpeed(50), kUnsupported) << "a card without a fan must not look like a failed pair";
}

}  // namespace
