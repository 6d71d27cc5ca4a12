// nvgpio_helper_bench [rounds]: median and 99th percentile, in microseconds, of
//   set       one "SET … KEEP" (two pairs in turn: every one writes the table) on an open connection
//   ping      one refused command on an open connection (socket and protocol only: the baseline)
//   connect   connect, helper started, greeting (what the first write of a program costs)
//   bare      connect and close to a listening socket (the baseline for connect)
// The helper is the tests' build on a card tree behind the kernel-like fake.
#include "CardTrees.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path Folder;
fs::path RunFolder;
int Listener = -1;

fs::path SocketPath() { return Folder / "helper.sock"; }

int Connect()
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", SocketPath().c_str());
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
}

pid_t Activate()
{
    const int connection = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::vector<std::string> arguments{FAKE_KERNEL_HELPER,   "--sysfs-root", (Folder / "sys").string(),
                                       "--run-folder",       RunFolder.string(), "--state-folder",
                                       (Folder / "state").string(), "--boot-id-file", (Folder / "boot_id").string(),
                                       "--pkcheck",          "/bin/true"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, connection, 0);
    pid_t pid = -1;
    ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(connection);
    return pid;
}

std::string Ask(int fd, const std::string& line)
{
    const std::string text = line + "\n";
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string answer;
    char c;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n') answer += c;
    return answer;
}

void Report(const char* name, std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    std::printf("%-8s median %9.1f us   p99 %9.1f us   (%zu rounds)\n", name, us[us.size() / 2],
                us[std::min(us.size() - 1, us.size() * 99 / 100)], us.size());
}

template <class Work>
std::vector<double> Time(int rounds, Work work)
{
    std::vector<double> us;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        work(i);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return us;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 500;
    // On tmpfs where there is one, as sysfs and /run are: a disk would time its own flushes.
    char pattern[] = "/dev/shm/nvgpio-helper-bench-XXXXXX";
    char fallback[] = "/tmp/nvgpio-helper-bench-XXXXXX";
    Folder = ::mkdtemp(fs::is_directory("/dev/shm") ? pattern : fallback);
    RunFolder = Folder / "run";
    helper_tests::AddCard(Folder / "sys", "0000:03:00.0", helper_tests::CardNamed("rdna2"));
    helper_tests::WriteText(Folder / "boot_id", "bench\n");
    Listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", SocketPath().c_str());
    ::bind(Listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(Listener, 64);

    const int fd = Connect();
    const pid_t helper = Activate();
    if (Ask(fd, "NVGPIO 1 0000:03:00.0") != "OK NVGPIO 1 amdgpu") return 1;
    Report("set", Time(rounds, [&](int i) {
               if (Ask(fd, i % 2 ? "SET 2600 1050 KEEP" : "SET 2550 1040 KEEP") != "OK") std::exit(1);
           }));
    Report("ping", Time(rounds, [&](int) { Ask(fd, "PING"); }));
    ::close(fd);
    ::waitpid(helper, nullptr, 0);

    const int connections = std::max(rounds / 10, 20);
    Report("connect", Time(connections, [&](int) {
               const int c = Connect();
               const pid_t h = Activate();
               if (Ask(c, "NVGPIO 1 0000:03:00.0") != "OK NVGPIO 1 amdgpu") std::exit(1);
               ::close(c);
               ::waitpid(h, nullptr, 0);
           }));
    Report("bare", Time(connections, [&](int) {
               const int c = Connect();
               ::close(::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC));
               ::close(c);
           }));
    fs::remove_all(Folder);
    return 0;
}
