// The real agent on a private session bus, started by D-Bus activation, driving the simulated
// board; real programs start and stop to trigger its rules, and GameMode is the real gamemoded.
#include "PrivateBus.h"
#include "agent/AgentService.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

namespace agenttest {
namespace {

namespace fs = std::filesystem;

const QString kGames = "[Card sim]\nCoreMHz=420\nMemoryMHz=370\nFan=fixed 70\n";
const QString kQuiet = "[Card sim]\nFan=fixed 35\n";

std::string Text(const QVariant& value) { return value.toString().toStdString(); }

QVariant Rules(const std::vector<agent::BusRule>& rules)
{
    agent::RegisterBusTypes();
    return QVariant::fromValue(agent::BusRules(rules.begin(), rules.end()));
}

// A copy of a harmless program under the name a rule or the clock owner looks for.
fs::path ProgramNamed(const fs::path& folder, const std::string& name)
{
    fs::create_directories(folder / "bin");
    const fs::path program = folder / "bin" / name;
    fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
    return program;
}

class AgentBusTest : public ::testing::Test {
protected:
    void ExpectOk(const QDBusMessage& reply)
    {
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }
    void SaveGamesAndQuiet()
    {
        ExpectOk(Bus.Call("SaveProfile", {"Games", kGames}));
        ExpectOk(Bus.Call("SaveProfile", {"Quiet", kQuiet}));
        ExpectOk(Bus.Call("ApplyProfile", {"Quiet"}));
    }
    std::string Status(const QString& key)
    {
        const QDBusMessage reply = Bus.Call("CardStatus", {QString()});
        if (reply.arguments().isEmpty())
            return reply.errorMessage().toStdString();
        const QDBusArgument argument = reply.arguments().front().value<QDBusArgument>();
        QVariantMap status;
        argument >> status;
        return Text(status.value(key));
    }
    bool ActiveIs(const std::string& profile) { return Text(Bus.Property("ActiveProfile")) == profile; }

