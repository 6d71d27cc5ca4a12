// gravik-agent: the per-user service that keeps the fan, the profiles and the rules running with
// every window closed. Started by the systemd user unit or by D-Bus activation.
#include "Agent.h"
#include "AgentService.h"
#include "BusLoss.h"
#include "GameModeWatch.h"
#include "common/gpu/GpuLibrary.h"
#include "common/monitor/EventLog.h"
#include "hw/Cards.h"
#include "hw/Choice.h"
#include "platform/os/Clock.h"
#include "platform/os/DlModuleLoader.h"
#include "platform/os/Environment.h"
#include "platform/os/Paths.h"
#include "platform/os/TerminationSignals.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTimer>

#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A scan of the processes when rules name programs, so a program's profile is in force soon after
// it starts; slower when only the clock utilities are looked for.
constexpr auto kRuleScan = 500ms;
constexpr auto kOwnerScan = 1000ms;

const char* const kHelp =
    "Usage: gravik-agent\n"
    "The Gravik suite's per-user service: keeps the fan curve, a fixed fan, profiles and their\n"
    "rules in force while no window is open. It runs on the session bus as\n"
    "example.kelvorn.Gravik.Agent, started by gravik-agent.service or by D-Bus activation;\n"
    "gravik-ctl and the Monitor are its clients.\n";

struct Board {
    std::vector<std::unique_ptr<platform::Module>> Modules;
    std::vector<std::unique_ptr<agent::CardControl>> Cards;
};

// The card the library drives, named as the hardware backend names it.
agent::CardInfo DescribeCard(platform::ModuleLoader& loader, const std::filesystem::path& library)
{
    agent::CardInfo info;
    info.Description = GpuLibrary::BoardName(loader, library);
    info.Id = "sim";
    if (info.Description == "Simulated board" || info.Description.empty())
        return info;
    const auto cards = nvgpio::hw::FindCards(nvgpio::hw::Sysfs("/"));
    if (auto card = nvgpio::hw::PickCard(cards, nvgpio::hw::CurrentBackendChoice().Card)) {
        info.Id = card->Slot;
        info.Name = card->Name;
    }
    return info;
}

bool OpenBoard(Board& board, platform::ModuleLoader& loader, platform::Clock& clock, monitor::FanKeeper& keeper)
{
    const auto library = platform::ProgramFolder() / "nvgpio.so";
    std::string error;
    auto link = monitor::BoardLink::Load(loader, library, &error);
    auto module = loader.Load(library);
    if (!link || !module) {
        std::cerr << "gravik-agent: " << error << '\n';
        return false;
    }
    if (link->Functions().ClockInit && link->Functions().ClockInit(0) != 0) {
        std::cerr << "gravik-agent: the board library cannot be initialised\n";
        return false;
    }
    // A fan left to a program that died goes back to the board before the agent takes it.
    keeper.RecoverAfterCrash(*link);
    auto power = agent::PowerControls::From(*module);
    board.Modules.push_back(std::move(module));
    board.Cards.push_back(std::make_unique<agent::CardControl>(DescribeCard(loader, library), std::move(link), power,
                                                               clock, keeper));
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments == std::vector<std::string>{"--help"}) {
        std::cout << kHelp;
        return 0;
    }
    if (arguments == std::vector<std::string>{"--version"}) {
        std::cout << "gravik-agent " << GVK_VERSION << '\n';
        return 0;
    }
    if (!arguments.empty()) {
        std::cerr << "gravik-agent: unexpected argument " << arguments.front() << " (see gravik-agent --help)\n";
        return 2;
    }
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::cerr << "gravik-agent: no session bus: " << bus.lastError().message().toStdString() << '\n';
        return 1;
    }
    agent::RegisterBusTypes();
    // Only the one that gets the name touches a card: one agent per user.
    if (!bus.registerService(agent::kBusName)) {
        std::cerr << "gravik-agent: another agent already runs for this user (" << agent::kBusName << ")\n";
        return 1;
    }

    platform::SystemClock clock;
    platform::DlModuleLoader loader;
    monitor::FanKeeper keeper({}, "gravik-agent");
    Board board;
    if (!OpenBoard(board, loader, clock, keeper))
        return 1;
    const auto environment = platform::ProcessEnvironment();
    const auto config = platform::ConfigHome(environment) / "gravik";
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    agent::Agent core({config / "profiles", config / "agent.ini", monitor::StateFolder()}, std::move(board.Cards),
                      address ? address : "");
    agent::AgentService service(core);
    if (!bus.registerObject(agent::kObjectPath, &service,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                QDBusConnection::ExportAllProperties)) {
        std::cerr << "gravik-agent: cannot offer " << agent::kObjectPath << " on the session bus\n";
        return 1;
    }

    agent::ProcessWatch processes("/proc", ::getuid());
    processes.Scan(core.WantsCommandLines());
    core.Observe(processes);
    core.Start();

    agent::GameModeWatch gameMode(bus);
    QObject::connect(&gameMode, &agent::GameModeWatch::ActiveChanged, &app,
                     [&](bool active) { core.SetGameModeActive(active); });
    core.SetGameModeActive(gameMode.Active());

    QTimer scan;
    bool readLines = core.WantsCommandLines();
    QObject::connect(&scan, &QTimer::timeout, &app, [&] {
        if (core.WantsCommandLines() && !readLines)
            processes.Forget();
        readLines = core.WantsCommandLines();
        processes.Scan(readLines);
        core.Observe(processes);
        scan.setInterval(core.HasProcessRules() ? kRuleScan : kOwnerScan);
    });
    scan.start(core.HasProcessRules() ? kRuleScan : kOwnerScan);
    QTimer curve;
    QObject::connect(&curve, &QTimer::timeout, &app, [&] { core.StepCurves(); });
    curve.start(monitor::FanCurveWorker::kPeriod);

    // The session ends with its bus: then the cards go back to the board as at a stop.
    BusLoss loss;
    QObject::connect(&loss, &BusLoss::Lost, &app, [&] { app.quit(); });
    bus.connect(QString(), "/org/freedesktop/DBus/Local", "org.freedesktop.DBus.Local", "Disconnected", &loss,
                SLOT(Disconnected()));
    platform::TerminationSignals termination;
    QObject::connect(&termination, &platform::TerminationSignals::Received, &app, [&](int) { app.quit(); });
    const int result = app.exec();
    bus.unregisterObject(agent::kObjectPath);
    bus.unregisterService(agent::kBusName);
    core.Stop();
    return result;
}
