// A session bus of the test's own (dbus-daemon --session with the agent's activation file), a
// scratch home for the agent and the simulated board, and child processes that are always reaped.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariant>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>
#include <sys/types.h>

namespace agenttest {

// A child process, killed and reaped when it goes out of scope.
class Child {
public:
    Child() = default;
    explicit Child(const std::vector<std::string>& argv);
    Child(Child&& other) noexcept : Pid(other.Pid) { other.Pid = -1; }
    Child& operator=(Child&& other) noexcept
    {
        std::swap(Pid, other.Pid);
        return *this;
    }
    ~Child();
    pid_t Id() const { return Pid; }
    // Sends the signal and reaps the child; its wait status.
    int Stop(int signal);
    // Waits for the child to end by itself; its exit code (or 128 + the signal).
    int Wait();

private:
    pid_t Pid = -1;
};

struct Run {
    int ExitCode = -1;
    std::string Out, Err;
};
// Runs a program to its end with the test's environment.
Run RunProgram(const std::vector<std::string>& argv);

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();

    QDBusConnection Bus() const;
    std::filesystem::path Folder;
    std::string Address;

    // A call to the agent (which the bus starts when it does not run); the reply or the error.
    QDBusMessage Call(const QString& method, const QList<QVariant>& arguments = {});
    QVariant Property(const QString& name);
    // The agent's process, 0 when none runs.
    pid_t AgentPid();
    // Polls until `done` holds; fails with `what` if it never does (a last guard, not a timing).
    static bool Eventually(const std::function<bool()>& done);
    static std::string Sim(const std::string& arguments);
    static std::string Clocks3D();

private:
    Child Daemon;
    QString ConnectionName;
};

}  // namespace agenttest
