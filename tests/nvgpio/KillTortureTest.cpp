// Programs killed with SIGKILL at random points of a board call: the state file stays usable, no
// acknowledged change is lost and at most one stray temporary file is left. GVK_KILLS sets the
// number of kills (50 here; scripts/kill-torture.sh runs 1,000).
#include "BoardFixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace nvgpiotest {
namespace {

int Kills()
{
    const char* text = std::getenv("GVK_KILLS");
    const int kills = text != nullptr ? std::atoi(text) : 0;
    return kills > 0 ? kills : 50;
}

class KillTortureTest : public BoardTest {
protected:
    // nvgpio_client count-ack, its acknowledgements coming through a pipe.
    pid_t Start(uint32_t first, FILE*& acks)
    {
        int fds[2];
        if (::pipe(fds) != 0) return -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> arguments{ClientPath(), std::string(GVK_DIST_DIR) + "/nvgpio.so", "count-ack",
                                           std::to_string(first), "100000"};
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        acks = ::fdopen(fds[0], "r");
        return pid;
    }
};

TEST_F(KillTortureTest, KilledBoardCallsLeaveAUsableStateAndLoseNothing)
{
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pause(0, 10000);  // µs after the first acknowledgement
    const int kills = Kills();
    int unusable = 0, lost = 0, acknowledged = 0;
    std::size_t mostLeftovers = 0;
    for (int round = 1; round <= kills; ++round) {
        const uint32_t first = static_cast<uint32_t>(round) * 100000u;
        FILE* acks = nullptr;
        pid_t pid = Start(first, acks);
        ASSERT_GT(pid, 0);
        ASSERT_NE(acks, nullptr);
        unsigned last = 0;
        int count = 0;
        if (std::fscanf(acks, "%u", &last) == 1) count = 1;
        // Where the kill lands is what is random here; nothing is timed.
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        for (unsigned ack = 0; std::fscanf(acks, "%u", &ack) == 1; ++count) last = ack;
        std::fclose(acks);
        acknowledged += count;

        uint32_t handle = 0, lines = 0;
        if (Lib.GPIOAccess32(&handle, 1, &lines, 0) != 0) {
            ++unusable;
        } else if (count > 0 && lines != last && lines != last + 1) {
            ++lost;  // the call after the last acknowledged one may have completed unacknowledged
        }
        std::size_t leftovers = 0;
        for (const auto& entry : std::filesystem::directory_iterator(Path("state")))
            leftovers += entry.path().filename() != "state.ini" && entry.path().filename() != "state.ini.lock";
        mostLeftovers = std::max(mostLeftovers, leftovers);
    }
    std::printf("board kill torture: %d kills, %d acknowledged calls, %d unusable states, %d lost "
                "acknowledged calls, at most %zu leftover files\n",
                kills, acknowledged, unusable, lost, mostLeftovers);
    EXPECT_EQ(unusable, 0);
    EXPECT_EQ(lost, 0);
    EXPECT_LE(mostLeftovers, 1u);
}

}  // namespace
}  // namespace nvgpiotest
