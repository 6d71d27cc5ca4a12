// The write calls of an AMD card: every change goes through nvgpio-helper, the root helper that
// checks it against the card's ranges and puts the card back when anything goes wrong.
#include "AmdgpuBackend.h"
#include "CoreDumpWatch.h"
#include "FileIo.h"
#include "Hwmon.h"
#include "InternalTest.h"
#include "nvgpio.h"

namespace nvgpio::hw {

namespace {

uint32_t MHz(uint32_t hz) { return hz / 1000000; }

}  // namespace

HelperClient& AmdgpuBackend::Helper()
{
    if (!helper_) helper_ = std::make_unique<HelperClient>(card_.Slot);
    return *helper_;
}

std::string AmdgpuBackend::WriteAdvice() const
{
    return HelperWriteAdvice();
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
    return InternalTestAvailable() ? 1 : 0;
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

// A trial of the pair under the renderer's load (InternalTest.h); the helper connection is held
// for the whole test, so no other write of this process comes between.
int32_t AmdgpuBackend::InternalTest(uint32_t coreMhz, uint32_t memoryMhz)
{
    std::lock_guard guard(writeMutex_);
    CoreDumpWatch resets(sysfs_);
    return RunInternalTest(Helper(), coreMhz, memoryMhz, resets, fanFixed_);
}

int32_t AmdgpuBackend::FanSetSpeed(uint32_t percent)
{
    if (percent > 100 && percent != NVGPIO_FAN_AUTOMATIC) return board::kInvalid;
    if (!FanSpeedVariable()) return board::kUnsupported;  // a passively cooled card
    if (percent == NVGPIO_FAN_AUTOMATIC) return FanAutomatic();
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

int32_t AmdgpuBackend::FanAutomatic()
{
    std::lock_guard guard(writeMutex_);
    const HelperReply reply = Helper().Fan(std::nullopt);
    if (reply.Ok) fanFixed_ = false;
    return StatusOf(reply);
}

}  // namespace nvgpio::hw
