// The write calls of an AMD card: every change goes through nvgpio-helper, the root helper that
// checks it against the card's ranges and puts the card back when anything goes wrong.
#include "AmdgpuBackend.h"
#include "FileIo.h"
#include "Hwmon.h"
#include "VerifyRun.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <dlfcn.h>
#include <sys/stat.h>

namespace nvgpio::hw {

namespace {

constexpr int kDefaultVerifySeconds = 5;

uint32_t MHz(uint32_t hz) { return hz / 1000000; }

std::string ProgramFolder()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ProgramFolder), &info) == 0 || info.dli_fname == nullptr) return {};
    std::string path = info.dli_fname;
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The renderer beside the library; NVGPIO_FUR names another one (the library runs as the user,
// so this moves nothing privileged).
std::string FurPath()
{
    const char* fur = std::getenv("NVGPIO_FUR");
    return fur != nullptr && *fur == '/' ? fur : ProgramFolder() + "/Fur";
}

bool Executable(const std::string& path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

bool HelperInstalled()
{
    struct stat info{};
    return ::stat(HelperSocketPath().c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

int EnvironmentNumber(const char* name, int lowest, int highest, int otherwise)
{
    const char* text = std::getenv(name);
    const int value = text != nullptr ? std::atoi(text) : 0;
    return value >= lowest && value <= highest ? value : otherwise;
}

int VerifySeconds() { return EnvironmentNumber("NVGPIO_VERIFY_SECONDS", 1, 30, kDefaultVerifySeconds); }

// How long the renderer may take beyond its own seconds before the pair fails.
int VerifyGraceMs() { return EnvironmentNumber("NVGPIO_VERIFY_GRACE_MS", 1, 600000, 20000); }

}  // namespace

HelperClient& AmdgpuBackend::Helper()
{
    if (!helper_) helper_ = std::make_unique<HelperClient>(card_.Slot);
    return *helper_;
}

std::string AmdgpuBackend::WriteAdvice() const
{
    if (HelperInstalled()) return "yes, through nvgpio-helper (" + HelperSocketPath() + ")";
    return "no (nvgpio-helper is not running: install the suite's package and run "
           "'systemctl enable --now nvgpio-helper.socket')";
}

int32_t AmdgpuBackend::ClockUnInit()
{
    std::lock_guard guard(writeMutex_);
    helper_.reset();  // the helper puts back a running trial and a fixed fan
    fanFixed_ = false;
    return board::kOk;
}

int32_t AmdgpuBackend::Clock3DInternalTestExists()
{
    return HelperInstalled() && Executable(FurPath()) ? 1 : 0;
}

int32_t AmdgpuBackend::ClockSet3D(uint32_t core, uint32_t memory, int32_t flag)
{
    if (flag < 0 || flag > 3) return board::kInvalid;
    // The pair in force needs no write (the advanced utility applies its mode at every start);
    // with overdrive off the kernel takes no other: nothing to ask the helper either way.
    const AmdgpuClocks now = Read();
    if (flag == 3 && now.Core3DMHz && now.Memory3DMHz && core == ApiHzFromMHz(*now.Core3DMHz) &&
        memory == ApiHzFromMHz(*now.Memory3DMHz) && !(helper_ && helper_->TrialExpired()))
        return board::kOk;
    if (!now.OverdriveOn) {
        SayWhenOverdriveOff(now);
        return board::kUnsupported;
    }
    if (flag == 2) return InternalTest(MHz(core), MHz(memory));
    std::lock_guard guard(writeMutex_);
    return Helper().SetClocks3D(core, memory, flag, fanFixed_);
}

// The renderer's own check: reference frames at the clocks in force, then the pair as a trial
// through the helper, the same frames again, and the card put back. A mismatch, a lost context,
// a renderer that does not finish, a reset of the card or a trial the helper had to end all fail
// the pair.
int32_t AmdgpuBackend::InternalTest(uint32_t coreMhz, uint32_t memoryMhz)
{
    if (!Clock3DInternalTestExists()) return board::kUnsupported;
    HelperClient& helper = Helper();
    const int seconds = VerifySeconds();
    const int timeoutMs = seconds * 2000 + VerifyGraceMs();
    const std::string dumps = "sys/class/devcoredump";
    const std::size_t dumpsBefore = sysfs_.List(dumps).size();
    std::optional<HelperReply> set;  // none: the renderer never came to the trial pair
    VerifyRunOptions options;
    options.ApplyTrialClocks = [&] {
        set = helper.Set(coreMhz, memoryMhz, static_cast<uint32_t>(std::min(timeoutMs + 10000, 60000)));
        return set->Ok;
    };
    std::string said;
    const VerifyEnd end = RunFurVerifyDetailed(FurPath(), seconds, timeoutMs, &said, options);
    const bool reset = sysfs_.List(dumps).size() > dumpsBefore;
    const bool expired = helper.TrialExpired();
    const HelperReply back = helper.Revert();
    helper.CloseWhenIdle(fanFixed_);
    if (set && !set->Ok) return StatusOf(*set);  // refused or no helper: the pair was never tried
    if (end != VerifyEnd::Pass)
        board::SayOnce("nvgpio: " + std::to_string(coreMhz) + "/" + std::to_string(memoryMhz) + " MHz failed: " + said);
    if (!back.Ok) return StatusOf(back);
    return end == VerifyEnd::Pass && !reset && !expired ? board::kOk : board::kFailed;
}

int32_t AmdgpuBackend::FanSetSpeed(uint32_t percent)
{
    if (percent > 100) return board::kInvalid;
    // A fan curve has a lowest speed the helper refuses to go below; more cooling is the safe
    // side of a request under it.
    const auto text = sysfs_.Read(card_.DeviceDir + "/gpu_od/fan_ctrl/fan_curve");
    const auto speeds = text ? FanCurveSpeedRange(*text) : std::nullopt;
    if (speeds && percent < speeds->Low && speeds->Low <= 100) {
        board::SayOnce("nvgpio: the card's fan runs at " + std::to_string(speeds->Low) +
                       " % at least; slower requests are raised to that");
        percent = static_cast<uint32_t>(speeds->Low);
    }
    std::lock_guard guard(writeMutex_);
    const HelperReply reply = Helper().Fan(percent);
    if (reply.Ok) fanFixed_ = true;
    return StatusOf(reply);
}

}  // namespace nvgpio::hw
