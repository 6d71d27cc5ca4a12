// The agent's decisions on the real simulated board: profiles and their checks, rules over a
// process folder built in a temporary folder, who owns the clocks, and the start after a run that
// ended during a trial. Time is virtual: a trial's second passes on the manual clock.
#include "agent/Agent.h"
#include "tests/doubles/ManualClock.h"
#include "tests/monitor/SimBoard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using agent::ClockSetting;
using agent::FanMode;
using agent::Rule;
using agent::RuleKind;

TEST(AgentProfileTest, TextRoundTripsAndEveryFaultNamesItsField)
{
    const std::string text = "[Card sim]\nCoreMHz=450\nMemoryMHz=375\nFan=curve 40:30, 60:45, 80:100\n"
                             "PowerLimitMilliwatts=180000\nVoltageOffsetMillivolts=-50\n[Card 0000:0b:00.0]\nFan=fixed 40\n";
    const agent::ProfileParse parsed = agent::ParseProfileText(text);
    ASSERT_TRUE(parsed.Value) << parsed.Error;
    EXPECT_EQ(parsed.Value->Cards.at("sim").Clocks, (ClockSetting{450, 375}));
    EXPECT_EQ(parsed.Value->Cards.at("0000:0b:00.0").Fan->Percent, 40);
    EXPECT_EQ(agent::ParseProfileText(agent::ProfileText(*parsed.Value)).Value, parsed.Value);

    const struct {
        const char* Text;
        const char* Named;
    } faults[] = {
        {"[Card sim]\nCoreMHz=4295\nMemoryMHz=375\n", "line 2: CoreMHz"},
        {"[Card sim]\nCoreMHz=450\n", "CoreMHz and MemoryMHz go together"},
        {"[Card sim]\nFan=fixed 101\n", "line 2: Fan: a fixed speed is a percent"},
        {"[Card sim]\nFan=curve 40:30, 40:50\n", "line 2: Fan: curve"},
        {"[Card sim]\nFan=loud\n", "line 2: Fan: auto, fixed PERCENT or curve POINTS"},
        {"[Card sim]\nVoltageOffsetMillivolts=-5000\n", "line 2: VoltageOffsetMillivolts"},
        {"[Card sim]\nPowerLimitMilliwatts=lots\n", "line 2: PowerLimitMilliwatts"},
        {"[Card sim]\nColour=red\n", "line 2: Colour: not a field"},
        {"CoreMHz=450\n", "line 1: expected Key=value inside a [Card SLOT] section"},
        {"[Card ../../x]\n", "line 1: section"},
        {"[Card sim]\n[Card sim]\n", "line 2: section"},
    };
    for (const auto& fault : faults) {
        const agent::ProfileParse bad = agent::ParseProfileText(fault.Text);
        EXPECT_FALSE(bad.Value) << fault.Text;
        EXPECT_NE(bad.Error.find(fault.Named), std::string::npos) << fault.Text << " gave: " << bad.Error;
    }
    for (const std::string& name : std::vector<std::string>{"", ".hidden", "../x", "a/b", " lead", "x\ty", std::string(65, 'a')})
        EXPECT_FALSE(agent::IsProfileName(name)) << name;
    EXPECT_TRUE(agent::IsProfileName("Quiet night-2.v1"));
}

