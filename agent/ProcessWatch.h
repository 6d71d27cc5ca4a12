// The user's own processes, read from /proc at each scan. A process is read when it is first seen
// and on the next few scans (a new process often replaces its program right after it starts);
// after that only its presence is checked, so a scan of a busy machine costs one directory read
// and one status call per new entry.
#pragma once

#include "Rules.h"

#include <filesystem>
#include <sys/types.h>
#include <unordered_map>

namespace agent {

class ProcessWatch {
public:
    ProcessWatch(std::filesystem::path procRoot, uid_t user) : Root(std::move(procRoot)), User(user) {}

    // `commandLines`: also read each new process's command line (a rule needs it).
    void Scan(bool commandLines);
    // A rule set that needs command lines after a scan without them: read them on the next scan.
    void Forget()
    {
        Entries.clear();
        Changed_ = true;
    }

    struct Entry {
        ProcessIdentity Identity;
        int Reads = 0;
        bool Present = false;
    };
    const std::unordered_map<pid_t, Entry>& Processes() const { return Entries; }
    // Whether the last scan found a process started, ended or read again: only then can a rule's
    // answer differ from the scan before.
    bool Changed() const { return Changed_; }

    // The first rule (in order) that one of the processes matches; GameMode rules are left to
    // the caller.
    const Rule* FirstMatch(const std::vector<Rule>& rules) const;
    // Whether a clock utility of this name runs on the session bus `busKey` (BusAddressKey);
    // `unlessArgument` excludes a process started with that argument ("Gravik --monitor" owns no
    // clocks).
    bool Runs(const std::string& executable, const std::string& busKey, const std::string& unlessArgument = {}) const;

private:
    void Read(int procFolder, const char* pidName, Entry& entry, bool commandLine) const;

    std::filesystem::path Root;
    uid_t User;
    std::unordered_map<pid_t, Entry> Entries;
    bool Changed_ = true;
};

}  // namespace agent
