// One card as the agent drives it: the fan (automatic, fixed or a curve), the 3D clocks, the power
// limit and the voltage offset. Clocks, limit and offset go in as trials and are kept only after
// the trial passed; the fan is set at once. Every call runs on the agent's one thread.
#pragma once

#include "Profile.h"
#include "common/monitor/BoardLink.h"
#include "common/monitor/FanControl.h"
#include "platform/os/Clock.h"
#include "platform/os/ModuleLoader.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace agent {

struct CardInfo {
    std::string Id;           // PCI slot, or "sim"
    std::string Name;         // DRM name ("card1"); empty for the simulated board
    std::string Description;  // what the library says it drives
};

// Entry points of the library for the power limit and the voltage offset (mW, mV; flags as for
// the clocks: 0 trial, 1 put back the value before the trial, 3 keep). Null where the library
// has none.
struct PowerControls {
    int32_t (*PowerGetLimits)(uint32_t*, uint32_t*, uint32_t*, uint32_t*) = nullptr;
    int32_t (*PowerSetLimit)(uint32_t, int32_t) = nullptr;
    int32_t (*VoltageGetOffset)(int32_t*, int32_t*, int32_t*) = nullptr;
    int32_t (*VoltageSetOffset)(int32_t, int32_t) = nullptr;
    static PowerControls From(const platform::Module& module);
};

class CardControl {
public:
    // Called with the pair before its trial starts and with nothing once it ended, so an agent
    // killed in between is noticed at its next start.
    using TrialNote = std::function<void(const std::optional<ClockSetting>&)>;

    CardControl(CardInfo info, std::unique_ptr<monitor::BoardLink> board, PowerControls power,
                platform::Clock& clock, monitor::FanKeeper& keeper);
    ~CardControl();

    const CardInfo& Info() const { return Info_; }
    monitor::BoardLink& Board() { return *Board_; }

    // "" when the fan runs as asked; otherwise why not.
    std::string SetFan(const FanSetting& fan);
    const FanSetting& Fan() const { return Fan_; }
    // One step of a running curve; the agent calls it every monitor::FanCurveWorker::kPeriod.
    void StepCurve();
    std::optional<int> CurvePercent() const { return LastPercent; }

    // What happened, in a line for the status; the clocks in force stay as they were on a
    // failure. Nothing wanted: the board's default clocks come back if the agent changed them.
    std::string ApplyClocks(const std::optional<ClockSetting>& wanted, const TrialNote& note);
    std::string ApplyPower(const std::optional<uint32_t>& milliwatts);
    std::string ApplyOffset(const std::optional<int32_t>& millivolts);
    const std::optional<ClockSetting>& KeptClocks() const { return Kept; }
    // A trial of `pair` may have been left in force (an earlier run ended during it): the next
    // application puts the defaults back or tries its own pair.
    void ClocksMayHaveChanged(const ClockSetting& pair) { Kept = pair; }
    // The clocks were left to someone else: nothing of theirs is the agent's to put back.
    void ForgetClocks() { Kept.reset(); }

    // Puts the board's own control back: the fan automatic, the default clocks, limit and
    // offset where the agent changed them.
    void Release();

private:
    bool TryAndKeep(const std::function<int32_t(int32_t)>& setWanted, const std::function<int32_t()>& putBack);

    CardInfo Info_;
    std::unique_ptr<monitor::BoardLink> Board_;
    PowerControls Power;
    platform::Clock& Clock;
    monitor::FanKeeper& Keeper;
    FanSetting Fan_;
    std::optional<monitor::FanCurveController> Controller;
    std::optional<int> LastPercent;
    std::optional<ClockSetting> Kept;
    std::optional<uint32_t> KeptPower;
    std::optional<int32_t> KeptOffset;
};

}  // namespace agent
