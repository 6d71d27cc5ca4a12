// The Monitor window on the simulated board under Xvfb: opened from the advanced utility's tray
// menu, fed by its reader thread on virtual time, with markers, ranges, the CSV log and the fan
// curve editor.
#include "../volbrin/SteppedClock.h"
#include "../volbrin/WindowsFixture.h"

#include "common/monitor/BusLock.h"
#include "common/monitor/EventLog.h"
#include "doubles/BusHolder.h"
#include "common/monitorwindow/Monitorhost.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QXYSeries>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

class MonitorWindowTest : public VolbrinWindowsTest {
protected:
    void SetUp() override
    {
        VolbrinWindowsTest::SetUp();
        ::setenv("XDG_STATE_HOME", (Folder / "state").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", Folder.c_str(), 1);
        Host = std::make_unique<MonitorHost>(MonitorHost::Setup{
            Loader, Sampling, Dialogs, Folder / "nvgpio.so", Folder / "Gravik.ini",
            [this](const std::function<void()>& work) {
                BoardGuard guard(Board);
                work();
            }});
    }
    void TearDown() override
    {
        Host.reset();
        ::unsetenv("XDG_STATE_HOME");
        VolbrinWindowsTest::TearDown();
    }
    // Opens the Monitor as the user does: "Monitor" in the tray icon's menu.
    TMonitorForm* OpenFromTray()
    {
        QObject::connect(Main.get(), &TVoltageForm::MonitorRequested, Main.get(),
                         [this] { Host->ShowMonitor(); });
        for (QAction* action : Main->TrayMenu()->actions())
            if (action->text() == "Monitor")
                action->trigger();
        return Host->Form();
    }
    // The values the series holds, in order.
    static std::vector<double> Values(QXYSeries* series)
    {
        std::vector<double> values;
        for (const QPointF& point : series->points())
            values.push_back(point.y());
        return values;
    }
    // One more sample from the reader thread, drawn.
    bool NextSample(TMonitorForm& form)
    {
        const std::size_t before = form.History().Size();
        Sampling.Advance(1s);
        return Until([&] {
            return form.History().Size() > before &&
                   form.Series("Temperature °C")->count() >= static_cast<int>(form.History().Size());
        });
    }

    static int FanOnBoard()
    {
        const std::string command = std::string(GVK_DIST_DIR) + "/nvgpio-sim show";
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string text;
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            text.append(buffer, n);
        ::pclose(pipe);
        const auto at = text.find("Fan: ");
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 5);
    }

    SteppedClock Sampling;
    std::unique_ptr<MonitorHost> Host;
};

TEST_F(MonitorWindowTest, TrayMenuOpensTheMonitorAndHeldTemperaturesReachTheGraph)
{
    Create();
    Show();
    QStringList texts;
    for (QAction* action : Main->TrayMenu()->actions())
        texts << action->text();
    EXPECT_EQ(texts, (QStringList{"Monitor", "Show", "Quit"}));
    TMonitorForm* form = OpenFromTray();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowTitle(), "Monitor - Simulated board (simulated)");
    EXPECT_TRUE(form->BoardText().startsWith("Simulated board: these values are simulated")) << form->BoardText().toStdString();
    ASSERT_TRUE(Until([&] { return form->Series("Temperature °C")->count() == 1; }));
    for (int celsius : {55, 72, 88}) {
        HoldTemperature(celsius);
        ASSERT_TRUE(NextSample(*form)) << celsius;
    }
    const std::vector<double> temperatures = Values(form->Series("Temperature °C"));
    ASSERT_EQ(temperatures.size(), 4u);
    EXPECT_EQ(std::vector<double>(temperatures.begin() + 1, temperatures.end()),
              (std::vector<double>{55, 72, 88}));
    EXPECT_EQ(Values(form->Series("Core MHz")).back(), Main->Operations().ClockControl->CoreClock3D() / 1e6);
    EXPECT_EQ(Values(form->Series("Fan %")).back(), 60);
    ASSERT_EQ(form->Series("Core V")->count(), 4) << "the regulators answer on the simulated board";
    EXPECT_NEAR(Values(form->Series("Core V")).back(), Main->Operations().VoltageControl->CoreVolts(), 0.001);

    // A second request shows the same window.
    Main->TrayMenu()->actions().front()->trigger();
    EXPECT_EQ(Host->Form(), form);
}

