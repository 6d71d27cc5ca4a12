#include "Authorize.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace nvgpio::helper {

namespace {

#ifdef SO_PEERPIDFD
constexpr int kPeerPidfd = SO_PEERPIDFD;
#else
constexpr int kPeerPidfd = 77;  // the value of Linux 6.5 and later, for older headers
#endif

// Field 22 of /proc/<pid>/stat, after the command name in parentheses (which may hold blanks).
std::optional<std::string> StartTime(const std::string& procRoot, pid_t pid)
{
    const std::string path = procRoot + "/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    std::string stat(buffer, static_cast<std::size_t>(n));
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field)) return std::nullopt;
    if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return field;
}

// The peer's own credentials decide: a user the group lists but whose process runs without it
// (or a process that set its ids itself) is judged by what it runs with.
bool RunsWithGroup(const Peer& peer, const std::string& groupName)
{
    if (groupName.empty()) return false;
    std::vector<char> buffer(16384);
    group groupEntry{};
    group* found = nullptr;
    if (::getgrnam_r(groupName.c_str(), &groupEntry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    const gid_t wanted = found->gr_gid;
    return peer.Gid == wanted || std::find(peer.Groups.begin(), peer.Groups.end(), wanted) != peer.Groups.end();
}

// The start time read from /proc names the peer only if the pid still is the peer: with a pidfd
// the kernel says whether that process still lives (its pid then cannot have been reused).
std::optional<std::string> PeerStartTime(const Peer& peer, const std::string& procRoot)
{
    auto start = StartTime(procRoot, peer.Pid);
    if (peer.Pidfd >= 0 && ::syscall(SYS_pidfd_send_signal, peer.Pidfd, 0, nullptr, 0) != 0) return std::nullopt;
    return start;
}

// pkcheck with a fixed argument list and an empty environment; its exit code 0 is a yes.
bool PolkitAllows(const Peer& peer, const AuthorizePolicy& policy)
{
    auto start = PeerStartTime(peer, policy.ProcRoot);
    if (!start) return false;
    const std::string process = std::to_string(peer.Pid) + "," + *start + "," + std::to_string(peer.Uid);
    std::vector<std::string> arguments{policy.Pkcheck, "--action-id", policy.ActionId, "--process", process,
                                       "--allow-user-interaction"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    char* noEnvironment[] = {nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Its standard input and output are not the client's connection, nor is any other descriptor
    // of the helper its own.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t child = -1;
    const int error = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), noEnvironment);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::optional<Peer> PeerOf(int socket)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials ||
        credentials.pid <= 0)
        return std::nullopt;
    Peer peer{credentials.pid, credentials.uid, credentials.gid, {}, -1};
    std::vector<gid_t> groups(64);
    for (;;) {
        socklen_t bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(socket, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) == 0) {
            groups.resize(bytes / sizeof(gid_t));
            peer.Groups = groups;
            break;
        }
        if (errno != ERANGE || bytes <= groups.size() * sizeof(gid_t)) break;  // none: its own group only
        groups.resize(bytes / sizeof(gid_t));
    }
    // Kernels before 6.5 have no SO_PEERPIDFD: the pid and its start time stand alone then.
    int pidfd = -1;
    socklen_t pidfdSize = sizeof pidfd;
    if (::getsockopt(socket, SOL_SOCKET, kPeerPidfd, &pidfd, &pidfdSize) == 0 && pidfd >= 0) peer.Pidfd = pidfd;
    return peer;
}

bool Authorized(const Peer& peer, const AuthorizePolicy& policy)
{
    if (peer.Uid == 0) return true;
    if (RunsWithGroup(peer, policy.AllowedGroup)) return true;
    return PolkitAllows(peer, policy);
}

}  // namespace nvgpio::helper
