#include "BoardLink.h"

#include "BusLock.h"

#include <algorithm>
#include <string_view>

namespace monitor {

namespace {

template <typename Fn>
void Resolve(const platform::Module& module, const char* name, Fn& slot)
{
    slot = reinterpret_cast<Fn>(module.Symbol(name));
}

constexpr uint16_t PortBit = 0x40;  // the regulators sit on port 2
constexpr uint8_t CoreRegulator = 0x30;
constexpr uint8_t MemoryRegulator = 0x9C;

}  // namespace

float RegulatorVolts(int32_t code, bool core)
{
    const float p = core ? 47500.0f : 5100.0f;
    const float r = static_cast<float>(code) / 64.0f * 50000.0f + 150.0f;
    const float parallel = r * p / (r + p);
    return static_cast<float>((5360.0f / parallel + 1.0f) * 0.8);
}

std::unique_ptr<BoardLink> BoardLink::Load(platform::ModuleLoader& loader,
                                           const std::filesystem::path& absolutePath,
                                           std::string* error)
{
    auto module = loader.Load(absolutePath);
    if (!module) {
        if (error)
            *error = "cannot load the board library " + absolutePath.string();
        return nullptr;
    }
    std::unique_ptr<BoardLink> link(new BoardLink());
    link->LibraryPath = absolutePath;
    BoardFunctions& f = link->F;
    Resolve(*module, "nvuClockInit", f.ClockInit);
    Resolve(*module, "nvuClockUnInit", f.ClockUnInit);
    Resolve(*module, "nvuClockGetCurrent", f.ClockGetCurrent);
    Resolve(*module, "nvuClockGet3D", f.ClockGet3D);
    Resolve(*module, "nvuClockSet3D", f.ClockSet3D);
    Resolve(*module, "nvuClockGet3DLimits", f.ClockGet3DLimits);
    Resolve(*module, "nvuClock3DInternalTestExists", f.Clock3DInternalTestExists);
    Resolve(*module, "nvuFanSpeedVariable", f.FanSpeedVariable);
    Resolve(*module, "nvuFanGetSpeed", f.FanGetSpeed);
    Resolve(*module, "nvuFanSetSpeed", f.FanSetSpeed);
    Resolve(*module, "nvuThermGetTemperature", f.ThermGetTemperature);
    Resolve(*module, "nvuI2CInit", f.I2CInit);
    Resolve(*module, "nvuI2CAccess32", f.I2CAccess32);
    Resolve(*module, "nvuLibraryDescribe", f.LibraryDescribe);
    Resolve(*module, "nvuLibraryIdentify", f.LibraryIdentify);
    Resolve(*module, "nvuPowerGetLimits", f.PowerGetLimits);
    Resolve(*module, "nvuPowerGetDraw", f.PowerGetDraw);
    Resolve(*module, "nvuPowerSetLimit", f.PowerSetLimit);
    Resolve(*module, "nvuVoltageGetOffset", f.VoltageGetOffset);
    Resolve(*module, "nvuVoltageSetOffset", f.VoltageSetOffset);
    link->Module = std::move(module);
    return link;
}

BoardLink::~BoardLink() = default;

const BoardIdentity& BoardLink::Identity() const
{
    if (Identified)
        return *Identified;
    BoardIdentity id;
    char text[512] = {};
    if (F.LibraryIdentify && F.LibraryIdentify(text, sizeof text) == 0) {
        std::string_view lines(text);
        while (!lines.empty()) {
            const std::size_t end = std::min(lines.find('\n'), lines.size());
            const std::string_view line = lines.substr(0, end);
            lines.remove_prefix(std::min(end + 1, lines.size()));
            const std::size_t equals = line.find('=');
            if (equals == std::string_view::npos)
                continue;
            const std::string_view key = line.substr(0, equals);
            std::string value(line.substr(equals + 1));
            if (key == "backend")
                id.Backend = std::move(value);
            else if (key == "name")
                id.Name = std::move(value);
            else if (key == "driver")
                id.Driver = std::move(value);
            else if (key == "card")
                id.Card = std::move(value);
        }
    } else if (F.LibraryDescribe && F.LibraryDescribe(text, sizeof text) == 0) {
        id.Name = text;
        id.Card = text;
    }
    Identified = std::move(id);
    return *Identified;
}

std::optional<BoardLink::Clocks> BoardLink::CurrentClocks() const
{
    Clocks clocks;
    if (!F.ClockGetCurrent || F.ClockGetCurrent(&clocks.Core, &clocks.Memory) != 0)
        return std::nullopt;
    return clocks;
}

std::optional<int32_t> BoardLink::Temperature() const
{
    int32_t celsius = 0;
    if (!F.ThermGetTemperature || F.ThermGetTemperature(&celsius) != 0)
        return std::nullopt;
    return celsius;
}

std::optional<uint32_t> BoardLink::FanPercent() const
{
    uint32_t percent = 0;
    if (!F.FanGetSpeed || F.FanGetSpeed(&percent) != 0 || percent > 100)
        return std::nullopt;
    return percent;
}

bool BoardLink::FanVariable() const { return F.FanSpeedVariable && F.FanSpeedVariable() != 0; }

int32_t BoardLink::SetFanPercent(uint32_t percent) const
{
    if (!F.FanSetSpeed)
        return -1;
    return F.FanSetSpeed(percent);
}

// One register read: open, address, register 0, repeated start with the read address, one byte
// with stop, close.
std::optional<int32_t> BoardLink::ReadRegulatorCode(uint8_t device, const BusWait& wait, bool& busGivenUp)
{
    BusLock lock(wait);
    busGivenUp = lock.GaveUp();
    if (busGivenUp)
        return std::nullopt;
    uint32_t bus = 0;
    uint16_t data = 0;
    if (F.I2CAccess32(&bus, 1, &data, PortBit) != 0)
        return std::nullopt;
    auto send = [&](uint16_t byte, uint16_t flags) {
        data = byte;
        return F.I2CAccess32(&bus, 3, &data, PortBit | flags);
    };
    uint16_t status = send(device, 0x05);
    if (status == 0)
        status = send(0x00, 0x04);
    if (status == 0)
        status = send(static_cast<uint16_t>(device + 1), 0x05);
    if (status == 0) {
        data = 0;
        status = F.I2CAccess32(&bus, 4, &data, PortBit | 0x02);
    }
    uint32_t copy = bus;
    uint16_t none = 0;
    F.I2CAccess32(&copy, 2, &none, 0);
    if (status != 0)
        return std::nullopt;
    return static_cast<int32_t>(data & 0x3F);
}

Voltages BoardLink::ReadVoltages(const BusWait& wait)
{
    if (!I2CTried) {
        I2CTried = true;
        I2CReady = F.I2CInit && F.I2CAccess32 && F.I2CInit(1) != 0;
    }
    Voltages volts;
    if (!I2CReady)
        return volts;
    // A bus held elsewhere past the wait is not waited for twice in one reading.
    bool busGivenUp = false;
    if (auto code = ReadRegulatorCode(CoreRegulator, wait, busGivenUp))
        volts.Core = RegulatorVolts(*code, true);
    if (busGivenUp)
        return volts;
    if (auto code = ReadRegulatorCode(MemoryRegulator, wait, busGivenUp))
        volts.Memory = RegulatorVolts(*code, false);
    return volts;
}

}  // namespace monitor
