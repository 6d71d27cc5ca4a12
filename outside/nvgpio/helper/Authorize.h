// Who is at the other end of the connection, and whether they may change the card.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace nvgpio::helper {

struct Peer {
    pid_t Pid = 0;
    uid_t Uid = 0;
    gid_t Gid = 0;
    std::vector<gid_t> Groups;  // the peer process's supplementary groups
    int Pidfd = -1;             // the peer process itself, where the kernel gives it
};

// The kernel's word on the connection's peer: its credentials as they were when it connected
// (SO_PEERCRED, SO_PEERGROUPS) and, on kernels that have it, a pidfd of it (SO_PEERPIDFD).
std::optional<Peer> PeerOf(int socket);

struct AuthorizePolicy {
    std::string Pkcheck = "/usr/bin/pkcheck";
    std::string ActionId = "example.kelvorn.gravik.overclock";
    std::string AllowedGroup;  // members may write without polkit (a documented option)
    std::string ProcRoot = "/proc";
};

// Root is allowed; a process running with the allowed group (its own group or one of its
// supplementary groups, not what the user database says the user could have) is; anyone else
// only when polkit says so for the peer process, named by pid, start time and uid so a reused
// pid cannot pass for it.
bool Authorized(const Peer& peer, const AuthorizePolicy& policy);

}  // namespace nvgpio::helper
