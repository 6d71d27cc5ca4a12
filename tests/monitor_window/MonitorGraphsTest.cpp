// The Monitor's graphs as the user reads them, fed samples directly under Xvfb: one time at one x
// in every graph, the current values beside the graphs, and which memory clock is the doubled one.
#include "common/monitorwindow/Monitorform.h"
#include "doubles/ManualClock.h"
#include "doubles/RecordingDialogs.h"
#include "platform_os/TempFolder.h"

#include <QLabel>
#include <QTest>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QXYSeries>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

const monitor::WallTime Start = std::chrono::system_clock::from_time_t(1'765'600'000);

monitor::Sample SampleAt(std::chrono::seconds after, double coreMHz, double memoryMHz)
{
    monitor::Sample s;
    s.Time = Start + after;
    s.CoreMHz = coreMHz;
    s.MemoryMHz = memoryMHz;
    s.TemperatureC = 61;
    s.FanPercent = 60;
    s.CoreVolts = 1.061f;
    s.MemoryVolts = 1.811f;
    s.Mode = "Default";
    return s;
}

class MonitorGraphs : public testing::Test {
protected:
    std::unique_ptr<TMonitorForm> Open(bool memoryShownDoubled)
    {
        MonitorServices services{nullptr, Clock, Dialogs, Folder.path() / "Gravik.ini"};
        services.EventLog = Folder.path() / "events.log";
        services.MemoryShownDoubled = memoryShownDoubled;
        auto form = std::make_unique<TMonitorForm>(std::move(services));
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return form;
    }

    // Where a time falls in the window, for the graph that draws the series.
    static double XInWindow(const TMonitorForm& form, const QString& series, monitor::WallTime time)
    {
        QXYSeries* drawn = form.Series(series);
        QChart* chart = drawn->chart();
        auto* view = qobject_cast<QChartView*>(chart->parent());
        const qreal ms = static_cast<qreal>(
            std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
        const QPointF inChart = chart->mapToPosition(QPointF(ms, 0), drawn);
        const QPointF inView = view->mapFromScene(chart->mapToScene(inChart));
        return view->mapTo(&form, QPoint(0, 0)).x() + inView.x();
    }

    static QString Readout(const TMonitorForm& form, const char* name)
    {
        const auto* label = form.findChild<QLabel*>(name);
        return label && label->isVisible() ? label->text() : QString("(no readout %1)").arg(name);
    }

    doubles::ManualClock Clock;
    doubles::RecordingDialogs Dialogs;
    testing_support::TempFolder Folder;
};

// The value labels of each graph have their own width (800 MHz, 110 °C, 2.2 V) and the legends
// theirs; the plot areas still begin and end at the same x, also after the clock axis grows and
// the window is resized.
TEST_F(MonitorGraphs, OneTimeSitsAtOneXInEveryGraph)
{
    struct Case {
        double CoreMHz;
        QSize Size;
    };
    const Case cases[] = {{430, {900, 820}}, {1900, {900, 820}}, {1900, {640, 700}}, {430, {1200, 900}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.CoreMHz) + " MHz, " + std::to_string(c.Size.width()) + " px wide");
        auto form = Open(false);
        form->SetRangeMinutes(1);
        form->resize(c.Size);
        for (int second = 0; second <= 60; ++second)
            form->ShowSample(SampleAt(std::chrono::seconds(second), c.CoreMHz, 350));
        QApplication::processEvents();
        for (const monitor::WallTime time : {Start + 10s, Start + 45s}) {
            const double clocks = XInWindow(*form, "Core MHz", time);
            EXPECT_NEAR(XInWindow(*form, "Temperature °C", time), clocks, 1.0)
                << "the temperature graph's time axis is off the clocks graph's";
            EXPECT_NEAR(XInWindow(*form, "Core V", time), clocks, 1.0)
                << "the voltage graph's time axis is off the clocks graph's";
        }
        EXPECT_GT(XInWindow(*form, "Core MHz", Start + 45s), XInWindow(*form, "Core MHz", Start + 10s) + 100)
            << "the times are not spread over the graph";
    }
}

TEST_F(MonitorGraphs, CurrentValuesStandBesideTheGraphs)
{
    auto form = Open(false);
    form->ShowSample(SampleAt(0s, 430.7, 350));
    monitor::Sample unread = SampleAt(1s, 437, 387);
    unread.TemperatureC.reset();
    unread.MemoryVolts.reset();
    form->ShowSample(unread);
    // The latest sample, clocks in whole MHz as the utilities show them; a dash for what was not read.
    EXPECT_EQ(Readout(*form, "ClockReadout"), "Core 437 MHz\nMemory 387 MHz");
    EXPECT_EQ(Readout(*form, "ThermalReadout"), "Temperature –\nFan 60 %");
    EXPECT_EQ(Readout(*form, "VoltageReadout"), "Core 1.061 V\nMemory –");
}

// Gravik and Volbrin show the memory clock doubled on boards outside their list; the Monitor shows
// it as the board runs it and says which figure the utilities show.
TEST_F(MonitorGraphs, TheClockReadoutNamesTheDoubledDisplay)
{
    auto doubled = Open(true);
    doubled->ShowSample(SampleAt(0s, 400, 350));
    EXPECT_EQ(Readout(*doubled, "ClockReadout"),
              "Core 400 MHz\nMemory 350 MHz\n\nGravik and Volbrin show the memory clock doubled: 700 MHz");
    auto listed = Open(false);
    listed->ShowSample(SampleAt(0s, 400, 350));
    EXPECT_EQ(Readout(*listed, "ClockReadout"), "Core 400 MHz\nMemory 350 MHz") << "a supported board: no note";
}

}  // namespace
