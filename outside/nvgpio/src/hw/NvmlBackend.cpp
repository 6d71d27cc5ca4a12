#include "NvmlBackend.h"

#include "Hwmon.h"

namespace nvgpio::hw {

namespace {

class NvmlBackend final : public CardBackend {
public:
    using CardBackend::CardBackend;

    int32_t ClockGetCurrent(uint32_t* core, uint32_t* memory) override
    {
        return (!core || !memory) ? board::kInvalid : board::kUnsupported;
    }
    int32_t ClockGet3D(uint32_t* core, uint32_t* memory) override
    {
        return (!core || !memory) ? board::kInvalid : board::kUnsupported;
    }
    int32_t ClockGet3DLimits(uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*) override
    {
        return board::kUnsupported;
    }
    int32_t ThermGetTemperature(int32_t* celsius) override
    {
        return !celsius ? board::kInvalid : board::kUnsupported;
    }
    std::vector<std::string> Report() const override { return {"NVML: not loaded"}; }
};

}  // namespace

std::unique_ptr<CardBackend> MakeNvmlBackend(const Sysfs& sysfs, const Card& card)
{
    return std::make_unique<NvmlBackend>(sysfs, card);
}

}  // namespace nvgpio::hw
