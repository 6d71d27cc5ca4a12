// Another program of the suite in the middle of an I2C transaction, or stopped there (Ctrl-Z on a
// logger): a child process (flock(1), which takes the same flock(2) lock) that holds the bus lock
// until it is let go or the holder goes. Spawned, not forked, so the sanitizers' locks stay out of it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

extern char** environ;

namespace doubles {

class BusHolder {
public:
    explicit BusHolder(const std::filesystem::path& lockFile)
    {
        int ready[2], release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, release[0], 0);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 1);
        std::string path = lockFile.string();
        char flock[] = "flock", exclusive[] = "-x", shell[] = "sh", command[] = "-c",
             script[] = "echo held; while read ignored; do :; done";
        char* arguments[] = {flock, exclusive, path.data(), shell, command, script, nullptr};
        if (posix_spawnp(&Child, "flock", &actions, nullptr, arguments, environ) != 0)
            Child = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        ::close(release[0]);
        Release = release[1];
        char said[5] = {};
        Holding = Child > 0 && ::read(ready[0], said, 4) == 4 && std::string(said) == "held";
        ::close(ready[0]);
    }
    ~BusHolder() { Let(); }
    BusHolder(const BusHolder&) = delete;
    BusHolder& operator=(const BusHolder&) = delete;

    // The child holds the lock.
    bool Holding = false;

    // Stops the holder as Ctrl-Z does: it keeps the lock.
    void Stop()
    {
        if (Child > 0)
            ::kill(Child, SIGSTOP);
    }

    // Gives the lock back: the child ends.
    void Let()
    {
        if (Child > 0)
            ::kill(Child, SIGCONT);
        if (Release >= 0)
            ::close(Release);
        Release = -1;
        if (Child > 0)
            ::waitpid(Child, nullptr, 0);
        Child = -1;
        Holding = false;
    }

private:
    pid_t Child = -1;
    int Release = -1;
};

}  // namespace doubles
