// Running the fan curve on the board, and giving the fan back to the board afterwards.
//
// The library has no "automatic" call: the board's own speed is the one it ran at before the
// suite first set it. That speed is written to <state folder>/fan.ini before any change, with the
// process that owns a running curve; "auto" writes it back and forgets it. A curve whose owner
// died (killed, crashed) is undone by the next program of the suite that reaches the fan.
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

std::filesystem::path FanRecordPath();

struct FanRecord {
    int AutomaticPercent = 0;
    pid_t Owner = 0;  // 0: a fixed speed set on purpose, kept until "auto"
};

class FanKeeper {
public:
    explicit FanKeeper(std::filesystem::path record = FanRecordPath()) : Record(std::move(record)) {}
    std::optional<FanRecord> Read() const;
    // Before a change: notes the board's own speed unless it is noted already, and the owner.
    bool Remember(BoardLink& board, pid_t owner);
    // The board's own speed back, the note gone. False when the board refused; nothing noted is
    // no failure.
    bool RestoreAutomatic(BoardLink& board);
    // The next start after a crash: a curve whose owner no longer runs is undone.
    bool RecoverAfterCrash(BoardLink& board);

private:
    bool Write(const FanRecord& record) const;
    std::filesystem::path Record;
};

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
    bool Start(const FanSettings& settings);
    void Stop();
    bool Running() const { return Thread.joinable(); }
    std::optional<int> LastPercent() const { return Last.load() < 0 ? std::nullopt : std::optional<int>(Last.load()); }

private:
    void Serialised(const std::function<void()>& work);

    BoardLink& Board;
    platform::Clock& Clock;
    FanKeeper& Keeper;
    BoardSerialiser Serialise;
    std::jthread Thread;
    std::atomic<int> Last{-1};
};

}  // namespace monitor
