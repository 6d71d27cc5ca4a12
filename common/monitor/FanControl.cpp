#include "FanControl.h"

#include "EventLog.h"
#include "common/settings/IniFile.h"
#include "platform/os/FileDescriptor.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace monitor {

namespace {

constexpr std::size_t kRecordLimit = 4096;

// The start time of a process in clock ticks since boot (field 22 of /proc/PID/stat); 0 when
// the process is gone.
long long ProcessStart(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The command name may hold blanks and parentheses: the fields count from its last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22)
            return std::atoll(field.c_str());
    return 0;
}

std::string FileNameFor(const std::string& card)
{
    std::string name = "fan-";
    for (char c : card.empty() ? std::string("unknown") : card)
        name += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
    return name + ".ini";
}

std::string RecordText(const FanRecord& record)
{
    return "card=" + record.Card + "\nowner=" + std::to_string(record.Owner) + " " +
           std::to_string(record.OwnerStart) + "\nprogram=" + record.Program + "\ncurve=" + record.Curve + "\n";
}

std::optional<FanRecord> ParseRecord(const std::string& text)
{
    FanRecord record;
    bool owner = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "card") {
            record.Card = value;
        } else if (key == "owner") {
            long long pid = -1, start = 0;
            if (std::sscanf(value.c_str(), "%lld %lld", &pid, &start) != 2 || pid < 0 || pid > INT32_MAX)
                return std::nullopt;
            record.Owner = static_cast<pid_t>(pid);
            record.OwnerStart = start;
            owner = true;
        } else if (key == "program") {
            record.Program = value;
        } else if (key == "curve") {
            record.Curve = value;
        }
    }
    return owner ? std::optional<FanRecord>(record) : std::nullopt;
}

std::string DefaultProgram() { return program_invocation_short_name; }

}  // namespace

bool HolderRuns(const FanRecord& record)
{
    if (record.Owner <= 0)
        return false;
    if (::kill(record.Owner, 0) != 0 && errno != EPERM)
        return false;
    return record.OwnerStart == 0 || ProcessStart(record.Owner) == record.OwnerStart;
}

FanKeeper::FanKeeper(std::filesystem::path folder, std::string program)
    : Folder(folder.empty() ? StateFolder() : std::move(folder)),
      Program(program.empty() ? DefaultProgram() : std::move(program))
{
}

std::filesystem::path FanKeeper::RecordPath(const BoardLink& board) const
{
    return Folder / FileNameFor(board.Identity().Card);
}

bool FanKeeper::AnyRecord() const
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("fan-") && name.ends_with(".ini"))
            return true;
    }
    return false;
}

std::optional<FanRecord> FanKeeper::Read(const BoardLink& board) const
{
    // Only our own regular file counts: never through a link, never one another user planted.
    platform::FileDescriptor fd(::open(RecordPath(board).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (!fd.Valid() || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid() || status.st_size > static_cast<off_t>(kRecordLimit))
        return std::nullopt;
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    if (::read(fd.Get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return std::nullopt;
    auto record = ParseRecord(text);
    if (!record || record->Card != board.Identity().Card)
        return std::nullopt;
    return record;
}

std::string FanKeeper::HeldElsewhere(const BoardLink& board) const
{
    const auto record = Read(board);
    if (!record || record->Curve.empty() || record->Owner == ::getpid() || !HolderRuns(*record))
        return {};
    return "the fan curve runs in " + record->Program + " (process " + std::to_string(record->Owner) + ")";
}

bool FanKeeper::Write(const std::filesystem::path& file, const FanRecord& record) const
{
    std::error_code ec;
    if (!std::filesystem::is_directory(file.parent_path(), ec)) {
        std::filesystem::create_directories(file.parent_path(), ec);
        ::chmod(file.parent_path().c_str(), 0700);
    }
    // A private temporary file of our own making, never one found there, renamed over the note.
    std::random_device random;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::filesystem::path temporary =
            file.string() + "." + std::to_string(::getpid()) + "-" + std::to_string(random() % 1000000) + ".tmp";
        platform::FileDescriptor fd(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.Valid()) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        const std::string text = RecordText(record);
        const bool written = ::write(fd.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                             ::fsync(fd.Get()) == 0;
        if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
            ::unlink(temporary.c_str());
            return false;
        }
        return true;
    }
    return false;
}

void FanKeeper::Put(const std::filesystem::path& file, const std::optional<FanRecord>& record) const
{
    if (record)
        Write(file, *record);
    else
        ::unlink(file.c_str());
}

bool FanKeeper::Remember(BoardLink& board, pid_t owner, const std::string& curve, std::string* why)
{
    if (std::string held = HeldElsewhere(board); !held.empty()) {
        if (why)
            *why = held;
        return false;
    }
    FanRecord record{board.Identity().Card, owner, owner > 0 ? ProcessStart(owner) : 0, Program, curve};
    if (!Write(RecordPath(board), record)) {
        if (why)
            *why = "the fan's note " + RecordPath(board).string() + " cannot be written";
        return false;
    }
    return true;
}

bool FanKeeper::HoldFixed(BoardLink& board, uint32_t percent, std::string* why)
{
    const auto before = Read(board);
    if (!Remember(board, 0, {}, why))
        return false;
    if (board.SetFanPercent(percent) != 0) {
        Put(RecordPath(board), before);
        if (why)
            *why = "the board refused the fan speed";
        return false;
    }
    return true;
}

bool FanKeeper::RestoreAutomatic(BoardLink& board, std::string* why)
{
    if (std::string held = HeldElsewhere(board); !held.empty()) {
        if (why)
            *why = held;
        return false;
    }
    if (board.SetFanPercent(NVGPIO_FAN_AUTOMATIC) != 0) {
        if (why)
            *why = "the board refused to take the fan back";
        return false;
    }
    ::unlink(RecordPath(board).c_str());
    return true;
}

bool FanKeeper::RecoverAfterCrash(BoardLink& board)
{
    auto record = Read(board);
    if (!record || record->Owner == 0 || record->Owner == ::getpid() || HolderRuns(*record))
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
    Serialised([&] {
        LastRefusal = Unavailable();
        ready = LastRefusal.empty() && Keeper.Remember(Board, ::getpid(), settings.Curve.Text(), &LastRefusal);
    });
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