    PrivateBus Bus;
};

std::string Normalised(QString xml)
{
    return xml.replace(QRegularExpression(">\\s+<"), "><").trimmed().toStdString();
}

TEST_F(AgentBusTest, StartsOnDemandAndOffersTheInterfaceOfTheRepositoryXml)
{
    const QDBusMessage cards = Bus.Call("Cards");
    ASSERT_EQ(cards.type(), QDBusMessage::ReplyMessage) << cards.errorMessage().toStdString();
    EXPECT_EQ(cards.arguments().front().toStringList(), QStringList{"sim"});

    QDBusMessage introspect = QDBusMessage::createMethodCall(
        "example.kelvorn.Gravik.Agent", "/example/kelvorn/Gravik/Agent", "org.freedesktop.DBus.Introspectable", "Introspect");
    const QString live = Bus.Bus().call(introspect).arguments().front().toString();
    std::ifstream file(std::string(GVK_SOURCE_DIR) + "/agent/example.kelvorn.Gravik.Agent.xml");
    std::stringstream text;
    text << file.rdbuf();
    const QString repository = QString::fromStdString(text.str());
    const QRegularExpression ours("<interface name=\"example\\.kelvorn\\.Gravik\\.Agent\">.*?</interface>",
                                  QRegularExpression::DotMatchesEverythingOption);
    ASSERT_TRUE(ours.match(repository).hasMatch());
    EXPECT_EQ(Normalised(ours.match(live).captured()), Normalised(ours.match(repository).captured()));
}

TEST_F(AgentBusTest, BadInputIsRefusedWithTheFieldNamedAndNothingChanges)
{
    ExpectOk(Bus.Call("SetFan", {QString(), "fixed 40"}));
    const struct {
        QString Method;
        QList<QVariant> Arguments;
        const char* Error;
        const char* Names;
    } cases[] = {
        {"SetFan", {QString(), "curve 40:30, 40:90"}, "InvalidArgument", "fan: curve"},
        {"SetFan", {QString(), "fixed 101"}, "InvalidArgument", "fan: a fixed speed"},
        {"SetFan", {"card7", "auto"}, "NoSuchCard", "card: no card card7"},
        {"SaveProfile", {"../escape", kQuiet}, "InvalidArgument", "name:"},
        {"SaveProfile", {"Broken", "[Card sim]\nCoreMHz=fast\nMemoryMHz=375\n"}, "InvalidArgument", "CoreMHz"},
        {"ApplyProfile", {"Missing"}, "NoSuchProfile", "Missing"},
        {"SetRules", {Rules({{"executable", "/usr/bin/game", "Games"}})}, "InvalidArgument", "rule 1: pattern"},
        {"SetRules", {Rules({{"daemon", "x", "Games"}})}, "InvalidArgument", "rule 1: kind"},
    };
    for (const auto& c : cases) {
        const QDBusMessage reply = Bus.Call(c.Method, c.Arguments);
        EXPECT_EQ(reply.errorName().toStdString(), std::string("example.kelvorn.Gravik.Agent.Error.") + c.Error)
            << c.Method.toStdString();
        EXPECT_NE(reply.errorMessage().toStdString().find(c.Names), std::string::npos)
            << c.Method.toStdString() << ": " << reply.errorMessage().toStdString();
    }
    EXPECT_EQ(Status("fan"), "fixed 40");
    EXPECT_NE(Bus.Sim("show").find("Fan: 40 %"), std::string::npos);
    EXPECT_TRUE(Bus.Call("Profiles").arguments().front().toStringList().isEmpty());
}

TEST_F(AgentBusTest, AProgramNamedByARuleSwitchesTheProfileAndBack)
{
    SaveGamesAndQuiet();
    ExpectOk(Bus.Call("SetRules", {Rules({{"executable", "rulegame", "Games"}})}));
    ASSERT_TRUE(ActiveIs("Quiet"));
    {
        Child game({ProgramNamed(Bus.Folder, "rulegame").string(), "600"});
        ASSERT_TRUE(Bus.Eventually([&] { return ActiveIs("Games"); })) << "the rule never switched to its profile";
        EXPECT_EQ(Text(Bus.Property("ActiveRule")), "executable rulegame");
        EXPECT_EQ(Bus.Clocks3D(), "core 420 MHz, memory 370 MHz");
        EXPECT_EQ(Status("fan"), "fixed 70");
    }
    ASSERT_TRUE(Bus.Eventually([&] { return ActiveIs("Quiet"); })) << "the profile stayed after the program ended";
    EXPECT_EQ(Bus.Clocks3D(), "core 400 MHz, memory 350 MHz");
    EXPECT_EQ(Status("fan"), "fixed 35");
}

TEST_F(AgentBusTest, ARunningVolbrinKeepsTheClocksFromTheAgent)
{
    SaveGamesAndQuiet();
    {
        Child volbrin({ProgramNamed(Bus.Folder, "Volbrin").string(), "600"});
        ASSERT_TRUE(Bus.Eventually([&] { return Status("clocks_holder") == "Volbrin"; }));
        ExpectOk(Bus.Call("ApplyProfile", {"Games"}));
        EXPECT_EQ(Bus.Clocks3D(), "core 400 MHz, memory 350 MHz");
        EXPECT_EQ(Status("fan"), "fixed 70") << "the fan is still the agent's";
        EXPECT_NE(Status("last_result").find("left to Volbrin"), std::string::npos) << Status("last_result");
    }
    ASSERT_TRUE(Bus.Eventually([&] { return Bus.Clocks3D() == "core 420 MHz, memory 370 MHz"; }))
        << "the profile's clocks did not come back after Volbrin closed: " << Status("last_result");
}

TEST_F(AgentBusTest, GameModeOfTheRealDaemonSwitchesTheProfile)
{
    SaveGamesAndQuiet();
    ExpectOk(Bus.Call("SetRules", {Rules({{"gamemode", "", "Games"}})}));
    Child daemon({"/usr/bin/gamemoded"});
    const auto gameMode = [&](const char* method) {
        QDBusMessage call = QDBusMessage::createMethodCall("com.feralinteractive.GameMode", "/com/feralinteractive/GameMode",
                                                           "com.feralinteractive.GameMode", method);
        call << static_cast<int>(::getpid());
        return Bus.Bus().call(call);
    };
    ASSERT_TRUE(Bus.Eventually([&] { return gameMode("RegisterGame").type() == QDBusMessage::ReplyMessage; }))
        << "gamemoded did not answer on the private bus";
    ASSERT_TRUE(Bus.Eventually([&] { return ActiveIs("Games"); })) << "GameMode's client never switched the profile";
    EXPECT_EQ(Text(Bus.Property("ActiveRule")), "gamemode");
    gameMode("UnregisterGame");
    ASSERT_TRUE(Bus.Eventually([&] { return ActiveIs("Quiet"); }));
}

TEST_F(AgentBusTest, AKillDuringATrialGivesTheDefaultProfileAtTheNextStartWithItsReason)
{
    SaveGamesAndQuiet();
    const pid_t first = Bus.AgentPid();
    ASSERT_GT(first, 0);
    QDBusMessage apply = QDBusMessage::createMethodCall("example.kelvorn.Gravik.Agent", "/example/kelvorn/Gravik/Agent",
                                                        "example.kelvorn.Gravik.Agent", "ApplyProfile");
    apply << QString("Games");
    Bus.Bus().asyncCall(apply);
    const fs::path marker = Bus.Folder / "state" / "gravik" / "agent-trial";
    ASSERT_TRUE(Bus.Eventually([&] { return fs::exists(marker); })) << "no trial started";
    ::kill(first, SIGKILL);
    ASSERT_TRUE(Bus.Eventually([&] { return Bus.AgentPid() != first; }));

    ExpectOk(Bus.Call("Cards"));  // activates the next agent
    EXPECT_NE(Text(Bus.Property("Message")).find("ended during the trial of 420/370 MHz"), std::string::npos)
        << Text(Bus.Property("Message"));
    EXPECT_EQ(Bus.Clocks3D(), "core 400 MHz, memory 350 MHz");
    EXPECT_TRUE(ActiveIs("Games")) << "Games was made the default before its trial";
    EXPECT_NE(Status("last_result").find("never applied"), std::string::npos) << Status("last_result");
}

}  // namespace
}  // namespace agenttest