TEST_F(MonitorWindowTest, RecordedEventsAndModeChangesBecomeMarkers)
{
    Create();
    Show();
    TMonitorForm* form = OpenFromTray();
    ASSERT_TRUE(Until([&] { return form->Series("Temperature °C")->count() == 1; }));
    const int before = form->MarkerCount();
    monitor::RecordEvent(monitor::kEventDtm, "throttled, upper band at 85 C");
    Mode().iLedSaveClick();
    Main->WaitForBoardWork();
    ASSERT_TRUE(NextSample(*form));
    ASSERT_TRUE(NextSample(*form));
    // The DTM step, the Saving mode itself and, on a passing Apply, the test: each a marker.
    EXPECT_EQ(form->MarkerCount(), before + 2);
    Mode().TestImgClick();
    Main->WaitForBoardWork();
    ASSERT_TRUE(NextSample(*form));
    EXPECT_EQ(form->MarkerCount(), before + 3);
}

TEST_F(MonitorWindowTest, RangeSetsTheTimeAxisAndTheLogWritesTheSamplesShown)
{
    Create();
    TMonitorForm& form = Host->ShowMonitor();
    ASSERT_TRUE(Until([&] { return form.Series("Temperature °C")->count() == 1; }));
    auto* axis = qobject_cast<QDateTimeAxis*>(
        form.Series("Temperature °C")->attachedAxes().value(0));
    ASSERT_NE(axis, nullptr);
    for (int minutes : {1, 5, 30}) {
        form.SetRangeMinutes(minutes);
        EXPECT_EQ(axis->min().secsTo(axis->max()), minutes * 60);
    }
    form.SetRangeMinutes(5);
    // Hidden, it only keeps the history; shown again, the graphs have every sample.
    form.hide();
    ASSERT_TRUE(Until([&] {
        const std::size_t before = form.History().Size();
        Sampling.Advance(1s);
        return Until([&] { return form.History().Size() > before; }) && form.History().Size() >= 3;
    }));
    EXPECT_EQ(form.Series("Temperature °C")->count(), 1);
    form.show();
    EXPECT_EQ(form.Series("Temperature °C")->count(), static_cast<int>(form.History().Size()));

    ASSERT_EQ(form.LogToFile(Folder / "log.csv"), "");
    ASSERT_TRUE(NextSample(form));
    ASSERT_TRUE(NextSample(form));
    form.StopLogging();
    std::ifstream in(Folder / "log.csv");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0] + "\n", monitor::kCsvHeader);
    EXPECT_NE(lines[1].find(",400,350,61,60,1.061,1.811,"), std::string::npos) << lines[1];
}

// "Log to file…" starts where the user may write (the program folder is read-only once
// installed); a log that cannot go on says so instead of claiming to log.
TEST_F(MonitorWindowTest, LogToFileStartsInTheHomeFolderAndAStoppedLogIsShown)
{
    const std::filesystem::path home = Folder / "home";
    std::filesystem::create_directory(home);
    const std::string previousHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.c_str(), 1);
    Create();
    TMonitorForm& form = Host->ShowMonitor();
    ASSERT_TRUE(Until([&] { return form.History().Size() >= 1; }));
    form.findChild<QPushButton*>("LogButton")->click();  // the dialog is cancelled
    ::setenv("HOME", previousHome.c_str(), 1);
    ASSERT_FALSE(Dialogs.Calls().empty());
    EXPECT_EQ(Dialogs.Calls().back().Options.InitialDir, home.string());

    // A full log whose older copy cannot be replaced: the rotation fails and the log stops.
    const std::filesystem::path file = Folder / "log.csv";
    std::ofstream(file) << monitor::kCsvHeader;
    std::filesystem::resize_file(file, monitor::kDefaultCsvLimit);
    std::filesystem::create_directories(Folder / "log.csv.1" / "kept");
    ASSERT_EQ(form.LogToFile(file), "");
    ASSERT_TRUE(NextSample(form));
    ASSERT_TRUE(Until([&] { return form.LogState().startsWith("Logging stopped"); }))
        << form.LogState().toStdString();
    EXPECT_TRUE(form.LogState().contains("cannot rotate")) << form.LogState().toStdString();
    EXPECT_EQ(form.findChild<QPushButton*>("LogButton")->text(), "Log to file…");
}

