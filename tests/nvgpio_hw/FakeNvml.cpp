// A tiny stand-in for the NVIDIA driver's libnvidia-ml.so.1: one card in slot 0000:01:00.0 with
// fixed clocks. FAKE_NVML_FAIL=<function>:<code> makes that function answer the code. Built in
// two forms: the current one (versioned names, nvmlDeviceGetClockOffsets) and an old driver's
// (unversioned names, the VF offset functions).
// The writable part (offsets, fan policy and speed) lives in the file FAKE_NVML_STATE when it is
// set (the power limit beside it, in FAKE_NVML_STATE.power), so a helper process and the test see the same card; every set call is appended to
// FAKE_NVML_CALLS as one line ("nvmlDeviceSetClockOffsets 0 150").
// What the driver has to tell comes from the file FAKE_NVML_EVENTS, one line each, appended by a
// test while the card is in use: "xid <n>" is a critical Xid error (an event for the sets that
// registered for it before), "lost" makes every call on the device answer NVML_ERROR_GPU_IS_LOST.
// Only the current form has the event calls.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Device {
    int Unused;
};
Device theDevice;
bool initialised = false;

int Failure(const char* function)
{
    const char* fail = std::getenv("FAKE_NVML_FAIL");
    if (fail == nullptr) return 0;
    std::string text = fail;
    auto colon = text.find(':');
    if (colon == std::string::npos || text.substr(0, colon) != function) return 0;
    return std::atoi(text.c_str() + colon + 1);
}

std::vector<std::string> DriverEvents()
{
    std::vector<std::string> lines;
    if (const char* file = std::getenv("FAKE_NVML_EVENTS")) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    return lines;
}

bool Lost()
{
    for (const std::string& line : DriverEvents())
        if (line == "lost") return true;
    return false;
}

#define FAKE_CHECK(name)                                                                                     \
    if (int code = Failure(name)) return code;                                                              \
    if (!initialised) return 1; /* NVML_ERROR_UNINITIALIZED */                                             \
    if (device != &theDevice) return 2; /* NVML_ERROR_INVALID_ARGUMENT */                                  \
    if (Lost()) return 15; /* NVML_ERROR_GPU_IS_LOST */

struct Writable {
    int Core = 100, Memory = 400;
    unsigned Policy[2] = {0, 0};  // 0 automatic, 1 manual
    unsigned Speed[2] = {35, 35};
    unsigned PowerLimitMw = 250000;
};
Writable inMemory;

Writable Load()
{
    const char* file = std::getenv("FAKE_NVML_STATE");
    if (file == nullptr) return inMemory;
    Writable w;
    std::ifstream in(file);
    in >> w.Core >> w.Memory >> w.Policy[0] >> w.Speed[0] >> w.Policy[1] >> w.Speed[1];
    std::ifstream(std::string(file) + ".power") >> w.PowerLimitMw;
    return w;
}

void Save(const Writable& w)
{
    inMemory = w;
    if (const char* file = std::getenv("FAKE_NVML_STATE")) {
        std::ofstream(file) << w.Core << " " << w.Memory << " " << w.Policy[0] << " " << w.Speed[0] << " "
                            << w.Policy[1] << " " << w.Speed[1] << "\n";
        std::ofstream(std::string(file) + ".power") << w.PowerLimitMw << "\n";
    }
}

void Record(const std::string& line)
{
    if (const char* file = std::getenv("FAKE_NVML_CALLS")) std::ofstream(file, std::ios::app) << line << "\n";
}

// The driver's own check: offsets outside its range are refused.
int SetOffset(int type, int offset)
{
    Writable w = Load();
    if (type == 0 && offset >= -200 && offset <= 500) w.Core = offset;
    else if (type == 2 && offset >= -1000 && offset <= 1000) w.Memory = offset;
    else return 2;
    Save(w);
    return 0;
}

struct ClockOffset {
    unsigned int version;
    int type;
    int pstate;
    int clockOffsetMHz;
    int minClockOffsetMHz;
    int maxClockOffsetMHz;
};

int Init(const char* name)
{
    if (int code = Failure(name)) return code;
    initialised = true;
    return 0;
}

int Handle(const char* name, const char* bus, Device** device)
{
    if (int code = Failure(name)) return code;
    if (!initialised) return 1;
    if (bus == nullptr || device == nullptr) return 2;
    if (std::strcmp(bus, "0000:01:00.0") != 0 && std::strcmp(bus, "00000000:01:00.0") != 0) return 6;
    *device = &theDevice;
    return 0;
}

}  // namespace

