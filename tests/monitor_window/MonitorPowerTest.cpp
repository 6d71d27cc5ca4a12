// The Monitor's power readings and its panel for the power limit and voltage offset, on the
// simulated board under Xvfb, sampled on virtual time: a low limit holds the core down in the
// graphs, and Apply tries a value before it keeps it.
#include "../volbrin/SteppedClock.h"

#include "common/monitor/BoardLink.h"
#include "common/monitor/PowerControl.h"
#include "common/monitorwindow/Monitorform.h"
#include "doubles/RecordingDialogs.h"
#include "platform/os/DlModuleLoader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtCharts/QXYSeries>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class MonitorPowerTest : public testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/monitor-power-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        Folder = folder;
        ::setenv("NVGPIO_BACKEND", "sim", 1);
        ::setenv("NVGPIO_STATE", (Folder / "board-state.ini").c_str(), 1);
        ::setenv("NVGPIO_BOARD", (Folder / "board.ini").c_str(), 1);
        ::setenv("NVGPIO_NOW_MS", "1765600000000", 1);
        ::setenv("XDG_STATE_HOME", (Folder / "state").c_str(), 1);
        std::ofstream(Folder / "board.ini") << "";
        std::ofstream(Folder / "Gravik.ini") << "";
        Board = monitor::BoardLink::Load(Loader, fs::path(GVK_DIST_DIR) / "nvgpio.so");
        ASSERT_TRUE(Board);
        Form = std::make_unique<TMonitorForm>(
            MonitorServices{Board.get(), Sampling, Dialogs, Folder / "Gravik.ini", {}, Folder / "events.log"});
        Form->show();
    }
    void TearDown() override
    {
        Form.reset();
        Board.reset();
        for (const char* name : {"NVGPIO_STATE", "NVGPIO_BOARD", "NVGPIO_NOW_MS", "XDG_STATE_HOME"})
            ::unsetenv(name);
        std::error_code ignored;
        fs::remove_all(Folder, ignored);
    }

    // Processes events until `condition` holds (a last guard of ten seconds against a hang).
    static bool Until(const std::function<bool()>& condition)
    {
        QElapsedTimer waited;
        waited.start();
        while (!condition()) {
            if (waited.elapsed() > 10000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }
    double Last(const QString& series) const
    {
        const auto points = Form->Series(series)->points();
        return points.isEmpty() ? -1 : points.back().y();
    }
    bool SamplesDrawn(int count) const { return Form->Series("Power W")->count() >= count; }
    static int Sim(const std::string& arguments)
    {
        return std::system((fs::path(GVK_DIST_DIR) / "nvgpio-sim").string().append(" " + arguments + " > /dev/null").c_str());
    }
    bool Applied(double watts, int millivolts)
    {
        Form->ApplyPowerSettings(watts, millivolts);
        return Until([&] { return !Form->PowerApplyRunning(); });
    }

    fs::path Folder;
    SteppedClock Sampling;
    doubles::RecordingDialogs Dialogs;
    platform::DlModuleLoader Loader;
    std::unique_ptr<monitor::BoardLink> Board;
    std::unique_ptr<TMonitorForm> Form;
};

// At its defaults the built-in board draws 78.7 W under a 180 W limit; at 70 W its core can run
// about 313 MHz.
TEST_F(MonitorPowerTest, ALowLimitHoldsTheCoreDownInTheGraphs)
{
    Form->StartSampling();
    ASSERT_TRUE(Until([&] { return SamplesDrawn(1); }));
    EXPECT_DOUBLE_EQ(Last("Power W"), 78.7);
    EXPECT_DOUBLE_EQ(Last("Power limit W"), 180);
    EXPECT_DOUBLE_EQ(Last("Core MHz"), 400);

    ASSERT_EQ(Sim("power-limit 70"), 0);
    Sampling.Advance(1s);
    ASSERT_TRUE(Until([&] { return SamplesDrawn(2); }));
    EXPECT_DOUBLE_EQ(Last("Power limit W"), 70);
    EXPECT_NEAR(Last("Core MHz"), 313, 1) << "the core the limit leaves";
    EXPECT_LE(Last("Power W"), 70);
    EXPECT_EQ(Form->History().Latest()->PowerLimitWatts, 70) << "the CSV log gets it from the same sample";
}

TEST_F(MonitorPowerTest, ApplyKeepsWhatPassesItsTrialAndPutsBackWhatFails)
{
    ASSERT_TRUE(Applied(150, -60));
    EXPECT_NE(Form->PowerStatus().indexOf("power limit 150 W passed its trial and is kept"), -1)
        << Form->PowerStatus().toStdString();
    EXPECT_NE(Form->PowerStatus().indexOf("voltage offset -60 mV passed its trial and is kept"), -1);
    EXPECT_EQ(monitor::ReadPowerLimit(*Board)->CurrentMw, 150000u);
    EXPECT_EQ(monitor::ReadOffset(*Board)->CurrentMv, -60);

    // 437 MHz less 0.5 MHz per mV of undervolt: -90 mV leaves less than the 400 MHz in force.
    ASSERT_TRUE(Applied(150, -90));
    EXPECT_NE(Form->PowerStatus().indexOf("voltage offset -90 mV failed its trial; the value before is back"), -1)
        << Form->PowerStatus().toStdString();
    EXPECT_EQ(monitor::ReadOffset(*Board)->CurrentMv, -60) << "the card is never left at a value that failed";

    ASSERT_TRUE(Applied(250, -60));
    EXPECT_NE(Form->PowerStatus().indexOf("outside the board's range (60 W to 200 W)"), -1)
        << Form->PowerStatus().toStdString();
    EXPECT_EQ(monitor::ReadPowerLimit(*Board)->CurrentMw, 150000u);
}

}  // namespace
