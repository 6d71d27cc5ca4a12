#include "doubles/FakeModuleLoader.h"
#include "doubles/ManualClock.h"
#include "doubles/RecordingDialogs.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(ManualClock, SleepAdvancesVirtualTimeAndIsRecorded)
{
    doubles::ManualClock clock;
    auto start = clock.Now();
    clock.Sleep(1000ms);
    EXPECT_EQ(clock.Now() - start, 1000ms);
    ASSERT_EQ(clock.RecordedSleeps().size(), 1u);
    EXPECT_EQ(clock.RecordedSleeps()[0], 1000ms);
}

TEST(RecordingDialogs, AnswersFromScriptThenFirstButton)
{
    doubles::RecordingDialogs dialogs;
    dialogs.QueueAnswer(platform::MessageAnswer::No);
    EXPECT_EQ(dialogs.MessageBox("q", "QUESTION", platform::MessageIcon::Question,
                                 platform::MessageButtons::YesNo),
              platform::MessageAnswer::No);
    EXPECT_EQ(dialogs.MessageBox("q", std::nullopt, platform::MessageIcon::Question,
                                 platform::MessageButtons::YesNo),
              platform::MessageAnswer::Yes);
    EXPECT_EQ(dialogs.OpenFileName({}), std::nullopt);
    EXPECT_EQ(dialogs.Calls().size(), 3u);
}

namespace {
int FakeEntry() { return 42; }
}  // namespace

TEST(FakeModuleLoader, ServesByFileNameOnlyForAbsolutePaths)
{
    doubles::FakeModuleLoader loader;
    loader.Register("nvgpio.so", {{"entry", reinterpret_cast<void*>(&FakeEntry)}});
    EXPECT_EQ(loader.Load("nvgpio.so"), nullptr);
    auto module = loader.Load("/opt/x/nvgpio.so");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(loader.OpenCount(), 1);
    auto* entry = reinterpret_cast<int (*)()>(module->Symbol("entry"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(), 42);
    EXPECT_EQ(module->Symbol("missing"), nullptr);
    module.reset();
    EXPECT_EQ(loader.OpenCount(), 0);
}
