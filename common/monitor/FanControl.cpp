#include "FanControl.h"

#include "EventLog.h"
#include "common/settings/IniFile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace monitor {

std::filesystem::path FanRecordPath() { return StateFolder() / "fan.ini"; }

std::optional<FanRecord> FanKeeper::Read() const
{
    std::ifstream in(Record);
    FanRecord record;
    long long owner = 0;
    if (!(in >> record.AutomaticPercent >> owner) || record.AutomaticPercent < 0 ||
        record.AutomaticPercent > 100 || owner < 0)
        return std::nullopt;
    record.Owner = static_cast<pid_t>(owner);
    return record;
}

bool FanKeeper::Write(const FanRecord& record) const
{
    std::error_code ec;
    std::filesystem::create_directories(Record.parent_path(), ec);
    const auto temporary = Record.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << record.AutomaticPercent << ' ' << record.Owner << '\n';
        if (!out.flush())
            return false;
    }
    std::filesystem::rename(temporary, Record, ec);
    return !ec;
}

bool FanKeeper::Remember(BoardLink& board, pid_t owner)
{
    FanRecord record;
    if (auto known = Read()) {
        record = *known;
    } else {
        auto percent = board.FanPercent();
        if (!percent)
            return false;
        record.AutomaticPercent = static_cast<int>(*percent);
    }
    record.Owner = owner;
    return Write(record);
}

bool FanKeeper::RestoreAutomatic(BoardLink& board)
{
    auto record = Read();
    if (!record)
        return true;
    if (board.SetFanPercent(static_cast<uint32_t>(record->AutomaticPercent)) != 0)
        return false;
    std::error_code ec;
    std::filesystem::remove(Record, ec);
    return true;
}

bool FanKeeper::RecoverAfterCrash(BoardLink& board)
{
    auto record = Read();
    if (!record || record->Owner == 0)
        return false;
    if (record->Owner == ::getpid() || ::kill(record->Owner, 0) == 0 || errno == EPERM)
        return false;
    return RestoreAutomatic(board);
}

FanSettings ReadFanSettings(const common::IniFile& ini)
{
    FanSettings settings;
    settings.Enabled = ini.ReadInteger("Fan", "Enabled", 0) != 0;
    if (auto curve = FanCurve::Parse(ini.ReadString("Fan", "Curve", "")))
        settings.Curve = *curve;
    settings.MinimumPercent = std::clamp(ini.ReadInteger("Fan", "MinimumPercent", 20), 0, 100);
    return settings;
}

void WriteFanSettings(common::IniFile& ini, const FanSettings& settings)
{
    ini.WriteString("Fan", "Curve", settings.Curve.Text());
    ini.WriteInteger("Fan", "MinimumPercent", settings.MinimumPercent);
    ini.WriteInteger("Fan", "Enabled", settings.Enabled ? 1 : 0);
}

FanCurveWorker::FanCurveWorker(BoardLink& board, platform::Clock& clock, FanKeeper& keeper,
                               BoardSerialiser serialise)
    : Board(board), Clock(clock), Keeper(keeper), Serialise(std::move(serialise))
{
}

FanCurveWorker::~FanCurveWorker() { Stop(); }

void FanCurveWorker::Serialised(const std::function<void()>& work)
{
    if (Serialise)
        Serialise(work);
    else
        work();
}

std::string FanCurveWorker::Unavailable() const
{
    if (!Board.Functions().FanSetSpeed || !Board.Functions().FanSpeedVariable)
        return "the board library has no fan control";
    if (!Board.FanVariable())
        return "the fan reports that its speed is fixed";
    return {};
}

bool FanCurveWorker::Start(const FanSettings& settings)
{
    Stop();
    bool ready = false;
    Serialised([&] { ready = Unavailable().empty() && Keeper.Remember(Board, ::getpid()); });
    if (!ready)
        return false;
    Thread = std::jthread([this, settings](std::stop_token stop) {
        FanCurveController controller(settings.Curve, settings.MinimumPercent);
        do {
            Serialised([&] {
                const int percent = controller.Decide(Board.Temperature());
                if (percent != Last.load() && Board.SetFanPercent(static_cast<uint32_t>(percent)) == 0)
                    Last = percent;
            });
        } while (Clock.WaitFor(kPeriod, stop));
    });
    return true;
}

void FanCurveWorker::Stop()
{
    if (!Thread.joinable())
        return;
    Thread.request_stop();
    Thread.join();
    Last = -1;
    Serialised([&] { Keeper.RestoreAutomatic(Board); });
}

}  // namespace monitor
