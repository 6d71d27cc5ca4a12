#include "Processes.h"

#include <httplib.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace exporter_tests {

namespace {

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t Spawn(std::vector<std::string> arguments, const std::vector<std::string>& environment, int in, int out, int err)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables(environment);
    for (char** v = environ; *v != nullptr; ++v) variables.emplace_back(*v);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t pid = -1;
    const int result = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : -1;
}

int ExitOf(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace

Finished RunProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
             const std::filesystem::path& input)
{
    char outName[] = "/tmp/gvk-run-out-XXXXXX", errName[] = "/tmp/gvk-run-err-XXXXXX";
    const int out = ::mkstemp(outName), err = ::mkstemp(errName);
    const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    Finished finished;
    const pid_t pid = Spawn(arguments, environment, in, out, err);
    finished.ExitCode = pid < 0 ? -1000 : ExitOf(pid);
    for (int fd : {in, out, err}) ::close(fd);
    finished.Out = ReadFile(outName);
    finished.Err = ReadFile(errName);
    if (pid < 0) finished.Err = "cannot start " + arguments.front();
    ::unlink(outName);
    ::unlink(errName);
    return finished;
}

Started::Started(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                 std::filesystem::path errorFile)
    : errorFile_(std::move(errorFile))
{
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int err = ::open(errorFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = Spawn(arguments, environment, in, err, err);
    ::close(in);
    ::close(err);
}

Started::~Started() { Stop(); }

int Started::Stop()
{
    if (pid_ < 0) return -1000;
    ::kill(pid_, SIGTERM);
    const int code = ExitOf(pid_);
    pid_ = -1;
    return code;
}

std::string Started::Errors() const { return ReadFile(errorFile_); }

std::string Started::AwaitLine(const std::string& text) const
{
    // A last guard only: the line normally comes within a second.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < giveUp) {
        std::istringstream lines(Errors());
        for (std::string line; std::getline(lines, line);)
            if (line.find(text) != std::string::npos) return line;
        if (pid_ < 0 || ::waitpid(pid_, nullptr, WNOHANG) != 0) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

std::string HttpGet(int port, const std::string& path, std::string* error)
{
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    auto answer = client.Get(path.c_str());
    if (!answer) {
        if (error) *error = "no answer: " + httplib::to_string(answer.error());
        return {};
    }
    if (answer->status != 200) {
        if (error) *error = "HTTP " + std::to_string(answer->status) + ": " + answer->body;
        return {};
    }
    return answer->body;
}

}  // namespace exporter_tests