namespace agenttest {
namespace {

std::string Ctl(std::vector<std::string> arguments, int* exitCode = nullptr, std::string* err = nullptr)
{
    arguments.insert(arguments.begin(), std::string(GVK_DIST_DIR) + "/gravik-ctl");
    const Run run = RunProgram(arguments);
    if (exitCode)
        *exitCode = run.ExitCode;
    if (err)
        *err = run.Err;
    return run.Out;
}

TEST_F(AgentBusTest, AFanSetByTheCommandHoldsAfterItEndsUntilFanAuto)
{
    int code = -1;
    EXPECT_EQ(Ctl({"fan", "40"}, &code), "fan: 40 %, held by gravik-agent until 'gravik-ctl fan auto'\n");
    ASSERT_EQ(code, 0);
    EXPECT_NE(Bus.Sim("show").find("Fan: 40 %"), std::string::npos);
    EXPECT_NE(Ctl({"status"}).find("Agent:        no profile; fan fixed 40 (held by gravik-agent)"), std::string::npos)
        << "a later command sees the agent still holding the fan";
    EXPECT_NE(Bus.Sim("show").find("Fan: 40 %"), std::string::npos);

    const fs::path curve = Bus.Folder / "curve.txt";
    std::ofstream(curve) << "# quiet\n40 30\n60 50\n80 100\n";
    ASSERT_EQ(Bus.Sim("set-temp 70"), "");
    Ctl({"fan", "curve", curve.string()}, &code);
    ASSERT_EQ(code, 0);
    EXPECT_TRUE(Bus.Eventually([&] { return Bus.Sim("show").find("Fan: 75 %") != std::string::npos; }))
        << "the curve does not run after the command ended: " << Bus.Sim("show");
    ASSERT_EQ(Bus.Sim("set-temp 80"), "");
    EXPECT_TRUE(Bus.Eventually([&] { return Bus.Sim("show").find("Fan: 100 %") != std::string::npos; }))
        << "the curve does not follow the temperature";

    EXPECT_EQ(Ctl({"fan", "auto"}, &code), "fan: automatic (the card's own control)\n");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Status("fan_holder"), "board");
}

TEST_F(AgentBusTest, ProfilesImportApplyAndExportThroughTheCommand)
{
    const fs::path voc = Bus.Folder / "fast.voc";
    std::ofstream(voc, std::ios::binary) << "420\r\n370\r\n";
    int code = -1;
    EXPECT_EQ(Ctl({"profile", "import", "Fast", voc.string()}, &code), "profile Fast: 420/370 MHz for sim\n");
    ASSERT_EQ(code, 0);
    Ctl({"profile", "apply", "Fast"}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Bus.Clocks3D(), "core 420 MHz, memory 370 MHz");
    const fs::path back = Bus.Folder / "back.voc";
    Ctl({"--card", "sim", "profile", "export", "Fast", back.string()}, &code);
    EXPECT_EQ(code, 0);
    std::ifstream in(back, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "420\r\n370\r\n");

    std::ofstream(voc, std::ios::binary) << "590\r\n540\r\n";
    Ctl({"profile", "import", "TooFast", voc.string()}, &code);
    std::string err;
    const std::string out = Ctl({"profile", "apply", "TooFast"}, &code, &err);
    EXPECT_EQ(code, 4) << out << err;
    EXPECT_EQ(Bus.Clocks3D(), "core 420 MHz, memory 370 MHz");

    Ctl({"--card", "card7", "profile", "export", "Fast", back.string()}, &code, &err);
    EXPECT_EQ(code, 2);
    EXPECT_NE(err.find("card: no card card7"), std::string::npos) << err;
}

TEST_F(AgentBusTest, WithoutASessionBusTheCommandSaysSoAndForegroundStillWorks)
{
    const std::string address = Bus.Address;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const char* display = std::getenv("DISPLAY");
    const std::string keptDisplay = display ? display : "";
    ::unsetenv("DISPLAY");
    int code = -1;
    std::string err;
    Ctl({"fan", "40"}, &code, &err);
    const std::string foreground = Ctl({"--foreground", "fan", "45"});
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    if (!keptDisplay.empty())
        ::setenv("DISPLAY", keptDisplay.c_str(), 1);
    EXPECT_EQ(code, 1);
    EXPECT_NE(err.find("gravik-ctl: no session bus"), std::string::npos) << err;
    EXPECT_NE(err.find("--foreground"), std::string::npos) << err;
    EXPECT_EQ(foreground, "fan: 45 %\n");
    EXPECT_NE(Bus.Sim("show").find("Fan: 45 %"), std::string::npos);
    EXPECT_EQ(Bus.AgentPid(), 0) << "nothing started an agent";
}

}  // namespace
}  // namespace agenttest
