#include "CardBackend.h"

#include "AmdgpuBackend.h"
#include "OtherBackend.h"
#include "NvmlBackend.h"

namespace nvgpio::hw {

int32_t CardBackend::ClockInit(int32_t)
{
    // A card that has gone (unbound, hot-unplugged) is no board.
    return sysfs_.Exists(card_.DeviceDir) ? board::kOk : board::kNoBoard;
}

int32_t CardBackend::ClockSet3D(uint32_t core, uint32_t memory, int32_t flag)
{
    if (flag < 0 || flag > 3) return board::kInvalid;
    uint32_t inForceCore = 0, inForceMemory = 0;
    if (flag == 3 && ClockGet3D(&inForceCore, &inForceMemory) == board::kOk && core == inForceCore &&
        memory == inForceMemory)
        return board::kOk;
    return board::kUnsupported;
}

std::unique_ptr<CardBackend> MakeCardBackend(const Sysfs& sysfs, const Card& card)
{
    if (card.Driver == "amdgpu") return std::make_unique<AmdgpuBackend>(sysfs, card);
    if (card.Driver == "nvidia") return MakeNvmlBackend(sysfs, card);
    return std::make_unique<OtherBackend>(sysfs, card);
}

int32_t PutLimits(uint32_t coreDefault, uint32_t coreSecond, uint32_t coreMax, uint32_t memoryDefault,
                  uint32_t memorySecond, uint32_t memoryMax, uint32_t* outs[6])
{
    for (int i = 0; i < 6; ++i)
        if (outs[i] == nullptr) return board::kInvalid;
    *outs[0] = coreDefault;
    *outs[1] = coreSecond;
    *outs[2] = coreMax;
    *outs[3] = memoryDefault;
    *outs[4] = memorySecond;
    *outs[5] = memoryMax;
    return board::kOk;
}

}  // namespace nvgpio::hw
