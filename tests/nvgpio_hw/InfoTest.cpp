// What nvgpio-info prints, and the overdrive advice the library gives on standard error.
#include "AmdgpuBackend.h"
#include "Cards.h"
#include "HwFixture.h"
#include "Info.h"

namespace {

using namespace nvgpio::hw;

class Info : public hwtest::HardwareTest {};

TEST_F(Info, PrintsTheCardItsReadingsAndWhatCanBeSet)
{
    ::setenv("NVGPIO_HELPER_SOCKET", "/nonexistent/nvgpio/helper.sock", 1);
    auto result = DescribeChoice({BackendKind::Auto, ""}, Sysfs(hwtest::CardTree("rdna3")));
    ::unsetenv("NVGPIO_HELPER_SOCKET");
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Text,
              "backend setting: auto\n"
              "in use: AMD Radeon RX 7900 XT/7900 XTX/7900 GRE/7900M (card1, amdgpu)\n"
              "PCI slot: 0000:03:00.0\n"
              "driver: amdgpu\n"
              "current clocks: core 19 MHz, memory 96 MHz\n"
              "3D clocks: core 2500 MHz, memory 1250 MHz\n"
              "3D limits: core default 2500 MHz, maximum 4294 MHz; memory default 1250 MHz, maximum 1500 MHz\n"
              "temperature: 38 °C (edge 38, junction 41, mem 46)\n"
              "fan: 15 % (0 RPM), automatic\n"
              "overdrive: on (minimum and maximum clock)\n"
              "core range: 500 … 5000 MHz\n"
              "memory range: 97 … 1500 MHz\n"
              "note: clocks above 4294 MHz are shown as 4294 MHz (the library counts in 32-bit Hz)\n"
              "set clocks: no (nvgpio-helper is not running: install the suite's package and run "
              "'systemctl enable --now nvgpio-helper.socket')\n"
              "set fan: no (nvgpio-helper is not running: install the suite's package and run "
              "'systemctl enable --now nvgpio-helper.socket')\n"
              "cards found:\n"
              "  AMD Radeon RX 7900 XT/7900 XTX/7900 GRE/7900M (card1, amdgpu) 0000:03:00.0\n");
}

TEST_F(Info, OverdriveOffGivesTheExactKernelOptionToSet)
{
    // 0xfff7bfff has bit 0x4000 clear; the advice adds it.
    auto result = DescribeChoice({BackendKind::Hardware, ""}, Sysfs(hwtest::CardTree("overdrive-off")));
    EXPECT_NE(result.Text.find("overdrive: off\n"), std::string::npos) << result.Text;
    EXPECT_NE(result.Text.find("amdgpu.ppfeaturemask=0xfff7ffff to the kernel command line"), std::string::npos)
        << result.Text;
    EXPECT_NE(result.Text.find("\"options amdgpu ppfeaturemask=0xfff7ffff\" to /etc/modprobe.d/amdgpu.conf"),
              std::string::npos)
        << result.Text;
}

TEST_F(Info, ACardWithOverdriveOnSaysNothingOnStandardError)
{
    auto on = Hardware(hwtest::CardTree("rdna2"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(on->ClockInit(0), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(Info, SimulatedAndMissingBoardsAreNamed)
{
    auto empty = scratch_->Path() / "empty";
    std::filesystem::create_directories(empty);
    auto sim = DescribeChoice({BackendKind::Auto, ""}, Sysfs(empty.string()));
    EXPECT_EQ(sim.ExitCode, 0);
    EXPECT_EQ(sim.Text, "backend setting: auto\nin use: Simulated board (nvgpio-sim show tells its state)\n"
                        "cards found: none\n");
    auto none = DescribeChoice({BackendKind::Hardware, "card3"}, Sysfs(hwtest::CardTree("rdna2")));
    EXPECT_EQ(none.ExitCode, 1);
    EXPECT_NE(none.Text.find("in use: No card (no graphics card named card3)\n"), std::string::npos) << none.Text;
}

}  // namespace
