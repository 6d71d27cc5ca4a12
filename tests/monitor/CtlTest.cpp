// gravik-ctl as scripts run it: a child process of the program folder on the simulated board.
#include "SimBoard.h"

#include "common/monitor/CsvLog.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace monitortest {
namespace {

struct CtlRun {
    int ExitCode = -1;
    std::string Out, Err;
};

CtlRun Ctl(const std::string& arguments)
{
    const std::string folder = std::getenv("NVGPIO_STATE");
    const std::string errFile = folder + ".err";
    CtlRun run;
    const std::string command =
        std::string(GVK_DIST_DIR) + "/gravik-ctl " + arguments + " 2>" + errFile;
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

int FanOnBoard()
{
    const std::string show = SimBoard::Show();
    const auto at = show.find("Fan: ");
    return at == std::string::npos ? -1 : std::atoi(show.c_str() + at + 5);
}

TEST(CtlTest, FanPercentReachesTheBoardAndAutoGivesItBack)
{
    SimBoard board;
    CtlRun run = Ctl("fan 40");
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(FanOnBoard(), 40);
    run = Ctl("fan 75");
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    run = Ctl("fan auto");
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(FanOnBoard(), 60) << "the speed from before the first change";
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

// Whole rows only: a header, then rows of eight fields, the file ending with a line break.
void ExpectWholeRows(const std::string& text)
{
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line + "\n", monitor::kCsvHeader);
    while (std::getline(lines, line)) {
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 7) << line;
        EXPECT_EQ(line.size(), std::string("2026-12-13T17:37:38.238Z,400,350,61,60,1.061,1.811,").size())
            << line;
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
