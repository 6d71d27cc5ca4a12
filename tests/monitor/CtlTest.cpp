// gravik-ctl as scripts run it: a child process of the program folder on the simulated board.
#include "SimBoard.h"

#include "common/monitor/CsvLog.h"
#include "common/settings/IniFile.h"
#include "doubles/OtherUser.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace monitortest {
namespace {

struct CtlRun {
    int ExitCode = -1;
    std::string Out, Err;
};

// `environment`: "NAME=value …" put before the command.
CtlRun Ctl(const std::string& arguments, const std::filesystem::path& programFolder = GVK_DIST_DIR,
           const std::string& environment = "")
{
    const std::string folder = std::getenv("NVGPIO_STATE");
    const std::string errFile = folder + ".err";
    CtlRun run;
    const std::string command =
        environment + " " + (programFolder / "gravik-ctl").string() + " " + arguments + " 2>" + errFile;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        run.Out.append(buffer, n);
    run.ExitCode = WEXITSTATUS(::pclose(pipe));
    std::ifstream err(errFile);
    std::stringstream text;
    text << err.rdbuf();
    run.Err = text.str();
    return run;
}

std::string ReadAll(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A program folder of the test's own, so that its settings file is the test's alone: the
// programs are copied (a program finds its folder from its own file), the rest is linked.
std::filesystem::path ProgramCopy(const std::filesystem::path& under)
{
    namespace fs = std::filesystem;
    const fs::path folder = under / "program";
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(GVK_DIST_DIR)) {
        const std::string name = entry.path().filename().string();
        if (name == "gravik-ctl" || name == "Gravik" || name == "Gravik.ini")
            fs::copy_file(entry.path(), folder / name);
        else if (entry.path().extension() != ".lock")
            fs::create_symlink(entry.path(), folder / name);
    }
    return folder;
}

pid_t Start(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        child = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    return child;
}

std::string Note(const SimBoard& board) { return ReadAll(board.Folder / "state" / "gravik" / "fan-sim.ini"); }

// Waits for a child's own progress (its note of the fan), not for a time.
bool NoteNames(const SimBoard& board, pid_t holder)
{
    const std::string owner = "owner=" + std::to_string(holder) + " ";
    for (int i = 0; i < 40000 && Note(board).find(owner) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    return Note(board).find(owner) != std::string::npos;
}

int ExitCodeOf(pid_t child)
{
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(CtlTest, StatusShowsTheBoardAsTextAndAsJson)
{
    SimBoard board;
    const CtlRun text = Ctl("status");
    ASSERT_EQ(text.ExitCode, 0) << text.Err;
    for (const char* line : {"Core clock:   400 MHz\n", "Memory clock: 350 MHz\n", "Temperature:  61 C\n",
                             "Fan:          60 %", "Core volts:   1.061 V\n", "Memory volts: 1.811 V\n"})
        EXPECT_NE(text.Out.find(line), std::string::npos) << line << " in\n" << text.Out;
    EXPECT_NE(text.Out.find("nvgpio.so"), std::string::npos);

    ASSERT_EQ(SimBoard::Sim("set-temp 77"), 0);
    ASSERT_EQ(SimBoard::Sim("fail RegulatorsAbsent"), 0);
    const CtlRun json = Ctl("status --json");
    ASSERT_EQ(json.ExitCode, 0) << json.Err;
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(json.Out), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.Out;
    EXPECT_EQ(object["core_mhz"].toDouble(), 400);
    EXPECT_EQ(object["memory_mhz"].toDouble(), 350);
    EXPECT_EQ(object["temperature_c"].toDouble(), 77);
    EXPECT_EQ(object["fan_percent"].toDouble(), 60);
    EXPECT_TRUE(object["fan_variable"].toBool());
    EXPECT_TRUE(object["core_v"].isNull()) << "no regulator, no voltage";
    EXPECT_TRUE(object["memory_v"].isNull());
}

// A simulated board says so; a backend without a card fails rather than show empty readings.
TEST(CtlTest, StatusNamesTheBoardInUseAndFailsWithoutACard)
{
    SimBoard board;
    const CtlRun sim = Ctl("status");
    EXPECT_EQ(sim.ExitCode, 0) << sim.Err;
    EXPECT_NE(sim.Out.find("Board:        Simulated board (simulated: no graphics card is read or changed)\n"),
              std::string::npos)
        << sim.Out;
    const CtlRun json = Ctl("status --json");
    const QJsonObject simBoard = QJsonDocument::fromJson(QByteArray::fromStdString(json.Out)).object()["board"].toObject();
    EXPECT_EQ(simBoard["name"].toString(), "Simulated board");
    EXPECT_EQ(simBoard["driver"].toString(), "sim");
    EXPECT_EQ(simBoard["backend"].toString(), "sim");

    for (const char* arguments : {"status", "status --json"}) {
        const CtlRun none = Ctl(arguments, GVK_DIST_DIR, "NVGPIO_BACKEND=hardware NVGPIO_CARD=card99");
        EXPECT_EQ(none.ExitCode, 1) << arguments << ": " << none.Out;
        EXPECT_NE(none.Err.find("gravik-ctl: no graphics card"), std::string::npos) << none.Err;
    }
    const CtlRun none = Ctl("status --json", GVK_DIST_DIR, "NVGPIO_BACKEND=hardware NVGPIO_CARD=card99");
    const QJsonObject noCard = QJsonDocument::fromJson(QByteArray::fromStdString(none.Out)).object()["board"].toObject();
    EXPECT_EQ(noCard["name"].toString(), "No card");
    EXPECT_EQ(noCard["backend"].toString(), "hardware");
}

int FanOnBoard()
{
    const std::string show = SimBoard::Show();
    const auto at = show.find("Fan: ");
    return at == std::string::npos ? -1 : std::atoi(show.c_str() + at + 5);
}

// Without the agent (its own tests run it on a session bus): the command drives the fan itself.
TEST(CtlTest, FanPercentReachesTheBoardAndAutoGivesItBack)
{
    SimBoard board;
    CtlRun run = Ctl("--foreground fan 40");
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(FanOnBoard(), 40);
    run = Ctl("fan 75 --foreground");
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    run = Ctl("--foreground fan auto");
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(FanOnBoard(), 60) << "the board's own control";
    run = Ctl("fan 5 --foreground");
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(FanOnBoard(), 20) << "never below the fan's minimum: " << run.Err;
}

// Without the agent, as in the test before. One curve at a time: a second is refused with the first one named; Ctrl-C of the first gives
// the fan back and stores the curve off, so nothing stored claims a curve that does not run.
TEST(CtlTest, OneCurveRunsAtATimeAndItsEndStoresItOff)
{
    SimBoard board;
    const auto program = ProgramCopy(board.Folder);
    const auto curve = board.Folder / "curve.txt";
    std::ofstream(curve) << "# celsius percent\n20 90\n100 90\n";
    const auto falling = board.Folder / "falling.txt";
    std::ofstream(falling) << "40 60\n60 50\n";
    const CtlRun refused = Ctl("--foreground fan curve " + falling.string(), program);
    EXPECT_EQ(refused.ExitCode, 3);
    EXPECT_NE(refused.Err.find("line 2: 50 % is below the 60 % of line 1: a curve must not fall"), std::string::npos)
        << refused.Err;

    const pid_t first = Start({(program / "gravik-ctl").string(), "--foreground", "fan", "curve", curve.string()});
    ASSERT_TRUE(NoteNames(board, first)) << Note(board);
    for (int i = 0; i < 40000 && FanOnBoard() != 90; ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    EXPECT_EQ(FanOnBoard(), 90);
    const std::string held = "the fan curve runs in gravik-ctl (process " + std::to_string(first) + ")";
    for (const std::string& arguments :
         {"--foreground fan curve " + curve.string(), std::string("--foreground fan 40"), std::string("--foreground fan auto")}) {
        const CtlRun second = Ctl(arguments, program);
        EXPECT_EQ(second.ExitCode, 1) << arguments;
        EXPECT_NE(second.Err.find(held), std::string::npos) << arguments << ": " << second.Err;
    }
    const common::IniFile settings((program / "Gravik.ini").string());
    EXPECT_EQ(settings.ReadInteger("Fan", "Enabled", 0), 1) << "stored as running while it runs";
    const CtlRun status = Ctl("status --json", program);
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(status.Out)).object();
    EXPECT_EQ(object["fan_control"].toString(), "curve");
    EXPECT_EQ(object["fan_curve"].toString(), "20:90, 100:90");

    ::kill(first, SIGINT);
    EXPECT_EQ(ExitCodeOf(first), 0);
    EXPECT_EQ(FanOnBoard(), 60) << "the board's own control again";
    EXPECT_EQ(Note(board), "") << "no note left";
    EXPECT_EQ(settings.ReadInteger("Fan", "Enabled", 1), 0) << "nothing runs, nothing stored as running";
    EXPECT_EQ(settings.ReadString("Fan", "Curve", ""), "20:90, 100:90");
    const QJsonObject after =
        QJsonDocument::fromJson(QByteArray::fromStdString(Ctl("status --json", program).Out)).object();
    EXPECT_EQ(after["fan_control"].toString(), "automatic");
    EXPECT_TRUE(after["fan_curve"].isNull());
}

// The Monitor alone closes in order on a termination signal: the curve stops and the fan goes
// back to the board, as when its window is closed.
TEST(CtlTest, TheMonitorAloneGivesTheFanBackOnEveryTerminationSignal)
{
    SimBoard board;
    const auto program = ProgramCopy(board.Folder);
    {
        common::IniFile settings((program / "Gravik.ini").string());
        settings.WriteString("Fan", "Curve", "20:90, 100:90");
        settings.WriteInteger("Fan", "Enabled", 1);
    }
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        const pid_t monitor = Start({(program / "Gravik").string(), "--monitor"});
        ASSERT_TRUE(NoteNames(board, monitor)) << Note(board);
        for (int i = 0; i < 40000 && FanOnBoard() != 90; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        ASSERT_EQ(FanOnBoard(), 90) << "the curve runs";
        ::kill(monitor, signal);
        EXPECT_EQ(ExitCodeOf(monitor), 0);
        EXPECT_EQ(FanOnBoard(), 60) << "the board's own control again";
        EXPECT_EQ(Note(board), "") << "no note left";
    }
}

// Without HOME the state folder is the account's, never the shared /tmp/.local/state, where
// another user could plant a link for the note's temporary file or a note of a fan at 0 %.
TEST(CtlTest, WithoutHomeNothingIsReadOrWrittenInTheSharedTemporaryFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "plants another user's files, as root would meet them";
    SimBoard board;
    namespace fs = std::filesystem;
    const fs::path shared = "/tmp/.local/state/gravik";
    fs::create_directories(shared);
    const fs::path victim = board.Folder / "root-only";
    std::ofstream(victim) << "root's own\n";
    ::chmod(victim.c_str(), 0600);
    const pid_t gone = [] {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return child;
    }();
    struct Planted {
        fs::path Path;
        std::string Note;
    } planted[] = {
        {shared / "fan.ini", "0 " + std::to_string(gone) + "\n"},
        {shared / "fan-sim.ini", "card=sim\nowner=" + std::to_string(gone) + " 0\nprogram=x\ncurve=40:0\n"},
    };
    for (const Planted& p : planted) {
        std::ofstream(p.Path) << p.Note;
        ASSERT_EQ(::chown(p.Path.c_str(), UnprivilegedUid(), UnprivilegedGid()), 0);
    }
    for (const char* name : {"fan.ini.tmp", "fan-sim.ini.tmp"}) {
        fs::remove(shared / name);
        fs::create_symlink(victim, shared / name);
        ::lchown((shared / name).c_str(), UnprivilegedUid(), UnprivilegedGid());
    }
    auto names = [&] {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(shared))
            found.insert(entry.path().filename().string());
        return found;
    };
    const std::set<std::string> before = names();
    const std::string noHome = "env -u HOME -u XDG_STATE_HOME";
    for (const char* arguments : {"status", "--foreground fan 70", "--foreground fan auto"}) {
        const CtlRun run = Ctl(arguments, GVK_DIST_DIR, noHome);
        EXPECT_EQ(run.ExitCode, 0) << arguments << ": " << run.Err;
        EXPECT_GE(FanOnBoard(), 20) << arguments << ": never below the minimum";
    }
    EXPECT_EQ(FanOnBoard(), 60);
    EXPECT_EQ(ReadAll(victim), "root's own\n");
    for (const Planted& p : planted)
        EXPECT_EQ(ReadAll(p.Path), p.Note) << p.Path;
    EXPECT_EQ(names(), before) << "nothing new in " << shared;
    for (const Planted& p : planted)
        fs::remove(p.Path);
    for (const char* name : {"fan.ini.tmp", "fan-sim.ini.tmp"})
        fs::remove(shared / name);
}

// Names, modes, owners and contents of every entry below `folder`, one line each.
std::string TreeDigest(const std::filesystem::path& folder)
{
    std::string digest;
    FILE* pipe = ::popen(("cd '" + folder.string() + "' && find . -printf '%p %M %U %G %s %l\\n' | sort && " +
                          "find . -type f -exec sha256sum {} + | sort")
                             .c_str(),
                         "r");
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        digest.append(buffer, n);
    ::pclose(pipe);
    return digest;
}

// An installed program folder (here one that belongs to another user) is never written, root
// included: what root wrote there would become every user's default. Root gets a per-user file.
TEST(CtlTest, RootWritesNothingIntoAnInstalledProgramFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the writing commands are to run as root";
    SimBoard board;
    const auto program = ProgramCopy(board.Folder);
    ASSERT_EQ(std::system(("chown -R nobody '" + program.string() + "'").c_str()), 0);
    const std::string before = TreeDigest(program);
    const auto home = board.Folder / "root-home";
    std::filesystem::create_directories(home);
    std::ofstream(home / "curve.txt") << "40 30\n80 100\n";
    std::ofstream(home / "profile.voc") << "430\r\n375\r\n";
    const std::string environment = "env -u XDG_CONFIG_HOME HOME='" + home.string() + "' timeout --preserve-status -s INT 3";
    for (const std::string& arguments :
         {std::string("--foreground fan 40"), std::string("--foreground fan auto"),
          "profile apply " + (home / "profile.voc").string(), "--foreground fan curve " + (home / "curve.txt").string()}) {
        const CtlRun run = Ctl(arguments, program, environment);
        EXPECT_EQ(run.ExitCode, 0) << arguments << ": " << run.Err;
    }
    EXPECT_EQ(TreeDigest(program), before) << "the installed program folder changed";
    EXPECT_NE(ReadAll(home / ".config" / "gravik" / "Gravik.ini").find("Curve=40:30, 80:100"), std::string::npos);
}

TEST(CtlTest, BadArgumentsExitWithTwoAndOneLine)
{
    SimBoard board;
    const char* cases[] = {"",          "bogus",        "status --xml",        "fan",
                           "fan 101",   "fan -1",       "fan 4x",              "fan curve",
                           "log",       "log --csv",    "log --csv x --interval 5",
                           "watch --interval", "profile", "profile apply",     "profile remove x.voc"};
    for (const char* arguments : cases) {
        const CtlRun run = Ctl(arguments);
        EXPECT_EQ(run.ExitCode, 2) << arguments;
        EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << arguments << ": " << run.Err;
        EXPECT_EQ(run.Out, "") << arguments;
    }
    EXPECT_EQ(FanOnBoard(), 60) << "nothing reached the board";
    const CtlRun help = Ctl("--help");
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_NE(help.Out.find("Exit codes:"), std::string::npos);
}

TEST(CtlTest, ProfileApplyTestsAsTheClockUtilityDoes)
{
    SimBoard board;
    struct Case {
        const char* Bytes;
        int ExitCode;
        const char* Message;
        const char* Clocks;  // as nvgpio-sim shows them afterwards
    };
    const Case cases[] = {
        {"430\r\n375\r\n", 0, "TEST Pass and Set VGA Clock !", "core 430 MHz, memory 375 MHz"},
        {"450\r\n375\r\n", 4, "TEST Error !", "core 400 MHz, memory 350 MHz"},
        {"430\r\n", 3, "Open File Error !", "core 400 MHz, memory 350 MHz"},
        {"430\r\n375\r\n\r\n", 3, "Open File Error !", "core 400 MHz, memory 350 MHz"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(SimBoard::Sim("reset"), 0);
        std::ofstream(board.Folder / "p.voc", std::ios::binary) << c.Bytes;
        const CtlRun run = Ctl("profile apply " + (board.Folder / "p.voc").string());
        EXPECT_EQ(run.ExitCode, c.ExitCode) << c.Bytes;
        EXPECT_NE((run.Out + run.Err).find(c.Message), std::string::npos) << run.Out << run.Err;
        EXPECT_NE(SimBoard::Show().find(std::string("3D clocks: ") + c.Clocks), std::string::npos)
            << c.Bytes;
    }
    const CtlRun missing = Ctl("profile apply " + (board.Folder / "none.voc").string());
    EXPECT_EQ(missing.ExitCode, 3);
}

std::size_t LineCount(const std::filesystem::path& file)
{
    const std::string text = ReadAll(file);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Whole rows only: a header, then rows of as many fields, the file ending with a line break.
void ExpectWholeRows(const std::string& text)
{
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line + "\n", monitor::kCsvHeader);
    while (std::getline(lines, line)) {
        const std::string header = monitor::kCsvHeader;
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), std::count(header.begin(), header.end(), ','))
            << line;
        EXPECT_EQ(line.size(), std::string("2026-12-13T17:37:38.238Z,400,350,61,60,1.061,1.811,,700,78.7,180.0,0").size())
            << line;
    }
}

// power and offset are tried under the board's own test, then kept; a failed trial leaves the
// value before (exit 4), a value outside the board's range is refused (exit 1), both with a line.
TEST(CtlTest, PowerAndOffsetAreTriedThenKeptAndStatusShowsThem)
{
    SimBoard board("[Board]\nInternalTest=1\n");
    struct Case {
        std::string Arguments;
        int ExitCode;
        std::string Said;
        std::string Shown;  // a line of nvgpio-sim show afterwards
    };
    const Case cases[] = {
        {"power 150.5", 0, "power limit 150.5 W passed its trial and is kept", "limit 150.5 W (minimum 60 W"},
        {"offset -60", 0, "voltage offset -60 mV passed its trial and is kept", "Voltage offset: -60 mV"},
        {"offset -90", 4, "voltage offset -90 mV failed its trial; the value before is back", "Voltage offset: -60 mV"},
        {"power 250", 1, "outside the board's range (60 W to 200 W)", "limit 150.5 W (minimum 60 W"},
        {"power default", 0, "power limit 180 W passed its trial and is kept", "limit 180 W (minimum 60 W"},
        {"offset 0", 0, "voltage offset 0 mV passed its trial and is kept", "Voltage offset: 0 mV"},
    };
    for (const Case& c : cases) {
        const CtlRun run = Ctl(c.Arguments);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << c.Arguments << ": " << run.Err;
        EXPECT_NE((run.Out + run.Err).find(c.Said), std::string::npos) << c.Arguments << ": " << run.Out << run.Err;
        EXPECT_NE(SimBoard::Show().find(c.Shown), std::string::npos) << c.Arguments << ": " << SimBoard::Show();
    }
    EXPECT_EQ(Ctl("power abc").ExitCode, 2);
    EXPECT_EQ(Ctl("offset -5.5").ExitCode, 2);

    ASSERT_EQ(SimBoard::Sim("power-limit 70"), 0);
    const CtlRun status = Ctl("status");
    EXPECT_NE(status.Out.find("Power limit:  70 W (minimum 60 W, default 180 W, maximum 200 W)"), std::string::npos)
        << status.Out;
    EXPECT_NE(status.Out.find("Volt offset:  0 mV (-100 to 50 mV)"), std::string::npos) << status.Out;
    const CtlRun json = Ctl("status --json");
    EXPECT_NE(json.Out.find("\"power_limit_w\":70"), std::string::npos) << json.Out;
    EXPECT_NE(json.Out.find("\"offset_mv\":0"), std::string::npos) << json.Out;
    EXPECT_NE(json.Out.find("\"power_w\":"), std::string::npos) << json.Out;
}

// A curve or log file that is no small regular file is refused at once (a FIFO would wait for a
// writer, /dev/zero never ends), and what the error says of a file's bytes cannot steer the
// terminal.
TEST(CtlTest, CurveAndLogFilesMustBeSmallRegularFilesAndErrorsShowOnlyPrintableText)
{
    SimBoard board;
    const auto fifo = board.Folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string big;
    while (big.size() <= 64 * 1024)
        big += "# a comment that makes the file large\n";
    std::ofstream(board.Folder / "big.curve") << big << "40 30\n";
    std::ofstream(board.Folder / "escape.curve") << "40 30\n\x1b]0;owned\x07\x9b" "2J 50\n";
    const struct {
        std::string Arguments;
        const char* Said;
    } cases[] = {
        {"fan curve /dev/zero", "/dev/zero: it is not a regular file"},
        {"fan curve /dev/zero --foreground", "/dev/zero: it is not a regular file"},
        {"profile save quiet " + fifo.string(), "it is not a regular file"},
        {"fan curve " + fifo.string(), "it is not a regular file"},
        {"fan curve " + (board.Folder / "big.curve").string(), "it is larger than 65536 bytes"},
        {"fan curve " + (board.Folder / "escape.curve").string(), "\\x1B]0;owned\\x07\\x9B2J 50"},
        {"log --csv " + fifo.string(), "is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments);
        const CtlRun run = Ctl(c.Arguments);
        EXPECT_EQ(run.ExitCode, 3) << run.Err;
        EXPECT_NE(run.Err.find(c.Said), std::string::npos) << run.Err;
        for (char byte : run.Err)
            EXPECT_TRUE(byte == '\n' || (static_cast<unsigned char>(byte) >= 0x20 && byte != 0x7F))
                << "a control byte reached the terminal: " << run.Err;
    }
}

TEST(CtlTest, KilledLoggerLeavesOnlyWholeRows)
{
    SimBoard board;
    std::mt19937 random(std::random_device{}());
    const auto file = board.Folder / "log.csv";
    for (int kill = 0; kill < 5; ++kill) {
        const std::string program = std::string(GVK_DIST_DIR) + "/gravik-ctl";
        const std::string path = file.string();
        const char* argv[] = {program.c_str(), "log", "--csv", path.c_str(), "--interval", "100", nullptr};
        pid_t child = 0;
        ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        // Let it write a few rows (counted in the file, not on the clock), then kill it anywhere.
        const std::size_t rows = 2 + random() % 3;
        for (int i = 0; i < 20000 && LineCount(file) < rows + 1 + kill * 2; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 100000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ExpectWholeRows(ReadAll(file));
    }
}

TEST(CtlTest, LogEndsCleanlyOnSigtermWithEveryRowFlushed)
{
    SimBoard board;
    const auto file = board.Folder / "log.csv";
    const std::string program = std::string(GVK_DIST_DIR) + "/gravik-ctl";
    const std::string path = file.string();
    const char* argv[] = {program.c_str(), "log", "--csv", path.c_str(), "--interval", "100", nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    for (int i = 0; i < 20000 && ReadAll(file).find("\n2") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ExpectWholeRows(ReadAll(file));
}

}  // namespace
}  // namespace monitortest
