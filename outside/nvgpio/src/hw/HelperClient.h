// The library's side of nvgpio-helper, the root helper that writes a card's clocks and fan: one
// connection per process, opened at the first write and kept while anything the helper would
// put back at its close is in force (a trial, a fixed fan speed).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nvgpio::hw {

// NVGPIO_HELPER_SOCKET, else the socket systemd listens on.
std::string HelperSocketPath();
// Something listens on that socket: the helper is installed and enabled.
bool HelperInstalled();
// For nvgpio-info: "yes, through nvgpio-helper (...)" or what to install.
std::string HelperWriteAdvice();

struct HelperReply {
    bool Ok = false;
    std::string Code;  // the helper's error word ("RANGE", "AUTH", ...); "UNREACHABLE" without a helper
    std::string Text;
};

// The library status for a refusal of the helper, by its code: 2 for a value the card does not
// take, 3 for what the card does not offer, 4 for an end of a trial without one, 6 for a card
// the helper does not find, 1 only for a pair known to have hung the card, 5 for everything else
// (no helper, no permission, another program at the control, the card resetting or unreadable).
int32_t StatusOfRefusal(const std::string& code);
// The status of an answer; a refusal is also said once on standard error with its reason.
int32_t StatusOf(const HelperReply& reply);

class HelperClient {
public:
    explicit HelperClient(std::string slot);
    ~HelperClient();
    HelperClient(const HelperClient&) = delete;
    HelperClient& operator=(const HelperClient&) = delete;

    // MHz; a trial is put back by the helper unless confirmed within trialMs.
    HelperReply Set(uint32_t coreMhz, uint32_t memoryMhz, std::optional<uint32_t> trialMs);
    // A change of one control ("SET 2100 1000", "POWER 180000", "OFFSET -50"), kept or on trial.
    HelperReply Change(const std::string& change, std::optional<uint32_t> trialMs);
    HelperReply Confirm();
    HelperReply Revert();
    // Nothing: automatic fan control.
    HelperReply Fan(std::optional<uint32_t> percent);
    // The 3D clock calls of a card written through the helper, with the library's flags and
    // statuses: 3 applies, 0 starts a trial the helper ends on its own if nothing follows, 1 puts
    // back the pair in force before the trial and answers 1 when the trial had to be ended.
    int32_t SetClocks3D(uint32_t coreHz, uint32_t memoryHz, int32_t flag, bool fanFixed);
    // The same flags and statuses for any change the helper takes ("POWER 180000").
    int32_t SetByFlag(const std::string& change, int32_t flag, bool fanFixed);
    // True once the helper said the running trial passed its deadline (and was put back).
    bool TrialExpired() const { return Expired; }
    // Closes the connection when nothing the helper would put back is in force.
    void CloseWhenIdle(bool fanFixed);

private:
    HelperReply Command(const std::string& line);
    HelperReply Connect();
    std::optional<std::string> ReadLine();
    // Reads what the helper said on its own since the last answer (a trial it ended, a connection
    // it closed for holding nothing) without waiting.
    void ReadNotices();
    void Close();

    std::string Slot;
    int Fd = -1;
    std::string Buffer;
    bool Expired = false;
    bool TrialRunning = false;
};

}  // namespace nvgpio::hw
