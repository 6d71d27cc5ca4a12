// Writers killed with SIGKILL at random points of a settings write: the file is never torn, no
// acknowledged write is lost and at most one stray temporary file is ever left. GVK_KILLS sets
// the number of kills (50 here; scripts/kill-torture.sh runs 1,000).
#include "common/settings/IniFile.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

int Kills()
{
    const char* text = std::getenv("GVK_KILLS");
    const int kills = text != nullptr ? std::atoi(text) : 0;
    return kills > 0 ? kills : 50;
}

// A writer whose acknowledgements come through a pipe.
struct Writer {
    pid_t Pid = -1;
    FILE* Acks = nullptr;
};

Writer StartWriter(const fs::path& folder, int value)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> arguments{SETTINGS_WRITER, "ack", folder.string(), std::to_string(value), "100000"};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    Writer writer;
    if (::posix_spawn(&writer.Pid, SETTINGS_WRITER, &actions, nullptr, argv.data(), environ) != 0)
        writer.Pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    writer.Acks = ::fdopen(fds[0], "r");
    return writer;
}

bool IsWhole(const std::string& content)
{
    static const std::regex shape("; torture\n\\[Shared\\]\nSeed=1\n(W[0-9]+=[0-9]+\n)*");
    return std::regex_match(content, shape);
}

TEST(KillTorture, KilledSettingsWritersTearNothingLoseNothingAndLeaveAtMostOneFile)
{
    TempFolder folder;
    folder.WriteFile("Gravik.ini", "; torture\n[Shared]\nSeed=1\n");
    common::IniFile ini(".\\Gravik.ini", {.BaseFolder = folder.Path(), .DecimalSeparator = "."});
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pause(0, 4000);  // µs after the first acknowledgement
    const int kills = Kills();
    int torn = 0, lost = 0, acknowledged = 0;
    std::size_t mostLeftovers = 0;
    for (int round = 1; round <= kills; ++round) {
        Writer writer = StartWriter(folder.Path(), round);
        ASSERT_GT(writer.Pid, 0);
        ASSERT_NE(writer.Acks, nullptr);
        std::set<int> acks;
        int ack = -1;
        if (std::fscanf(writer.Acks, "%d", &ack) == 1)
            acks.insert(ack);
        // Where the kill lands is what is random here; nothing is timed.
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        ::kill(writer.Pid, SIGKILL);
        int status = 0;
        ::waitpid(writer.Pid, &status, 0);
        while (std::fscanf(writer.Acks, "%d", &ack) == 1)
            acks.insert(ack);
        std::fclose(writer.Acks);

        torn += !IsWhole(folder.ReadFile("Gravik.ini"));
        for (int i : acks)
            lost += ini.ReadInteger("Shared", "W" + std::to_string(i), -1) != round;
        acknowledged += static_cast<int>(acks.size());
        std::size_t leftovers = 0;
        for (const auto& entry : fs::directory_iterator(folder.Path()))
            leftovers += entry.path().filename() != "Gravik.ini" && entry.path().filename() != "Gravik.ini.lock";
        mostLeftovers = std::max(mostLeftovers, leftovers);
    }
    std::printf("settings kill torture: %d kills, %d acknowledged writes, %d torn files, %d lost "
                "acknowledged writes, at most %zu leftover files\n",
                kills, acknowledged, torn, lost, mostLeftovers);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(lost, 0);
    EXPECT_LE(mostLeftovers, 1u);
}

}  // namespace
