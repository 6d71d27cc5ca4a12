#include "OperationLog.h"
#include "RealBoardFixture.h"
#include "volbrin/Nvclockunit.h"
#include "volbrin/Nvvoltageunit.h"

#include <atomic>
#include <thread>

namespace {

constexpr uint32_t MHz = 1'000'000;

TEST_F(RealBoardTest, TwoThreadsOnTheSameObjectsLeaveWholeTransactions)
{
    NvClockControl clock(Services);
    NvVoltageControl voltage(Services);
    ClearLog();
    constexpr int Rounds = 25;
    std::atomic<bool> done{false};

    std::thread first([&] {
        for (int i = 0; i < Rounds; ++i) {
            clock.TestClocks(420 * MHz + i * MHz, 370 * MHz);
            voltage.SetMemoryCode(30 + i % 10);
            clock.SetClocks3D(410 * MHz, 360 * MHz);
        }
    });
    std::thread second([&] {
        for (int i = 0; i < Rounds; ++i) {
            voltage.SetCoreCode(20 + i % 30);
            clock.TestClocks(400 * MHz, 350 * MHz + i * MHz);
            voltage.ReadRegulators();
        }
    });
    std::thread reader([&] {
        while (!done) {
            (void)clock.CoreClock3D();
            (void)voltage.MemoryCode();
            std::this_thread::yield();
        }
    });
    first.join();
    second.join();
    done = true;
    reader.join();

    const auto log = Log();
    // Per round: two tests (4 calls each), one set (2), two write sequences (23 each), one
    // read of both regulators (12).
    EXPECT_EQ(log.size(), static_cast<size_t>(Rounds) * (8 + 2 + 46 + 12));
    ExpectWholeOperations(log);
    for (const auto& line : log) {
        if (line.compare(0, 14, "nvuI2CAccess32") == 0) {
            EXPECT_NE(line.find(" = 0 "), std::string::npos) << line << ": the board saw a bad transaction";
        }
    }
    EXPECT_TRUE(Dialogs.Texts().empty());
}

}  // namespace
