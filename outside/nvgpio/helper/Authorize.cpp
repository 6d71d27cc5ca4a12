#include "Authorize.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace nvgpio::helper {

namespace {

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

bool InGroup(uid_t uid, const std::string& groupName)
{
    if (groupName.empty()) return false;
    std::vector<char> buffer(16384);
    group groupEntry{};
    group* found = nullptr;
    if (::getgrnam_r(groupName.c_str(), &groupEntry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    const gid_t wanted = found->gr_gid;
    passwd user{};
    passwd* userFound = nullptr;
    std::vector<char> userBuffer(16384);
    if (::getpwuid_r(uid, &user, userBuffer.data(), userBuffer.size(), &userFound) != 0 || !userFound) return false;
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(user.pw_name, user.pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(user.pw_name, user.pw_gid, groups.data(), &count) < 0) return false;
    }
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<std::size_t>(i)] == wanted) return true;
    return false;
}

// pkcheck with a fixed argument list and an empty environment; its exit code 0 is a yes.
bool PolkitAllows(const Peer& peer, const AuthorizePolicy& policy)
{
    auto start = StartTime(policy.ProcRoot, peer.Pid);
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
    // Its standard input and output are not the client's connection.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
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
    return Peer{credentials.pid, credentials.uid, credentials.gid};
}

bool Authorized(const Peer& peer, const AuthorizePolicy& policy)
{
    if (peer.Uid == 0) return true;
    if (InGroup(peer.Uid, policy.AllowedGroup)) return true;
    return PolkitAllows(peer, policy);
}

}  // namespace nvgpio::helper
