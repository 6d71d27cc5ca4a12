// Work done as an ordinary user, for the rules that differ for the superuser: in a child process
// as "nobody" when the tests run as root, as the test's own user otherwise.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>

// The user the work runs as.
uid_t UnprivilegedUid();
gid_t UnprivilegedGid();

// Hands `path` (and everything below it) to that user.
void GiveToUnprivileged(const std::filesystem::path& path);

// Runs `work` in a forked child as that user; its return value is the exit code (-1 when the
// child did not end normally).
int RunUnprivileged(const std::function<int()>& work);

// The same in two steps, for children that must run side by side. Start them all from one
// thread: a fork while another thread of the test forks can leave the sanitizers' internal locks
// held in the child, which then hangs.
pid_t StartUnprivileged(const std::function<int()>& work);  // -1: no child
int WaitUnprivileged(pid_t child);
