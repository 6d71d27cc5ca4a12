#include "platform/os/SpawnProcesses.h"

#include "TempFolder.h"
#include "doubles/RecordingProcesses.h"

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using testing_support::CurrentDirectoryGuard;
using testing_support::TempFolder;

namespace {

// Waiting on a real process: polled with a generous bound, never asserted as a duration.
template <class Condition>
bool Eventually(Condition condition)
{
    for (int i = 0; i < 2000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Field `index` (1-based, as in proc(5)) of a /proc/<pid>/stat line.
std::string StatField(const std::string& stat, int index)
{
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= index; ++i)
        fields >> field;
    return field;
}

// A program that reports its pid, folder and session, then stays until told to go.
const char* const Reporter =
    "#!/bin/sh\n"
    "pwd > folder.txt\n"
    "cat /proc/$$/stat > stat.txt\n"
    "echo $$ > pid.txt\n"
    "while [ ! -e go.txt ]; do sleep 0.01; done\n";

TEST(SpawnProcesses, StartsTheProgramDetachedAndLeavesNoZombie)
{
    TempFolder folder;
    fs::path program = folder.Write("Reporter", Reporter);
    fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
    CurrentDirectoryGuard cwd(folder.path());

    platform::SpawnProcesses processes;
    ASSERT_TRUE(processes.StartProgram(".\\REPORTER.exe"));
    ASSERT_TRUE(Eventually([&] { return ReadFile(folder.path() / "pid.txt").ends_with("\n"); }));
    pid_t pid = std::stoi(ReadFile(folder.path() / "pid.txt"));

    std::string stat = ReadFile(folder.path() / "stat.txt");
    EXPECT_EQ(StatField(stat, 4), std::to_string(getpid()));  // our child
    EXPECT_EQ(StatField(stat, 6), std::to_string(pid));       // leader of its own session
    EXPECT_EQ(ReadFile(folder.path() / "folder.txt"), folder.path().string() + "\n");

    folder.Write("go.txt");
    // A zombie keeps its /proc entry until reaped.
    fs::path entry = "/proc/" + std::to_string(pid);
    EXPECT_TRUE(Eventually([&] { return !fs::exists(entry); })) << ReadFile(entry / "stat");
}

TEST(SpawnProcesses, ReportsProgramsThatCannotStart)
{
    TempFolder folder;
    folder.Write("NotExecutable", "#!/bin/sh\n");
    fs::create_directory(folder.path() / "Folder");
    CurrentDirectoryGuard cwd(folder.path());
    platform::SpawnProcesses processes;
    EXPECT_FALSE(processes.StartProgram(".\\Missing.exe"));
    EXPECT_FALSE(processes.StartProgram(".\\Folder.exe"));
    EXPECT_FALSE(processes.StartProgram(".\\NotExecutable.exe"));
}

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> Urls;
    Q_INVOKABLE void Catch(const QUrl& url) { Urls << url; }
};

TEST(SpawnProcesses, OpensUrlsThroughTheDesktopHandler)
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("http", &catcher, "Catch");
    platform::SpawnProcesses processes;
    EXPECT_TRUE(processes.OpenUrl("http://www.example.invalid/vga/index.php"));
    EXPECT_FALSE(processes.OpenUrl("not a url at all"));
    EXPECT_FALSE(processes.OpenUrl("http://bad host/"));
    QDesktopServices::unsetUrlHandler("http");
    ASSERT_EQ(catcher.Urls.size(), 1);
    EXPECT_EQ(catcher.Urls.front().toString().toStdString(), "http://www.example.invalid/vga/index.php");
}

TEST(RecordingProcesses, KeepsCallsAndAnswersFromTheScript)
{
    doubles::RecordingProcesses processes;
    EXPECT_TRUE(processes.StartProgram(".\\Fur.exe"));
    processes.SetStartResult(false);
    EXPECT_FALSE(processes.StartProgram(".\\pointsprites.exe"));
    EXPECT_TRUE(processes.OpenUrl("http://x/vga/index.php"));
    EXPECT_EQ(processes.StartedPrograms(),
              (std::vector<std::string>{".\\Fur.exe", ".\\pointsprites.exe"}));
    EXPECT_EQ(processes.OpenedUrls(), std::vector<std::string>{"http://x/vga/index.php"});
}

}  // namespace

#include "ProcessesTest.moc"