TEST(AgentRulesTest, MatchingByExecutableCommandNameAndCommandLine)
{
    const agent::ProcessIdentity game{"supertuxkart", "supertuxkart", "/usr/games/supertuxkart --race", ""};
    const agent::ProcessIdentity script{"python3", "a-very-long-gam", "python3 /opt/a-very-long-game-name.py", ""};
    const struct {
        Rule Checked;
        const agent::ProcessIdentity* Process;
        bool Matches;
    } cases[] = {
        {{RuleKind::Executable, "supertuxkart", "Games"}, &game, true},
        {{RuleKind::Executable, "supertux", "Games"}, &game, false},
        {{RuleKind::Executable, "a-very-long-game-name.py", "Games"}, &script, true},
        {{RuleKind::Executable, "a-very-long-gam", "Games"}, &game, false},
        {{RuleKind::CommandLine, "*--race*", "Games"}, &game, true},
        {{RuleKind::CommandLine, "*--race", "Games"}, &script, false},
        {{RuleKind::GameMode, "", "Games"}, &game, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(agent::Matches(c.Checked, *c.Process), c.Matches) << agent::RuleDescription(c.Checked);

    EXPECT_NE(agent::RuleProblem({RuleKind::Executable, "/usr/bin/x", "Games"}).find("pattern:"), std::string::npos);
    EXPECT_NE(agent::RuleProblem({RuleKind::Executable, "x", "../Games"}).find("profile:"), std::string::npos);
    EXPECT_NE(agent::RuleProblem({RuleKind::GameMode, "x", "Games"}).find("pattern:"), std::string::npos);
    EXPECT_EQ(agent::RuleProblem({RuleKind::CommandLine, "*java*", "Games"}), "");
}

constexpr const char* kTestBus = "unix:path=/run/user/1000/bus";

// A process folder like /proc: one folder per process with its program link, name and arguments.
class FakeProcesses {
public:
    explicit FakeProcesses(const fs::path& root) : Root(root) { fs::create_directories(Root); }
    void Start(int pid, const std::string& program, const std::string& arguments = "")
    {
        const fs::path folder = Root / std::to_string(pid);
        fs::create_directories(folder);
        fs::remove(folder / "exe");
        fs::create_symlink(program, folder / "exe");
        std::ofstream(folder / "comm") << fs::path(program).filename().string().substr(0, 15) << '\n';
        std::string line = program + (arguments.empty() ? "" : " " + arguments);
        std::replace(line.begin(), line.end(), ' ', '\0');
        std::ofstream(folder / "cmdline", std::ios::binary) << line << std::string(1, '\0');
        std::ofstream(folder / "environ", std::ios::binary)
            << "HOME=/root" << std::string(1, '\0') << "DBUS_SESSION_BUS_ADDRESS=" << Bus << ",guid=1234"
            << std::string(1, '\0');
    }
    std::string Bus = kTestBus;
    void Stop(int pid) { fs::remove_all(Root / std::to_string(pid)); }
    fs::path Root;
};

TEST(AgentProcessWatchTest, SeesProgramsReplacedRightAfterTheyStartAndForgetsEndedOnes)
{
    monitortest::SimBoard scratch;
    FakeProcesses proc(scratch.Folder / "proc");
    proc.Start(100, "/usr/bin/bash");
    agent::ProcessWatch watch(proc.Root, ::getuid());
    const std::vector<Rule> rules{{RuleKind::Executable, "supertuxkart", "Games"}};
    watch.Scan(false);
    EXPECT_EQ(watch.FirstMatch(rules), nullptr);
    proc.Start(100, "/usr/games/supertuxkart");  // the shell's child replaced itself
    watch.Scan(false);
    ASSERT_NE(watch.FirstMatch(rules), nullptr);
    proc.Stop(100);
    watch.Scan(false);
    EXPECT_EQ(watch.FirstMatch(rules), nullptr);

    proc.Start(200, "/opt/gravik/Gravik", "--monitor");
    watch.Scan(false);
    EXPECT_FALSE(watch.Runs("Gravik", kTestBus, "--monitor")) << "the Monitor window alone owns no clocks";
    proc.Bus = "unix:path=/tmp/other-session";
    proc.Start(202, "/opt/gravik/Gravik");
    watch.Scan(false);
    EXPECT_FALSE(watch.Runs("Gravik", kTestBus, "--monitor")) << "a clock utility of another session";
    proc.Bus = kTestBus;
    proc.Start(201, "/opt/gravik/Gravik");
    watch.Scan(false);
    EXPECT_TRUE(watch.Runs("Gravik", kTestBus, "--monitor"));

    agent::ProcessWatch otherUser(proc.Root, ::getuid() + 1);
    otherUser.Scan(true);
    EXPECT_FALSE(otherUser.Runs("Gravik", kTestBus)) << "another user's programs are not watched";
}

// The agent over the simulated board, with its folders in the board's scratch folder.
class AgentFixture : public ::testing::Test {
protected:
    AgentFixture() : Proc(Board.Folder / "proc") {}

    std::unique_ptr<agent::Agent> MakeAgent()
    {
        std::vector<std::unique_ptr<agent::CardControl>> cards;
        auto link = monitor::BoardLink::Load(Board.Loader, fs::path(GVK_DIST_DIR) / "nvgpio.so");
        Module = Board.Loader.Load(fs::path(GVK_DIST_DIR) / "nvgpio.so");
        cards.push_back(std::make_unique<agent::CardControl>(agent::CardInfo{"sim", "", "Simulated board"},
                                                             std::move(link), agent::PowerControls::From(*Module),
                                                             Clock, Keeper));
        return std::make_unique<agent::Agent>(
            agent::AgentPaths{Board.Folder / "profiles", Board.Folder / "agent.ini", Board.Folder / "state"},
            std::move(cards), std::string(kTestBus) + ",guid=abcd");
    }
    void Observe(agent::Agent& agent)
    {
        Watch.Scan(agent.WantsCommandLines());
        agent.Observe(Watch);
    }
    static std::string Clocks3D()
    {
        const std::string show = monitortest::SimBoard::Show();
        const auto at = show.find("3D clocks: ");
        return show.substr(at + 11, show.find('\n', at) - at - 11);
    }

    monitortest::SimBoard Board;
    std::unique_ptr<platform::Module> Module;
    doubles::ManualClock Clock;
    monitor::FanKeeper Keeper{Board.Folder / "state"};
    FakeProcesses Proc;
    agent::ProcessWatch Watch{Proc.Root, ::getuid()};
};

constexpr const char* kStablePair = "[Card sim]\nCoreMHz=420\nMemoryMHz=370\nFan=fixed 70\n";

TEST_F(AgentFixture, ProfileClocksAreTriedAndKeptOnlyWhenTheTrialPasses)
{
    auto agent = MakeAgent();
    agent->Start();
    ASSERT_FALSE(agent->SaveProfile("Fast", kStablePair));
    ASSERT_FALSE(agent->SaveProfile("TooFast", "[Card sim]\nCoreMHz=590\nMemoryMHz=540\n"));
    ASSERT_FALSE(agent->ApplyProfile("Fast"));
    EXPECT_EQ(Clocks3D(), "core 420 MHz, memory 370 MHz");
    EXPECT_EQ(Clock.RecordedSleeps(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000)})
        << "the pair was in force for a one-second trial before it was kept";
    EXPECT_NE(monitortest::SimBoard::Show().find("Fan: 70 %"), std::string::npos);

    ASSERT_FALSE(agent->ApplyProfile("TooFast"));
    EXPECT_EQ(Clocks3D(), "core 420 MHz, memory 370 MHz") << "a failed trial leaves the clocks before it";
    EXPECT_NE(agent->LastResult("sim").find("failed their trial"), std::string::npos) << agent->LastResult("sim");

    const agent::Outcome bad = agent->SaveProfile("Broken", "[Card sim]\nFan=fixed 140\n");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->Name, "InvalidArgument");
    EXPECT_NE(bad->Text.find("Fan"), std::string::npos) << bad->Text;
    EXPECT_EQ(agent->Profiles().Names(), (std::vector<std::string>{"Fast", "TooFast"})) << "nothing stored";

    agent->Stop();
    EXPECT_EQ(Clocks3D(), "core 400 MHz, memory 350 MHz") << "a stopped agent gives the card its defaults back";
}

