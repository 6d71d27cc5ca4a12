// Programs killed with SIGKILL at random points of a board call: the state file stays usable, no
// acknowledged change is lost and at most one stray temporary file is left. GVK_KILLS sets the
// number of kills (50 here; scripts/kill-torture.sh runs 1,000).
#include "BoardFixture.h"

#include "doubles/KilledChild.h"

#include <cstdio>
#include <filesystem>

namespace nvgpiotest {
namespace {

TEST_F(BoardTest, KilledBoardCallsLeaveAUsableStateAndLoseNothing)
{
    const int kills = doubles::KillsToRun();
    int unusable = 0, lost = 0, acknowledged = 0;
    std::size_t mostLeftovers = 0;
    for (int round = 1; round <= kills; ++round) {
        // Each client sets the GPIO lines to round * 100000, + 1, + 2, ...
        const auto acks = doubles::RunAndKill({ClientPath(), std::string(GVK_DIST_DIR) + "/nvgpio.so", "count-ack",
                                               std::to_string(round * 100000), "100000"},
                                              10000);
        ASSERT_FALSE(acks.empty()) << "the client did not start";
        acknowledged += static_cast<int>(acks.size());
        uint32_t handle = 0, lines = 0;
        if (Lib.GPIOAccess32(&handle, 1, &lines, 0) != 0)
            ++unusable;
        else if (lines != acks.back() && lines != acks.back() + 1)
            ++lost;  // the call after the last acknowledged one may have completed unacknowledged
        mostLeftovers = std::max(mostLeftovers, doubles::StrayFiles(Path("state"), {"state.ini", "state.ini.lock"}));
    }
    std::printf("board kill torture: %d kills, %d acknowledged calls, %d unusable states, %d lost "
                "acknowledged calls, at most %zu leftover files\n",
                kills, acknowledged, unusable, lost, mostLeftovers);
    EXPECT_EQ(unusable, 0);
    EXPECT_EQ(lost, 0);
    EXPECT_LE(mostLeftovers, 1u);
}

}  // namespace
}  // namespace nvgpiotest
