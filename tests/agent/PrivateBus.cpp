#include "PrivateBus.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusReply>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace agenttest {

namespace fs = std::filesystem;

namespace {

// The guard for things a loaded machine still does in seconds.
constexpr auto kLastGuard = std::chrono::seconds(60);

// The bus library wants an application object; a window test has its own.
void Application()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "agent_bus_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

pid_t Spawn(const std::vector<std::string>& argv, int out = -1, int err = -1)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    if (err >= 0)
        posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

Child::Child(const std::vector<std::string>& argv) : Pid(Spawn(argv)) {}

Child::~Child()
{
    if (Pid > 0)
        Stop(SIGKILL);
}

int Child::Stop(int signal)
{
    if (Pid <= 0)
        return -1;
    ::kill(Pid, signal);
    return Wait();
}

int Child::Wait()
{
    int status = 0;
    while (::waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
    }
    Pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Run RunProgram(const std::vector<std::string>& argv)
{
    char pattern[] = "/tmp/gvk-agent-run-XXXXXX";
    const int out = ::mkstemp(pattern);
    std::string errName = std::string(pattern) + ".err";
    const int err = ::open(errName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Run run;
    const pid_t pid = Spawn(argv, out, err);
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.ExitCode = pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::close(out);
    ::close(err);
    run.Out = ReadAll(pattern);
    run.Err = ReadAll(errName);
    ::unlink(pattern);
    ::unlink(errName.c_str());
    return run;
}

PrivateBus::PrivateBus()
{
    Application();
    char pattern[] = "/tmp/gvk-agent-bus-XXXXXX";
    Folder = ::mkdtemp(pattern);
    fs::create_directories(Folder / "services");
    fs::create_directories(Folder / "runtime");
    fs::permissions(Folder / "runtime", fs::perms::owner_all);
    ::setenv("XDG_CONFIG_HOME", (Folder / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (Folder / "state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (Folder / "runtime").c_str(), 1);
    ::setenv("NVGPIO_STATE", (Folder / "board.ini").c_str(), 1);
    ::setenv("NVGPIO_BACKEND", "sim", 1);
    ::unsetenv("NVGPIO_BOARD");
    Sim("reset");
    std::ofstream(Folder / "services" / "example.kelvorn.Gravik.Agent.service")
        << "[D-BUS Service]\nName=example.kelvorn.Gravik.Agent\nExec=" << GVK_DIST_DIR << "/gravik-agent\n";
    const fs::path socket = Folder / "bus";
    std::ofstream(Folder / "session.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << socket.string() << "</listen><servicedir>" << (Folder / "services").string()
        << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    Address = "unix:path=" + socket.string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", Address.c_str(), 1);
    Daemon = Child({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + (Folder / "session.conf").string()});
    Eventually([&] { return fs::exists(socket); });
    static int buses = 0;
    ConnectionName = QString("agent-test-%1").arg(++buses);
    QDBusConnection::connectToBus(QString::fromStdString(Address), ConnectionName);
}

PrivateBus::~PrivateBus()
{
    if (const pid_t agent = AgentPid(); agent > 0) {
        ::kill(agent, SIGTERM);
        Eventually([&] { return ::kill(agent, 0) != 0; });
    }
    QDBusConnection::disconnectFromBus(ConnectionName);
    Daemon.Stop(SIGTERM);
    std::error_code ec;
    fs::remove_all(Folder, ec);
}

QDBusConnection PrivateBus::Bus() const { return QDBusConnection(ConnectionName); }

QDBusMessage PrivateBus::Call(const QString& method, const QList<QVariant>& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall("example.kelvorn.Gravik.Agent", "/example/kelvorn/Gravik/Agent",
                                                       "example.kelvorn.Gravik.Agent", method);
    call.setArguments(arguments);
    return Bus().call(call, QDBus::Block, 60000);
}

QVariant PrivateBus::Property(const QString& name)
{
    QDBusMessage get = QDBusMessage::createMethodCall("example.kelvorn.Gravik.Agent", "/example/kelvorn/Gravik/Agent",
                                                      "org.freedesktop.DBus.Properties", "Get");
    get << QString("example.kelvorn.Gravik.Agent") << name;
    QDBusMessage reply = Bus().call(get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().front().value<QDBusVariant>().variant();
}

pid_t PrivateBus::AgentPid()
{
    QDBusReply<uint> pid = Bus().interface()->servicePid("example.kelvorn.Gravik.Agent");
    return pid.isValid() ? static_cast<pid_t>(pid.value()) : 0;
}

bool PrivateBus::Eventually(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + kLastGuard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string PrivateBus::Sim(const std::string& arguments)
{
    std::vector<std::string> argv{std::string(GVK_DIST_DIR) + "/nvgpio-sim"};
    std::istringstream words(arguments);
    for (std::string word; words >> word;)
        argv.push_back(word);
    return RunProgram(argv).Out;
}

std::string PrivateBus::Clocks3D()
{
    const std::string show = Sim("show");
    const auto at = show.find("3D clocks: ");
    return at == std::string::npos ? show : show.substr(at + 11, show.find('\n', at) - at - 11);
}

}  // namespace agenttest