// Another program stopped while it holds the bus lock: a reading whose wait for the bus runs out
// has no voltages, and closing the Monitor ends such a wait at once (the limit's time does not
// pass on the sampling clock unless the test moves it).
TEST_F(MonitorWindowTest, ABusHeldElsewhereCostsTheVoltagesAndNeverHoldsUpTheClose)
{
    Create();
    doubles::BusHolder holder(Folder / "gravik-i2c.lock");
    ASSERT_TRUE(holder.Holding);
    TMonitorForm& form = Host->ShowMonitor();
    ASSERT_TRUE(Until([&] {
        Sampling.Advance(monitor::kBusWaitLimit);
        return form.History().Size() >= 1;
    }));
    ASSERT_TRUE(form.History().Latest()->TemperatureC.has_value());
    EXPECT_FALSE(form.History().Latest()->CoreVolts.has_value()) << "the bus was not had in time";

    Sampling.Advance(1s);  // the next reading waits for the bus again
    Host.reset();
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_NE(window->windowTitle(), "Monitor") << "the window goes with its host";
}

// Events recorded before the window opened are markers as far as the graphs reach back (30
// minutes); a log that grows by hundreds of lines at once leaves the newest in bounded markers.
TEST_F(MonitorWindowTest, EarlierEventsAndAFloodOfThemBecomeBoundedMarkers)
{
    const auto now = std::chrono::system_clock::now();
    std::filesystem::create_directories(monitor::EventLogPath().parent_path());
    std::ofstream(monitor::EventLogPath())
        << monitor::EventLine({now - 40min, "test", "long before"})
        << monitor::EventLine({now - 2min, "dtm", "before the window"});
    Create();
    TMonitorForm& form = Host->ShowMonitor();
    auto* list = form.findChild<QListWidget*>("EventList");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(form.MarkerCount(), 1);
    ASSERT_EQ(list->count(), 1);
    EXPECT_TRUE(list->item(0)->text().endsWith("dtm: before the window"));

    {
        std::ofstream out(monitor::EventLogPath(), std::ios::app);
        for (int i = 0; i < 600; ++i)
            out << monitor::EventLine({now + std::chrono::milliseconds(i), "dtm", "step " + std::to_string(i)});
    }
    ASSERT_TRUE(NextSample(form));
    ASSERT_TRUE(Until([&] { return list->item(list->count() - 1)->text().endsWith("step 599"); }));
    EXPECT_EQ(form.MarkerCount(), static_cast<int>(TMonitorForm::kMaxMarkers));
    EXPECT_EQ(list->count(), static_cast<int>(TMonitorForm::kMaxListed));
    const QXYSeries* markers = form.Series("Events");
    EXPECT_EQ(markers->at(markers->count() - 1).x(),
              static_cast<qreal>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     (now + std::chrono::milliseconds(599)).time_since_epoch())
                                     .count()));
}

// The utilities themselves open the window from monitorwindow.so: the same window, made once.
TEST_F(MonitorWindowTest, TheUtilitiesOpenTheMonitorFromItsModuleAndSayWhenItCannotBeLoaded)
{
    Create();
    const auto setup = [this] {
        return MonitorSetup{Loader, Sampling, Dialogs, Folder / "nvgpio.so", Folder / "Gravik.ini"};
    };
    const auto shownMonitors = [] {
        int shown = 0;
        for (QWidget* window : QApplication::topLevelWidgets())
            shown += window->isVisible() && window->windowTitle().startsWith("Monitor - ");
        return shown;
    };
    {
        MonitorWindowModule module(setup(), std::filesystem::path(GVK_DIST_DIR) / monitor_module::FileName);
        ASSERT_TRUE(module.ShowMonitor());
        ASSERT_TRUE(module.ShowMonitor());
        EXPECT_EQ(shownMonitors(), 1);
    }
    EXPECT_EQ(shownMonitors(), 0) << "the window goes with its host";

    Dialogs.Clear();
    MonitorWindowModule missing(setup(), Folder / "no-monitor.so");
    EXPECT_FALSE(missing.ShowMonitor());
    const std::filesystem::path hook = std::filesystem::path(GVK_DIST_DIR) / "DX3DAPI.so";
    MonitorWindowModule other(setup(), hook);
    EXPECT_FALSE(other.ShowMonitor());
    EXPECT_EQ(Dialogs.Texts(),
              (std::vector<std::string>{
                  "The Monitor window cannot be opened: " + (Folder / "no-monitor.so").string() + " cannot be loaded.",
                  "The Monitor window cannot be opened: " + hook.string() + " is not the Monitor's module."}));
}