extern "C" {

#ifdef FAKE_NVML_OLD
int nvmlInit() { return Init("nvmlInit"); }
int nvmlDeviceGetHandleByPciBusId(const char* bus, Device** device)
{
    return Handle("nvmlDeviceGetHandleByPciBusId", bus, device);
}
int nvmlDeviceGetFanSpeed(Device* device, unsigned* speed)
{
    FAKE_CHECK("nvmlDeviceGetFanSpeed");
    *speed = Load().Speed[0];
    return 0;
}
int nvmlDeviceGetGpcClkVfOffset(Device* device, int* offset)
{
    FAKE_CHECK("nvmlDeviceGetGpcClkVfOffset");
    *offset = Load().Core;
    return 0;
}
int nvmlDeviceGetGpcClkMinMaxVfOffset(Device* device, int* low, int* high)
{
    FAKE_CHECK("nvmlDeviceGetGpcClkMinMaxVfOffset");
    *low = -200;
    *high = 500;
    return 0;
}
int nvmlDeviceGetMemClkVfOffset(Device* device, int* offset)
{
    FAKE_CHECK("nvmlDeviceGetMemClkVfOffset");
    *offset = Load().Memory;
    return 0;
}
int nvmlDeviceGetMemClkMinMaxVfOffset(Device* device, int* low, int* high)
{
    FAKE_CHECK("nvmlDeviceGetMemClkMinMaxVfOffset");
    *low = -1000;
    *high = 1000;
    return 0;
}
#else
int nvmlInit_v2() { return Init("nvmlInit_v2"); }
// A driver keeps the old name beside the new one; it must not be the one bound.
int nvmlInit() { return 999; }
int nvmlDeviceGetHandleByPciBusId_v2(const char* bus, Device** device)
{
    return Handle("nvmlDeviceGetHandleByPciBusId_v2", bus, device);
}
int nvmlDeviceGetFanSpeed_v2(Device* device, unsigned fan, unsigned* speed)
{
    FAKE_CHECK("nvmlDeviceGetFanSpeed_v2");
    if (fan >= 2) return 2;
    *speed = Load().Speed[fan];
    return 0;
}
int nvmlDeviceGetClockOffsets(Device* device, ClockOffset* info)
{
    FAKE_CHECK("nvmlDeviceGetClockOffsets");
    if (info->version != (sizeof(ClockOffset) | (1u << 24))) return 25;  // NVML_ERROR_ARGUMENT_VERSION_MISMATCH
    if (info->pstate != 0) return 2;
    if (info->type == 0) {
        *info = {info->version, 0, 0, Load().Core, -200, 500};
    } else if (info->type == 2) {
        *info = {info->version, 2, 0, Load().Memory, -1000, 1000};
    } else {
        return 2;
    }
    return 0;
}
// An event set sees the events that came after its registration, each once.
struct EventSet {
    unsigned long long Types = 0;
    std::size_t Seen = 0;  // lines of FAKE_NVML_EVENTS already behind it
};

struct EventData {
    Device* device;
    unsigned long long eventType;
    unsigned long long eventData;
    unsigned gpuInstanceId;
    unsigned computeInstanceId;
};

int nvmlEventSetCreate(EventSet** set)
{
    if (int code = Failure("nvmlEventSetCreate")) return code;
    if (!initialised) return 1;
    if (set == nullptr) return 2;
    *set = new EventSet;
    return 0;
}

int nvmlDeviceRegisterEvents(Device* device, unsigned long long types, EventSet* set)
{
    FAKE_CHECK("nvmlDeviceRegisterEvents");
    if (set == nullptr) return 2;
    set->Types |= types;
    set->Seen = DriverEvents().size();
    return 0;
}

int nvmlEventSetWait_v2(EventSet* set, EventData* data, unsigned timeoutMs)
{
    if (int code = Failure("nvmlEventSetWait_v2")) return code;
    if (set == nullptr || data == nullptr) return 2;
    if (timeoutMs != 0) return 3;  // a test never waits on the clock
    const std::vector<std::string> lines = DriverEvents();
    while (set->Seen < lines.size()) {
        const std::string& line = lines[set->Seen++];
        if (line == "lost") return 15;
        if (line.rfind("xid ", 0) == 0 && (set->Types & 0x8ULL) != 0) {
            *data = {&theDevice, 0x8ULL, std::stoull(line.substr(4)), 0, 0};
            return 0;
        }
    }
    return 10;  // NVML_ERROR_TIMEOUT: nothing came
}

int nvmlEventSetFree(EventSet* set)
{
    delete set;
    return 0;
}

int nvmlDeviceSetClockOffsets(Device* device, ClockOffset* info)
{
    FAKE_CHECK("nvmlDeviceSetClockOffsets");
    if (info->version != (sizeof(ClockOffset) | (1u << 24))) return 25;
    if (info->pstate != 0) return 2;
    Record("nvmlDeviceSetClockOffsets " + std::to_string(info->type) + " " + std::to_string(info->clockOffsetMHz));
    return SetOffset(info->type, info->clockOffsetMHz);
}
#endif

#ifdef FAKE_NVML_OLD
int nvmlDeviceSetGpcClkVfOffset(Device* device, int offset)
{
    FAKE_CHECK("nvmlDeviceSetGpcClkVfOffset");
    Record("nvmlDeviceSetGpcClkVfOffset " + std::to_string(offset));
    return SetOffset(0, offset);
}
int nvmlDeviceSetMemClkVfOffset(Device* device, int offset)
{
    FAKE_CHECK("nvmlDeviceSetMemClkVfOffset");
    Record("nvmlDeviceSetMemClkVfOffset " + std::to_string(offset));
    return SetOffset(2, offset);
}
#endif

const char* nvmlErrorString(int result)
{
    switch (result) {
    case 2: return "Invalid Argument";
    case 3: return "Not Supported";
    case 4: return "Insufficient Permissions";
    default: return "Unknown Error";
    }
}

int nvmlDeviceGetFanControlPolicy_v2(Device* device, unsigned fan, unsigned* policy)
{
    FAKE_CHECK("nvmlDeviceGetFanControlPolicy_v2");
    if (fan >= 2) return 2;
    *policy = Load().Policy[fan];
    return 0;
}

int nvmlDeviceSetFanSpeed_v2(Device* device, unsigned fan, unsigned speed)
{
    FAKE_CHECK("nvmlDeviceSetFanSpeed_v2");
    Record("nvmlDeviceSetFanSpeed_v2 " + std::to_string(fan) + " " + std::to_string(speed));
    if (fan >= 2 || speed > 100) return 2;
    Writable w = Load();
    w.Policy[fan] = 1;
    w.Speed[fan] = speed;
    Save(w);
    return 0;
}

int nvmlDeviceSetDefaultFanSpeed_v2(Device* device, unsigned fan)
{
    FAKE_CHECK("nvmlDeviceSetDefaultFanSpeed_v2");
    Record("nvmlDeviceSetDefaultFanSpeed_v2 " + std::to_string(fan));
    if (fan >= 2) return 2;
    Writable w = Load();
    w.Policy[fan] = 0;
    w.Speed[fan] = 35;
    Save(w);
    return 0;
}

int nvmlDeviceGetClockInfo(Device* device, int type, unsigned* mhz)
{
    FAKE_CHECK("nvmlDeviceGetClockInfo");
    if (type == 0) *mhz = 1500;
    else if (type == 2) *mhz = 3400;
    else return 2;
    return 0;
}

int nvmlDeviceGetMaxClockInfo(Device* device, int type, unsigned* mhz)
{
    FAKE_CHECK("nvmlDeviceGetMaxClockInfo");
    if (type == 0) *mhz = 1911;
    else if (type == 2) *mhz = 3500;
    else return 2;
    return 0;
}

int nvmlDeviceGetTemperature(Device* device, int sensor, unsigned* celsius)
{
    FAKE_CHECK("nvmlDeviceGetTemperature");
    if (sensor != 0) return 2;
    *celsius = 47;
    return 0;
}

int nvmlDeviceGetNumFans(Device* device, unsigned* count)
{
    FAKE_CHECK("nvmlDeviceGetNumFans");
    *count = 2;
    return 0;
}

// Power management: 100 … 300 W, 250 W by default; the driver refuses a limit outside.
int nvmlDeviceGetPowerManagementLimitConstraints(Device* device, unsigned* minimum, unsigned* maximum)
{
    FAKE_CHECK("nvmlDeviceGetPowerManagementLimitConstraints");
    *minimum = 100000;
    *maximum = 300000;
    return 0;
}

int nvmlDeviceGetPowerManagementDefaultLimit(Device* device, unsigned* limit)
{
    FAKE_CHECK("nvmlDeviceGetPowerManagementDefaultLimit");
    *limit = 250000;
    return 0;
}

int nvmlDeviceGetPowerManagementLimit(Device* device, unsigned* limit)
{
    FAKE_CHECK("nvmlDeviceGetPowerManagementLimit");
    *limit = Load().PowerLimitMw;
    return 0;
}

int nvmlDeviceGetPowerUsage(Device* device, unsigned* milliwatts)
{
    FAKE_CHECK("nvmlDeviceGetPowerUsage");
    *milliwatts = 187000;
    return 0;
}

int nvmlDeviceSetPowerManagementLimit(Device* device, unsigned limit)
{
    FAKE_CHECK("nvmlDeviceSetPowerManagementLimit");
    Record("nvmlDeviceSetPowerManagementLimit " + std::to_string(limit));
    if (limit < 100000 || limit > 300000) return 2;
    Writable w = Load();
    w.PowerLimitMw = limit;
    Save(w);
    return 0;
}

}  // extern "C"
