// Running the fan curve on the board, and giving the fan back to the board afterwards.
//
// "Back to the board" is the library's automatic mode (nvuFanSetSpeed(NVGPIO_FAN_AUTOMATIC)):
// a real card's own fan control, the simulated board's reset speed. What the suite holds of a
// card's fan is noted per card (slot and ids) in <state folder>/fan-<card>.ini: which process
// holds it, in which program, and the curve it runs (none for a speed fixed on purpose). The note
// lets one curve run at a time, and lets the next program of the suite give back a fan whose
// holder died (killed, crashed). A write the board refused leaves no note.
#pragma once

#include "BoardLink.h"
#include "FanCurve.h"
#include "platform/os/Clock.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>

namespace common {
class IniFile;
}

namespace monitor {

struct FanRecord {
    std::string Card;        // the card's slot and ids, as the library names it
    pid_t Owner = 0;         // 0: a fixed speed set on purpose, kept until "auto"
    long long OwnerStart = 0;  // the owner's start time, so a reused process id is no owner
    std::string Program;     // where the holder runs: "Monitor", "gravik-ctl"
    std::string Curve;       // the curve that runs; empty for a fixed speed
};

class FanKeeper {
public:
    // `program`: how this process is named to another one that finds the fan taken.
    explicit FanKeeper(std::filesystem::path folder = {}, std::string program = {});

    // This card's note; nothing when there is none or it is not this user's own file.
    std::optional<FanRecord> Read(const BoardLink& board) const;
    // "the fan curve runs in gravik-ctl (process 4242)" when a curve of another live process holds
    // this card's fan; empty otherwise.
    std::string HeldElsewhere(const BoardLink& board) const;
    // Notes that `owner` drives the fan (0: a fixed speed), with the curve it runs. False when a
    // curve of another live process holds it or the note cannot be written; `why` says which.
    bool Remember(BoardLink& board, pid_t owner, const std::string& curve = {}, std::string* why = nullptr);
    // A speed kept until "auto": noted, then set. A refused write leaves the note as it was.
    bool HoldFixed(BoardLink& board, uint32_t percent, std::string* why = nullptr);
    // The board's automatic mode, the note gone. False (note kept) when the board refused or a
    // curve of another live process holds the fan.
    bool RestoreAutomatic(BoardLink& board, std::string* why = nullptr);
    // The next start after a crash: a fan whose holder no longer runs goes back to the board.
    bool RecoverAfterCrash(BoardLink& board);

    std::filesystem::path RecordPath(const BoardLink& board) const;
    // Whether any card's fan is noted (so a start need not load the library to look).
    bool AnyRecord() const;

private:
    bool Write(const std::filesystem::path& file, const FanRecord& record) const;
    void Put(const std::filesystem::path& file, const std::optional<FanRecord>& record) const;

    std::filesystem::path Folder;
    std::string Program;
};

// Whether a noted holder still runs (the same process, not a later one under its id).
bool HolderRuns(const FanRecord& record);

// [Fan] of the settings file.
struct FanSettings {
    bool Enabled = false;
    FanCurve Curve = DefaultFanCurve();
    int MinimumPercent = 20;
};
FanSettings ReadFanSettings(const common::IniFile& ini);
void WriteFanSettings(common::IniFile& ini, const FanSettings& settings);

// Applies the curve every 2 s on a thread of its own until stopped; then the fan goes back to
// automatic.
class FanCurveWorker {
public:
    static constexpr std::chrono::milliseconds kPeriod{2000};

    FanCurveWorker(BoardLink& board, platform::Clock& clock, FanKeeper& keeper,
                   BoardSerialiser serialise = {});
    ~FanCurveWorker();
    // Why a curve cannot run here ("" when it can).
    std::string Unavailable() const;
    // False when the curve cannot run: Refusal() says why (another program's curve, for one).
    bool Start(const FanSettings& settings);
    void Stop();
    bool Running() const { return Thread.joinable(); }
    std::string Refusal() const { return LastRefusal; }
    std::optional<int> LastPercent() const { return Last.load() < 0 ? std::nullopt : std::optional<int>(Last.load()); }

private:
    void Serialised(const std::function<void()>& work);

    BoardLink& Board;
    platform::Clock& Clock;
    FanKeeper& Keeper;
    BoardSerialiser Serialise;
    std::jthread Thread;
    std::atomic<int> Last{-1};
    std::string LastRefusal;
};

}  // namespace monitor