TEST_F(MonitorWindowTest, FanCurveFromTheTableIsStoredRunsAndGivesTheFanBackWhenSwitchedOff)
{
    Create();
    TMonitorForm& form = Host->ShowMonitor();
    form.SetFanCurveTable(*monitor::FanCurve::From({{40, 20}, {80, 100}}));
    EXPECT_EQ(form.FanCurvePreview()->points(), (QList<QPointF>{{40, 20}, {80, 100}})) << "drawn beside the table";
    form.FanCurveCheck()->setChecked(true);  // the tick alone: no Apply
    EXPECT_EQ(Ini().ReadString("Fan", "Curve", ""), "40:20, 80:100");
    EXPECT_EQ(Ini().ReadInteger("Fan", "Enabled", 0), 1);
    EXPECT_TRUE(form.FanCurveStatus().startsWith("Fan curve running"));
    // 61 C on the curve: 20 + 80 × 21 / 40 = 62 %.
    EXPECT_TRUE(Until([&] { return FanOnBoard() == 62; }));
    form.FanCurveCheck()->setChecked(false);
    EXPECT_EQ(FanOnBoard(), 60) << "unticked: the board's own control at once";
    EXPECT_EQ(Ini().ReadInteger("Fan", "Enabled", 1), 0);
    EXPECT_TRUE(form.FanCurveStatus().startsWith("Fan curve off")) << form.FanCurveStatus().toStdString();
}

// A curve that falls, goes backwards in temperature or under the fan's minimum is neither stored
// nor run, and the status names the row; the tick then stays off.
TEST_F(MonitorWindowTest, AFaultyCurveIsRefusedWithItsRowNamed)
{
    Create();
    TMonitorForm& form = Host->ShowMonitor();
    QTableWidget* table = form.findChild<QTableWidget*>("FanCurveTable");
    ASSERT_NE(table, nullptr);
    struct Case {
        std::vector<std::pair<QString, QString>> Rows;
        const char* Status;
    } cases[] = {
        {{{"40", "30"}, {"60", "25"}}, "Not applied: row 2: 25 % is below the 30 % of row 1: a curve must not fall."},
        {{{"60", "30"}, {"40", "50"}}, "Not applied: row 2: 40 °C is not above the 60 °C of row 1: temperatures must rise."},
        {{{"40", "10"}, {"60", "50"}}, "Not applied: row 1: 10 % lies outside 20 … 100 % (the fan's minimum is 20 %)."},
        {{{"40", "30"}, {"hot", "50"}}, "Not applied: row 2: the temperature is not a whole number."},
    };
    const std::string stored = Ini().ReadString("Fan", "Curve", "");
    for (const Case& c : cases) {
        table->setRowCount(0);
        for (const auto& [celsius, percent] : c.Rows) {
            const int row = table->rowCount();
            table->insertRow(row);
            table->setItem(row, 0, new QTableWidgetItem(celsius));
            table->setItem(row, 1, new QTableWidgetItem(percent));
        }
        form.FanCurveCheck()->setChecked(true);
        EXPECT_EQ(form.FanCurveStatus().toStdString(), c.Status);
        EXPECT_FALSE(form.FanCurveCheck()->isChecked()) << c.Status;
        EXPECT_EQ(Ini().ReadString("Fan", "Curve", ""), stored) << c.Status;
        EXPECT_EQ(FanOnBoard(), 60) << c.Status;
    }
    EXPECT_EQ(form.FanCurvePreview()->points(), (QList<QPointF>{{40, 30}})) << "drawn as written, as far as it reads";
}

}  // namespace
