// The defaults of an amdgpu card are its table at the first read since boot, kept in the
// runtime folder, so a raised clock never becomes the reset value.
#include "HwFixture.h"
#include "KeptDefaults.h"

#include <fstream>
#include <sstream>

namespace {

constexpr uint32_t MHz(uint32_t mhz) { return mhz * 1000000u; }

const char* kRaisedTable = "OD_SCLK:\n0: 500Mhz\n1: 2300Mhz\nOD_MCLK:\n0: 97Mhz\n1: 1050MHz\nOD_VDDGFX_OFFSET:\n0mV\n"
                           "OD_RANGE:\nSCLK:     500Mhz       4000Mhz\nMCLK:     674Mhz       1075Mhz\n";

const std::string kThisCard = "0000:0b:00.0 1002:73bf:1002:0e3a";

class KeptDefaults : public hwtest::HardwareTest {
protected:
    void SetUp() override
    {
        HardwareTest::SetUp();
        root_ = CopyTree("rdna2");
    }

    void RaiseClocks()
    {
        std::ofstream(root_ / "sys/devices/pci0000:00/0000:00:01.0/0000:0b:00.0/pp_od_clk_voltage") << kRaisedTable;
    }

    // Defaults and 3D clocks as a fresh process sees them.
    std::array<uint32_t, 4> Read()
    {
        auto backend = Hardware(root_.string());
        uint32_t l[6] = {}, core = 0, memory = 0;
        EXPECT_EQ(backend->ClockGet3DLimits(&l[0], &l[1], &l[2], &l[3], &l[4], &l[5]), 0);
        EXPECT_EQ(backend->ClockGet3D(&core, &memory), 0);
        return {l[0], l[3], core, memory};
    }

    std::string KeptFile() { return nvgpio::hw::KeptDefaultsPath("0000:0b:00.0"); }

    std::filesystem::path root_;
};

TEST_F(KeptDefaults, TheFirstReadIsKeptAndLaterChangesDoNotMoveTheDefaults)
{
    EXPECT_EQ(Read(), (std::array<uint32_t, 4>{MHz(2105), MHz(1000), MHz(2105), MHz(1000)}));
    RaiseClocks();
    EXPECT_EQ(Read(), (std::array<uint32_t, 4>{MHz(2105), MHz(1000), MHz(2300), MHz(1050)}));
    EXPECT_EQ(KeptFile(), (runtime_->Path() / "nvgpio/defaults-0000:0b:00.0.ini").string());
    EXPECT_EQ(std::filesystem::status(runtime_->Path() / "nvgpio").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

TEST_F(KeptDefaults, AFileFromAnotherBootOrADamagedFileIsReplacedByTheTableAsItStandsNow)
{
    const std::string boot = nvgpio::hw::CurrentBootId();
    const std::string files[] = {
        "[Defaults]\nBootId=another-boot\nCoreTopMHz=1\nCoreLowMHz=1\nMemoryTopMHz=1\nMemoryLowMHz=1\n",
        "[Defaults]\nBootId=" + boot + "\nCoreTopMHz=-5\nCoreLowMHz=1\nMemoryTopMHz=1\nMemoryLowMHz=1\n",
        "[Defaults]\nBootId=" + boot + "\nCoreTopMHz=1\n",
        "garbage",
    };
    RaiseClocks();
    for (const std::string& text : files) {
        std::filesystem::create_directories(runtime_->Path() / "nvgpio");
        std::ofstream(KeptFile()) << text;
        EXPECT_EQ(Read(), (std::array<uint32_t, 4>{MHz(2300), MHz(1050), MHz(2300), MHz(1050)})) << text;
        std::stringstream kept;
        kept << std::ifstream(KeptFile()).rdbuf();
        EXPECT_NE(kept.str().find("BootId=" + boot), std::string::npos) << text;
        EXPECT_NE(kept.str().find("CoreTopMHz=2300"), std::string::npos) << text;
    }
}

TEST_F(KeptDefaults, AKeptFileOfThisBootIsBelievedOverTheTable)
{
    std::filesystem::create_directories(runtime_->Path() / "nvgpio");
    std::ofstream(KeptFile()) << "[Defaults]\nBootId=" << nvgpio::hw::CurrentBootId() << "\nCard=" << kThisCard
                              << "\nCoreTopMHz=1900\nCoreLowMHz=500\nMemoryTopMHz=950\nMemoryLowMHz=97\n";
    EXPECT_EQ(Read(), (std::array<uint32_t, 4>{MHz(1900), MHz(950), MHz(2105), MHz(1000)}));
}

// Another card seen at the same slot within the boot (a replayed recording, a card swapped in),
// or kept values outside this card's own range, are not this card's defaults.
TEST_F(KeptDefaults, AnotherCardsDefaultsAtTheSlotAreNotBelieved)
{
    const std::string boot = nvgpio::hw::CurrentBootId();
    const std::string files[] = {
        "[Defaults]\nBootId=" + boot + "\nCard=0000:0b:00.0 1002:744c:1002:0e3b\n"
        "CoreTopMHz=1900\nCoreLowMHz=500\nMemoryTopMHz=950\nMemoryLowMHz=97\n",
        "[Defaults]\nBootId=" + boot + "\nCard=" + kThisCard +
            "\nCoreTopMHz=2500\nCoreLowMHz=500\nMemoryTopMHz=1250\nMemoryLowMHz=97\n",
    };
    for (const std::string& text : files) {
        std::filesystem::create_directories(runtime_->Path() / "nvgpio");
        std::ofstream(KeptFile()) << text;
        EXPECT_EQ(Read(), (std::array<uint32_t, 4>{MHz(2105), MHz(1000), MHz(2105), MHz(1000)})) << text;
        std::stringstream kept;
        kept << std::ifstream(KeptFile()).rdbuf();
        EXPECT_NE(kept.str().find("Card=" + kThisCard + "\n"), std::string::npos) << kept.str();
    }
}

TEST_F(KeptDefaults, WithoutARuntimeFolderTheTableAsReadCountsAsDefaults)
{
    ::unsetenv("XDG_RUNTIME_DIR");
    RaiseClocks();
    EXPECT_EQ(Read(), (std::array<uint32_t, 4>{MHz(2300), MHz(1050), MHz(2300), MHz(1050)}));
    EXPECT_TRUE(std::filesystem::is_empty(runtime_->Path()));
}

}  // namespace
