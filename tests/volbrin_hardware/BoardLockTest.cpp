#include "FakeBoardFixture.h"
#include "OperationLog.h"
#include "volbrin/Nvclockunit.h"
#include "volbrin/Nvvoltageunit.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace {

constexpr uint32_t MHz = 1'000'000;

class BoardLockTest : public FakeBoardTest {
protected:
    void SetUp() override { Gpu.RegisterWith(Loader); }
};

TEST_F(BoardLockTest, MessagesWaitUntilTheOutermostGuardIsReleased)
{
    NvClockControl clock(Services);
    Gpu.FailAlways("nvuClockGet3D", 2);
    {
        BoardGuard modeOperation(Board);
        clock.ReadClocks3D();
        clock.SetClocks3D(440 * MHz, 390 * MHz);
        EXPECT_TRUE(Dialogs.Texts().empty());
    }
    EXPECT_EQ(Dialogs.Texts(), (Lines{" Clock Get 3D failed ", "Clock Get 3D Error ! "}));
    clock.ReadClocks3D();
    EXPECT_EQ(Dialogs.Texts().size(), 3u) << "without an outer guard the message comes at once";
}

TEST_F(BoardLockTest, ASequenceLetsReadsInBetweenItsStepsAndKeepsChangesOut)
{
    Lines order;
    std::mutex orderMutex;
    auto note = [&](const char* what) {
        std::lock_guard lock(orderMutex);
        order.emplace_back(what);
    };
    std::optional<std::thread> changer;
    {
        BoardSequence sequence(Board);
        {
            BoardGuard step(Board);
            note("step 1");
        }
        changer.emplace([&] {
            BoardGuard change(Board);
            note("change");
        });
        std::thread reader([&] {
            BoardGuard read(Board, BoardAccess::Read);
            note("read");
        });
        reader.join();  // a read never waits for the end of the sequence
        {
            BoardGuard step(Board);
            note("step 2");
        }
        note("end");
    }
    changer->join();
    EXPECT_EQ(order, (Lines{"step 1", "read", "step 2", "end", "change"}));
}

TEST_F(BoardLockTest, TwoThreadsOnTheSameObjectsNeverInterleave)
{
    Gpu.QueueI2CReadBytes({40, 45});
    NvClockControl clock(Services);
    NvVoltageControl voltage(Services);
    Gpu.ClearCalls();
    std::atomic<bool> done{false};
    constexpr int Rounds = 100;

    std::thread clockWorker([&] {
        for (int i = 0; i < Rounds; ++i) {
            clock.TestClocks(430 * MHz + i, 380 * MHz);
            clock.SetClocks3D(400 * MHz + i, 350 * MHz);
            voltage.SetMemoryCode(30 + i % 10);
        }
    });
    std::thread voltageWorker([&] {
        for (int i = 0; i < Rounds; ++i) {
            voltage.SetCoreCode(20 + i % 30);
            // A whole mode step held at once: nothing of the other thread comes between.
            BoardGuard step(Board);
            const size_t before = Gpu.Calls().size();
            voltage.ReadRegulators();
            clock.SetClocks3D(410 * MHz, 360 * MHz);
            EXPECT_EQ(Gpu.Calls().size(), before + 14);
        }
    });
    std::thread reader([&] {
        while (!done) {
            (void)clock.SavedCoreClock3D();
            (void)voltage.CoreCode();
            (void)voltage.CoreVolts();
            std::this_thread::yield();
        }
    });
    clockWorker.join();
    voltageWorker.join();
    done = true;
    reader.join();

    const Lines log = Gpu.Calls();
    EXPECT_EQ(log.size(), static_cast<size_t>(Rounds) * (4 + 2 + 23 + 23 + 14));
    ExpectWholeOperations(log);
    EXPECT_EQ(Time.RecordedSleeps().size(), static_cast<size_t>(Rounds));
}

}  // namespace
