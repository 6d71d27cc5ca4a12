// Who is at the other end of the connection, and whether they may change the card.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace nvgpio::helper {

struct Peer {
    pid_t Pid = 0;
    uid_t Uid = 0;
    gid_t Gid = 0;
};

// The kernel's word on the connection's peer (SO_PEERCRED).
std::optional<Peer> PeerOf(int socket);

struct AuthorizePolicy {
    std::string Pkcheck = "/usr/bin/pkcheck";
    std::string ActionId = "example.kelvorn.gravik.overclock";
    std::string AllowedGroup;  // members may write without polkit (a documented option)
    std::string ProcRoot = "/proc";
};

// Root is allowed; a member of the allowed group is; anyone else only when polkit says so for
// the peer process, named by pid, start time and uid so a reused pid cannot pass for it.
bool Authorized(const Peer& peer, const AuthorizePolicy& policy);

}  // namespace nvgpio::helper
