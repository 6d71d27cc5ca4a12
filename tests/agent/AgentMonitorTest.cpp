// The Monitor's fan-curve controls with the real agent on a private session bus: the curve runs in
// the agent and keeps running after the window closed.
#include "PrivateBus.h"
#include "agent/AgentClient.h"
#include "common/monitorwindow/Monitorform.h"
#include "doubles/ManualClock.h"
#include "doubles/RecordingDialogs.h"
#include "platform/os/DlModuleLoader.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDBusArgument>

#include <gtest/gtest.h>

namespace agenttest {
namespace {

namespace fs = std::filesystem;

std::string FanOnBoard()
{
    const std::string show = PrivateBus::Sim("show");
    const auto at = show.find("Fan: ");
    return show.substr(at, show.find('\n', at) - at);
}

TEST(AgentMonitorTest, ACurveSetInTheMonitorRunsInTheAgentAndOutlivesTheWindow)
{
    PrivateBus bus;
    platform::DlModuleLoader loader;
    auto board = monitor::BoardLink::Load(loader, fs::path(GVK_DIST_DIR) / "nvgpio.so");
    ASSERT_TRUE(board);
    doubles::ManualClock clock;
    doubles::RecordingDialogs dialogs;
    const auto agent = std::make_shared<agentclient::BusFanAgent>(agentclient::AgentClient(bus.Bus()));
    ASSERT_EQ(PrivateBus::Sim("set-temp 70"), "");
    {
        MonitorServices services{board.get(), clock, dialogs, bus.Folder / "Gravik.ini"};
        services.EventLog = bus.Folder / "events.log";
        services.Agent = agent;
        TMonitorForm form(std::move(services));
        EXPECT_EQ(form.CardPicker()->currentText(), "sim") << "the agent's cards to choose from";
        form.SetFanCurveTable(*monitor::FanCurve::Parse("40:30, 60:50, 80:100"));
        form.FanCurveCheck()->setChecked(true);
        EXPECT_EQ(agent->FanOf("sim"), "curve 40:30, 60:50, 80:100");
        EXPECT_NE(form.FanCurveStatus().toStdString().find("running in gravik-agent: 40:30, 60:50, 80:100"),
                  std::string::npos)
            << form.FanCurveStatus().toStdString();
        EXPECT_EQ(FanOnBoard(), "Fan: 75 %");
    }
    EXPECT_EQ(agent->FanOf("sim"), "curve 40:30, 60:50, 80:100") << "closing the window left the curve running";
    ASSERT_EQ(PrivateBus::Sim("set-temp 80"), "");
    EXPECT_TRUE(PrivateBus::Eventually([] { return FanOnBoard() == "Fan: 100 %"; }))
        << "the curve stopped with the window: " << FanOnBoard();

    // A new window shows what the agent runs, and unticking gives the fan back to the board.
    MonitorServices services{board.get(), clock, dialogs, bus.Folder / "Gravik.ini"};
    services.EventLog = bus.Folder / "events.log";
    services.Agent = agent;
    TMonitorForm again(std::move(services));
    EXPECT_TRUE(again.FanCurveCheck()->isChecked());
    again.FanCurveCheck()->setChecked(false);
    EXPECT_EQ(agent->FanOf("sim"), "auto");
    EXPECT_EQ(again.FanCurveStatus().toStdString(), "Fan curve off: the board controls the fan.");
}

}  // namespace
}  // namespace agenttest
