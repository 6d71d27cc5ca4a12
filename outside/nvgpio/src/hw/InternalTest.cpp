#include "InternalTest.h"

#include "Status.h"
#include "FileIo.h"
#include "VerifyRun.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <dlfcn.h>
#include <sys/stat.h>

namespace nvgpio::hw {

namespace {

constexpr int kDefaultVerifySeconds = 5;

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

int EnvironmentNumber(const char* name, long lowest, long highest, int otherwise)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return otherwise;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return *end == '\0' && value >= lowest && value <= highest ? int(value) : otherwise;
}

// 0 draws the frame sequence exactly once: a test of so many frames, however fast the machine.
int VerifySeconds() { return EnvironmentNumber("NVGPIO_VERIFY_SECONDS", 0, 30, kDefaultVerifySeconds); }

// The most the renderer may take beyond its own seconds before the pair fails; below it, the
// grace is a multiple of the run's own reference pass.
int VerifyGraceMs() { return EnvironmentNumber("NVGPIO_VERIFY_GRACE_MS", 1, 600000, 20000); }

// The last guard before any trial: the renderer's start and its reference frames, at the clocks
// the card had anyway.
constexpr int kLongestReferenceMs = 120000;
// The helper keeps a trial at most this long; the library puts the card back itself long before.
constexpr int kLongestTrialMs = 60000;
constexpr int kTrialMarginMs = 10000;

}  // namespace

bool InternalTestAvailable()
{
    return HelperInstalled() && Executable(FurPath());
}

int32_t RunInternalTest(HelperClient& helper, uint32_t coreMhz, uint32_t memoryMhz, ResetWatch& resets,
                        bool fanFixed)
{
    return RunInternalTest(helper, "SET " + std::to_string(coreMhz) + " " + std::to_string(memoryMhz),
                           std::to_string(coreMhz) + "/" + std::to_string(memoryMhz) + " MHz", resets, fanFixed);
}

int32_t RunInternalTest(HelperClient& helper, const std::string& change, const std::string& what,
                        ResetWatch& resets, bool fanFixed)
{
    if (!InternalTestAvailable()) return board::kUnsupported;
    const int seconds = VerifySeconds();
    std::optional<HelperReply> set;  // none: the renderer never came to the trial pair
    VerifyRunOptions options;
    options.GraceCeiling = std::chrono::milliseconds(VerifyGraceMs());
    options.ApplyTrialClocks = [&](std::chrono::milliseconds testFramesLimit) {
        const auto trialMs = std::min<long long>(testFramesLimit.count() + kTrialMarginMs, kLongestTrialMs);
        set = helper.Change(change, static_cast<uint32_t>(trialMs));
        return set->Ok;
    };
    std::string said;
    const VerifyEnd end = RunFurVerifyDetailed(FurPath(), seconds, kLongestReferenceMs, &said, options);
    // Asked before the card is put back, so our own restore is not taken for the driver's.
    const bool reset = resets.CardWasReset();
    const bool expired = helper.TrialExpired();
    const HelperReply back = helper.Revert();
    helper.CloseWhenIdle(fanFixed);
    if (set && !set->Ok) return StatusOf(*set);  // refused or no helper: the pair was never tried
    // The renderer ended before it came to the trial: no verdict on the pair.
    if (!set) {
        board::SayOnce("nvgpio: " + what + " was not tried: " + said);
        return board::kNotReady;
    }
    if (end != VerifyEnd::Pass) board::SayOnce("nvgpio: " + what + " failed: " + said);
    else if (reset) board::SayOnce("nvgpio: " + what + " failed: the driver reset the card during the trial");
    else if (expired) board::SayOnce("nvgpio: " + what + " failed: the helper ended the trial before the renderer had finished");
    if (!back.Ok) return StatusOf(back);
    return end == VerifyEnd::Pass && !reset && !expired ? board::kOk : board::kFailed;
}

}  // namespace nvgpio::hw
