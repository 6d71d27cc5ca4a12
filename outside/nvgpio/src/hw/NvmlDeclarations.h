// The few NVML types the suite uses, declared from the API documentation (no vendor header), and
// the one rule that turns the API's absolute 3D clocks into NVML clock offsets and back. Shared
// by the library's reader and the root helper's writer, so both sides agree on every pair.
#pragma once

#include <dlfcn.h>

#include <initializer_list>

namespace nvgpio::nvml {

using nvmlReturn_t = int;
struct nvmlDevice_st;
using nvmlDevice_t = nvmlDevice_st*;
constexpr nvmlReturn_t NVML_SUCCESS = 0;
constexpr nvmlReturn_t NVML_ERROR_NOT_SUPPORTED = 3;
constexpr nvmlReturn_t NVML_ERROR_NO_PERMISSION = 4;
constexpr nvmlReturn_t NVML_ERROR_TIMEOUT = 10;
constexpr nvmlReturn_t NVML_ERROR_GPU_IS_LOST = 15;
constexpr int NVML_CLOCK_GRAPHICS = 0;
constexpr int NVML_CLOCK_MEM = 2;
constexpr int NVML_TEMPERATURE_GPU = 0;
constexpr int NVML_PSTATE_0 = 0;
constexpr unsigned NVML_FAN_POLICY_TEMPERATURE_CONTINOUS_SW = 0;
constexpr unsigned NVML_FAN_POLICY_MANUAL = 1;

// Events: a set of devices and event types to wait on.
struct nvmlEventSet_st;
using nvmlEventSet_t = nvmlEventSet_st*;
constexpr unsigned long long nvmlEventTypeXidCriticalError = 0x8ULL;
// The older nvmlEventSetWait fills only the first three fields.
struct nvmlEventData_t {
    nvmlDevice_t device;
    unsigned long long eventType;
    unsigned long long eventData;  // the Xid of a critical error
    unsigned int gpuInstanceId;
    unsigned int computeInstanceId;
};

struct nvmlClockOffset_v1_t {
    unsigned int version;
    int type;
    int pstate;
    int clockOffsetMHz;
    int minClockOffsetMHz;
    int maxClockOffsetMHz;
};
constexpr unsigned int kClockOffsetV1 = sizeof(nvmlClockOffset_v1_t) | (1u << 24);

// Binds `fn` to the first of `names` the driver's library exports: newest version first, the
// older names remain for older drivers. Left as it was when none is there.
template <class Fn>
void Bind(void* module, Fn& fn, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (void* symbol = ::dlsym(module, name)) {
            fn = reinterpret_cast<Fn>(symbol);
            return;
        }
}

// The card's default 3D clocks are its maximum clocks at offset 0. Memory offsets count at double
// data rate: a memory clock 100 MHz above its default is an offset of 200.
constexpr long CoreOffsetFor(long coreMhz, long defaultMhz) { return coreMhz - defaultMhz; }
constexpr long MemoryOffsetFor(long memoryMhz, long defaultMhz) { return (memoryMhz - defaultMhz) * 2; }
constexpr long CoreClockAt(long defaultMhz, long offset) { return defaultMhz + offset; }
constexpr long MemoryClockAt(long defaultMhz, long offset) { return defaultMhz + offset / 2; }

}  // namespace nvgpio::nvml
