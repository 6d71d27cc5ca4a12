// The power limit, draw and core voltage offset on each recorded card and the fake NVIDIA driver:
// what is offered, what is not (status 3), and that a value outside the card's own range is
// refused (status 2) before the helper is ever asked; one inside it reaches for the helper, which
// these tests leave uninstalled (status 5).
#include "HwFixture.h"
#include "NvmlBackend.h"

#include <array>
#include <cstdlib>
#include <optional>

namespace {

using namespace nvgpio::hw;
using nvgpio::board::kInvalid;
using nvgpio::board::kNotReady;
using nvgpio::board::kOk;
using nvgpio::board::kUnsupported;

struct PowerCase {
    const char* Tree;
    bool Nvml = false;
    std::optional<std::array<uint32_t, 4>> Limits;  // minimum, default, maximum, current (mW)
    std::optional<uint32_t> DrawMw;
    std::optional<std::array<int32_t, 3>> Offset;  // lowest, highest, current (mV)
};

void PrintTo(const PowerCase& c, std::ostream* out) { *out << c.Tree; }

// From the trees' hwmon power1_* files (microwatts) and overdrive tables; NVML's from the fake.
const PowerCase kCards[] = {
    // An older kernel without power1_cap_default: the limit in force stands for it.
    {"polaris", false, std::array<uint32_t, 4>{0, 145000, 217500, 145000}, 98000, std::nullopt},
    {"vega", false, std::array<uint32_t, 4>{0, 220000, 330000, 220000}, 134000, std::nullopt},
    // The offset is printed without a range: it is shown, and nothing else is allowed.
    {"rdna2", false, std::array<uint32_t, 4>{172000, 203000, 213000, 203000}, 23000, std::array<int32_t, 3>{0, 0, 0}},
    {"rdna3", false, std::array<uint32_t, 4>{272000, 303000, 347000, 303000}, 45000, std::array<int32_t, 3>{0, 0, 0}},
    {"rdna4", false, std::array<uint32_t, 4>{274000, 304000, 334000, 304000}, 28000,
     std::array<int32_t, 3>{-200, 0, 0}},
    {"overdrive-off", false, std::nullopt, std::nullopt, std::nullopt},
    {"nouveau", false, std::nullopt, 8120, std::nullopt},
    {"intel", false, std::nullopt, std::nullopt, std::nullopt},
    {"xe", false, std::nullopt, std::nullopt, std::nullopt},
    {"nvidia", true, std::array<uint32_t, 4>{100000, 250000, 300000, 250000}, 187000, std::nullopt},
};

class PowerTable : public hwtest::HardwareTest, public ::testing::WithParamInterface<PowerCase> {
protected:
    void SetUp() override
    {
        HardwareTest::SetUp();
        ::setenv("NVGPIO_HELPER_SOCKET", "/nonexistent/nvgpio/helper.sock", 1);
    }
    void TearDown() override
    {
        ::unsetenv("NVGPIO_HELPER_SOCKET");
        HardwareTest::TearDown();
    }

    std::unique_ptr<nvgpio::Backend> Open()
    {
        const PowerCase& c = GetParam();
        if (!c.Nvml) return Hardware(hwtest::CardTree(c.Tree));
        Sysfs sysfs(hwtest::CardTree(c.Tree));
        auto card = PickCard(FindCards(sysfs), "");
        EXPECT_TRUE(card);
        return MakeNvmlBackend(sysfs, *card, FAKE_NVML_NEW);
    }
};

TEST_P(PowerTable, ReadsWhatTheCardOffers)
{
    const PowerCase& c = GetParam();
    auto backend = Open();
    ASSERT_TRUE(backend);
    std::array<uint32_t, 4> limits{};
    int32_t status = backend->PowerGetLimits(&limits[0], &limits[1], &limits[2], &limits[3]);
    if (c.Limits) {
        ASSERT_EQ(status, kOk);
        EXPECT_EQ(limits, *c.Limits);
    } else {
        EXPECT_EQ(status, kUnsupported);
    }
    uint32_t draw = 0;
    status = backend->PowerGetDraw(&draw);
    if (c.DrawMw) {
        ASSERT_EQ(status, kOk);
        EXPECT_EQ(draw, *c.DrawMw);
    } else {
        EXPECT_EQ(status, kUnsupported);
    }
    std::array<int32_t, 3> offset{};
    status = backend->VoltageGetOffset(&offset[0], &offset[1], &offset[2]);
    if (c.Offset) {
        ASSERT_EQ(status, kOk);
        EXPECT_EQ(offset, *c.Offset);
    } else {
        EXPECT_EQ(status, kUnsupported);
    }
    EXPECT_NE(backend->PowerGetLimits(&limits[0], nullptr, &limits[2], &limits[3]), kOk);
    EXPECT_NE(backend->PowerGetDraw(nullptr), kOk);
    EXPECT_NE(backend->VoltageGetOffset(nullptr, &offset[1], &offset[2]), kOk);
}

TEST_P(PowerTable, RefusesWhatLiesOutsideTheCardsRangeBeforeAskingTheHelper)
{
    const PowerCase& c = GetParam();
    auto backend = Open();
    ASSERT_TRUE(backend);
    if (c.Limits) {
        const auto [minimum, fallback, maximum, current] = *c.Limits;
        if (minimum > 0) {
            EXPECT_EQ(backend->PowerSetLimit(minimum - 1, 0), kInvalid);
        }
        EXPECT_EQ(backend->PowerSetLimit(maximum + 1, 3), kInvalid);
        EXPECT_EQ(backend->PowerSetLimit(maximum + 1, 2), kInvalid);
        EXPECT_EQ(backend->PowerSetLimit(current, 3), kOk) << "the limit in force needs no write";
        EXPECT_EQ(backend->PowerSetLimit(maximum, 0), kNotReady) << "a change inside the range goes to the helper";
        EXPECT_EQ(backend->PowerSetLimit(current, 9), kInvalid);
        (void)fallback;
    } else {
        EXPECT_EQ(backend->PowerSetLimit(150000, 3), kUnsupported);
    }
    if (c.Offset) {
        const auto [lowest, highest, current] = *c.Offset;
        EXPECT_EQ(backend->VoltageSetOffset(lowest - 1, 0), kInvalid);
        EXPECT_EQ(backend->VoltageSetOffset(highest + 1, 3), kInvalid);
        EXPECT_EQ(backend->VoltageSetOffset(current, 3), kOk);
        if (lowest < highest) {
            EXPECT_EQ(backend->VoltageSetOffset(lowest, 0), kNotReady);
        }
    } else {
        EXPECT_EQ(backend->VoltageSetOffset(0, 3), kUnsupported);
    }
}

INSTANTIATE_TEST_SUITE_P(RecordedCards, PowerTable, ::testing::ValuesIn(kCards), [](const auto& info) {
    std::string name = info.param.Tree;
    for (char& ch : name)
        if (ch == '-') ch = '_';
    return name;
});

}  // namespace
