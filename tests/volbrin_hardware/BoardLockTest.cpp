#include "FakeBoardFixture.h"
#include "volbrin/Nvclockunit.h"
#include "volbrin/Nvvoltageunit.h"

#include <atomic>
#include <thread>

namespace {

constexpr uint32_t MHz = 1'000'000;

class BoardLockTest : public FakeBoardTest {
protected:
    void SetUp() override { Gpu.RegisterWith(Loader); }
};

// Checks that the log consists of whole operations: bus transactions from open to close, a
// two-step clock test as its four calls, a clock set as its two.
void ExpectWholeOperations(const Lines& log)
{
    auto startsWith = [](const std::string& line, const std::string& prefix) {
        return line.compare(0, prefix.size(), prefix) == 0;
    };
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i) + ": " + log[i]);
        if (startsWith(log[i], "nvuI2CAccess32 1 ")) {
            size_t j = i + 1;
            while (j < log.size() && !startsWith(log[j], "nvuI2CAccess32 2 ")) {
                ASSERT_TRUE(startsWith(log[j], "nvuI2CAccess32 3 ") ||
                            startsWith(log[j], "nvuI2CAccess32 4 "))
                    << "inside a transaction: " << log[j];
                ++j;
            }
            ASSERT_LT(j, log.size()) << "transaction never closed";
            i = j;
        } else if (startsWith(log[i], "nvuClock3DInternalTestExists")) {
            ASSERT_LT(i + 3, log.size());
            EXPECT_TRUE(startsWith(log[i + 1], "nvuClockGet3D "));
            EXPECT_TRUE(startsWith(log[i + 2], "nvuClockSet3D ") && log[i + 2].find(" 0 = ") != std::string::npos);
            EXPECT_TRUE(startsWith(log[i + 3], "nvuClockSet3D ") && log[i + 3].find(" 1 = ") != std::string::npos);
            i += 3;
        } else if (startsWith(log[i], "nvuClockGet3D ")) {
            ASSERT_LT(i + 1, log.size());
            EXPECT_TRUE(startsWith(log[i + 1], "nvuClockSet3D ") && log[i + 1].find(" 3 = ") != std::string::npos);
            ++i;
        } else {
            ADD_FAILURE() << "unexpected call";
        }
    }
}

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