TEST_F(AgentFixture, RulesSwitchProfilesAndARunningClockUtilityKeepsTheClocks)
{
    auto agent = MakeAgent();
    agent->Start();
    ASSERT_FALSE(agent->SaveProfile("Games", kStablePair));
    ASSERT_FALSE(agent->SaveProfile("Quiet", "[Card sim]\nFan=fixed 35\n"));
    ASSERT_FALSE(agent->ApplyProfile("Quiet"));
    ASSERT_FALSE(agent->SetRules({{RuleKind::Executable, "supertuxkart", "Games"}, {RuleKind::GameMode, "", "Quiet"}}));
    EXPECT_EQ(agent->ActiveRule(), "default");

    Proc.Start(300, "/usr/games/supertuxkart");
    Observe(*agent);
    EXPECT_EQ(agent->ActiveProfile(), "Games");
    EXPECT_EQ(agent->ActiveRule(), "executable supertuxkart");
    EXPECT_EQ(Clocks3D(), "core 420 MHz, memory 370 MHz");
    Proc.Stop(300);
    Observe(*agent);
    EXPECT_EQ(agent->ActiveProfile(), "Quiet");
    EXPECT_EQ(Clocks3D(), "core 400 MHz, memory 350 MHz") << "the profile's end gives back the default clocks";

    Proc.Start(301, "/opt/gravik/Volbrin");
    Observe(*agent);
    EXPECT_EQ(agent->ClockOwner(), "Volbrin");
    Proc.Start(300, "/usr/games/supertuxkart");
    Observe(*agent);
    EXPECT_EQ(agent->ActiveProfile(), "Games");
    EXPECT_EQ(Clocks3D(), "core 400 MHz, memory 350 MHz") << "Volbrin owns the clocks while it runs";
    EXPECT_NE(monitortest::SimBoard::Show().find("Fan: 70 %"), std::string::npos) << "the fan still follows the profile";
    EXPECT_NE(agent->LastResult("sim").find("left to Volbrin"), std::string::npos) << agent->LastResult("sim");
    Proc.Stop(301);
    Observe(*agent);
    EXPECT_EQ(agent->ClockOwner(), "");
    EXPECT_EQ(Clocks3D(), "core 420 MHz, memory 370 MHz") << "the profile's clocks come back once Volbrin closed";

    Proc.Stop(300);
    agent->SetGameModeActive(true);
    Observe(*agent);
    EXPECT_EQ(agent->ActiveRule(), "gamemode");
}

