// A child program that prints a number for every piece of work it has finished, killed with
// SIGKILL at a random point of its work: the kill tests' common part.
#pragma once

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace doubles {

// GVK_KILLS, else the suite's 50.
inline int KillsToRun()
{
    const char* text = std::getenv("GVK_KILLS");
    const int kills = text != nullptr ? std::atoi(text) : 0;
    return kills > 0 ? kills : 50;
}

// Starts `arguments` (the program first), waits for its first acknowledgement, lets it work on
// for a random 0 … `longestPauseUs` µs and kills it. The acknowledged numbers, in order; empty
// when the program could not be started.
inline std::vector<unsigned long> RunAndKill(std::vector<std::string> arguments, int longestPauseUs)
{
    static std::mt19937 random(std::random_device{}());
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const bool started = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    FILE* acks = ::fdopen(fds[0], "r");
    std::vector<unsigned long> acknowledged;
    unsigned long ack = 0;
    if (started && acks != nullptr && std::fscanf(acks, "%lu", &ack) == 1)
        acknowledged.push_back(ack);
    if (started) {
        // Where the kill lands is what is random here; nothing is timed.
        std::this_thread::sleep_for(std::chrono::microseconds(
            std::uniform_int_distribution<int>(0, longestPauseUs)(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    while (acks != nullptr && std::fscanf(acks, "%lu", &ack) == 1)
        acknowledged.push_back(ack);
    if (acks != nullptr)
        std::fclose(acks);
    else
        ::close(fds[0]);
    return acknowledged;
}

// Files in `folder` other than the `kept` ones: what killed writers left behind.
inline std::size_t StrayFiles(const std::filesystem::path& folder, std::initializer_list<const char*> kept)
{
    std::size_t stray = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        stray += std::none_of(kept.begin(), kept.end(), [&](const char* keep) { return name == keep; });
    }
    return stray;
}

}  // namespace doubles