TEST_F(AgentFixture, PowerLimitAndOffsetAreTriedKeptAndGivenBackWithTheProfile)
{
    auto agent = MakeAgent();
    agent->Start();
    ASSERT_FALSE(agent->SaveProfile("Cool", "[Card sim]\nPowerLimitMilliwatts=120000\nVoltageOffsetMillivolts=-50\n"));
    ASSERT_FALSE(agent->SaveProfile("Hot", "[Card sim]\nPowerLimitMilliwatts=250000\n"));
    ASSERT_FALSE(agent->ApplyProfile("Cool"));
    std::string show = monitortest::SimBoard::Show();
    EXPECT_NE(show.find("limit 120 W"), std::string::npos) << show;
    EXPECT_NE(show.find("Voltage offset: -50 mV"), std::string::npos) << show;
    EXPECT_EQ(Clock.RecordedSleeps().size(), 2u) << "each went in as a one-second trial";

    ASSERT_FALSE(agent->ApplyProfile("Hot"));
    EXPECT_NE(agent->LastResult("sim").find("power limit 250000 mW lies outside the card's 60000"), std::string::npos)
        << agent->LastResult("sim");
    show = monitortest::SimBoard::Show();
    EXPECT_NE(show.find("Voltage offset: 0 mV"), std::string::npos) << "the offset ends with its profile: " << show;
    agent->Stop();
    EXPECT_NE(monitortest::SimBoard::Show().find("limit 180 W"), std::string::npos) << "the default limit back";
}

TEST_F(AgentFixture, AStartAfterAnEndDuringATrialAppliesTheDefaultProfileAndNeverThatPair)
{
    {
        auto first = MakeAgent();
        first->Start();
        ASSERT_FALSE(first->SaveProfile("Games", kStablePair));
        ASSERT_FALSE(first->SaveProfile("Quiet", "[Card sim]\nFan=fixed 35\n"));
        ASSERT_FALSE(first->SetRules({{RuleKind::Executable, "supertuxkart", "Quiet"}}));
    }
    // What a run killed during the trial of Games, just made the default, leaves: the trial pair in
    // force and the marker.
    std::ofstream(Board.Folder / "agent.ini", std::ios::app) << "DefaultProfile=Games\n";
    ASSERT_EQ(Board.Link->Functions().ClockSet3D(420'000'000u, 370'000'000u, 0), 0);
    fs::create_directories(Board.Folder / "state");
    std::ofstream(Board.Folder / "state" / "agent-trial") << "sim 420 370\n";

    Proc.Start(300, "/usr/games/supertuxkart");
    auto agent = MakeAgent();
    agent->Start();
    EXPECT_EQ(agent->ActiveProfile(), "Games") << "the default profile first, whatever runs";
    EXPECT_NE(agent->Message().find("ended during the trial of 420/370 MHz"), std::string::npos) << agent->Message();
    EXPECT_EQ(Clocks3D(), "core 400 MHz, memory 350 MHz") << "the pair of the unfinished trial is never applied";
    EXPECT_NE(agent->LastResult("sim").find("never applied"), std::string::npos) << agent->LastResult("sim");
    EXPECT_NE(monitortest::SimBoard::Show().find("Fan: 70 %"), std::string::npos) << "the rest of the profile holds";
    EXPECT_FALSE(fs::exists(Board.Folder / "state" / "agent-trial")) << "said once";
    Observe(*agent);
    EXPECT_EQ(agent->ActiveProfile(), "Quiet") << "the rules hold again after the start";
}

}  // namespace
