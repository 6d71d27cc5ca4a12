#include "Nvvoltageunit.h"

#include "common/monitor/BusLock.h"

#include "platform/os/Paths.h"

#include <algorithm>
#include <array>
#include <ostream>

namespace {

enum : uint16_t { OpenBus = 1, CloseBusCommand = 2, WriteByte = 3, ReadByte = 4 };
enum : uint16_t { Start = 0x01, Stop = 0x02, Acknowledge = 0x04 };
// A transaction that did not get the bus lock in time fails like one the bus refused.
constexpr uint16_t BusGivenUpStatus = 0xFFFE;

}  // namespace

const NvVoltageControl::RegulatorFields NvVoltageControl::CoreRegulator{
    Regulator::Core, CoreRegulatorAddress, LowestCoreCode, &VoltageFields::CoreCode,
    &VoltageFields::CoreVolts};
const NvVoltageControl::RegulatorFields NvVoltageControl::MemoryRegulator{
    Regulator::Memory, MemoryRegulatorAddress, LowestMemoryCode, &VoltageFields::MemoryCode,
    &VoltageFields::MemoryVolts};

float VoltsFromCode(Regulator regulator, int32_t code)
{
    // 50 kΩ potentiometer with 150 Ω wiper, in parallel with P, against 5,360 Ω on a 0.8 V
    // reference.
    const float parallel = regulator == Regulator::Core ? 47500.0f : 5100.0f;
    const float r = static_cast<float>(code) / 64.0f * 50000.0f + 150.0f;
    const float rp = r * parallel / (r + parallel);
    return static_cast<float>((5360.0f / rp + 1.0f) * 0.8);
}

int32_t CodeFromSliderPosition(int32_t position) { return HighestCode - position; }
int32_t SliderPositionFromCode(int32_t code) { return HighestCode - code; }

NvVoltageControl::NvVoltageControl(const HardwareServices& services) : Services(services)
{
    BoardGuard guard(Services.Board);
    Services.Board.I2CLibrary.Attach();
    BindI2C();
    Services.Board.I2CPort = 2;
    int32_t core = ReadCode(CoreRegulator).value_or(0);
    int32_t memory = ReadCode(MemoryRegulator).value_or(0);
    Update([&](VoltageFields& f) {
        f.StartCoreCode = f.CoreCode = core;
        f.StartMemoryCode = f.MemoryCode = memory;
    });
}

NvVoltageControl::~NvVoltageControl()
{
    BoardGuard guard(Services.Board);
    Services.Board.I2CLibrary.Detach();
}

bool NvVoltageControl::BindI2C()
{
    auto& binding = Services.Board.I2CLibrary;
    auto module = Services.Loader.Load(BoardLibraryPath(Services));
    // Whatever was bound before is given up: after a failed binding every transaction fails.
    binding.Functions = I2CEntryPoints::Unbound();
    binding.Module.reset();
    if (!module) {
        platform::Dialogs& dialogs = Services.Dialogs;
        Services.Board.Report([&dialogs] {
            dialogs.MessageBox("invalid hInst", std::nullopt, platform::MessageIcon::None,
                               platform::MessageButtons::Ok);
        });
        return false;
    }
    I2CEntryPoints f = I2CEntryPoints::Unbound();
    const char* missing = nullptr;
    if (!ResolveEntryPoint(*module, "nvuI2CInit", f.nvuI2CInit))
        missing = "invalid pNvi2cInit\n";
    else if (!ResolveEntryPoint(*module, "nvuI2CAccess32", f.nvuI2CAccess32))
        missing = "invalid pNvi2caccess\n";
    else if (!ResolveEntryPoint(*module, "nvuGPIOAccess32", f.nvuGPIOAccess32))
        missing = "invalid pNvGPIOaccess\n";
    if (missing != nullptr) {
        Services.Debugger << missing << std::flush;
        return false;  // the library is released with `module`
    }
    binding.Module = std::move(module);
    if (f.nvuI2CInit(1) == 0) {
        // The library stays loaded, but a bus that could not be prepared is not used.
        Services.Debugger << "unable to initialize nvgpio\n" << std::flush;
        return false;
    }
    binding.Functions = f;
    return true;
}

uint16_t NvVoltageControl::PortBit() const
{
    switch (Services.Board.I2CPort) {
    case 0: return 0x80;
    case 2: return 0x40;
    default: return 0;
    }
}

uint16_t NvVoltageControl::Send(uint16_t command, uint32_t byte, uint16_t flags)
{
    uint16_t data = static_cast<uint16_t>(byte & 0xFF);
    return Library().nvuI2CAccess32(&Services.Board.BusHandle, command, &data, flags);
}

uint16_t NvVoltageControl::Receive(uint16_t flags, uint32_t& slot)
{
    uint16_t data = 0;
    uint16_t status = Library().nvuI2CAccess32(&Services.Board.BusHandle, ReadByte, &data, flags);
    slot = data & 0xFFu;
    return status;
}

uint16_t NvVoltageControl::CloseBus(uint16_t status)
{
    uint32_t handle = Services.Board.BusHandle;
    uint16_t data = 0;
    Library().nvuI2CAccess32(&handle, CloseBusCommand, &data, 0);
    return status;
}

uint16_t NvVoltageControl::RegulatorWrite(uint8_t device, std::span<const uint32_t> registers,
                                          std::span<const uint32_t> data)
{
    BoardGuard guard(Services.Board);
    // Other programs of the suite (a Monitor of its own) use the bus too.
    monitor::BusLock busLock({Services.BusStop});
    if (busLock.GaveUp())
        return BusGivenUpStatus;
    const uint16_t port = PortBit();
    if (uint16_t status = Send(OpenBus, 0, port); status != 0)
        return status;
    if (uint16_t status = Send(WriteByte, device, port | Start | Acknowledge); status != 0)
        return CloseBus(status);
    if (data.empty()) {
        uint16_t status = 0;
        if (!registers.empty())
            status = Send(WriteByte, registers.front(), port | Stop | Acknowledge);
        return CloseBus(status);
    }
    for (uint32_t reg : registers)
        if (uint16_t status = Send(WriteByte, reg, port | Acknowledge); status != 0)
            return CloseBus(status);
    uint16_t status = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        const bool last = i + 1 == data.size();
        status = Send(WriteByte, data[i], port | Acknowledge | (last ? Stop : 0));
        if (status != 0)
            break;
    }
    return CloseBus(status);
}

uint16_t NvVoltageControl::RegulatorRead(uint8_t device, std::span<const uint32_t> registers,
                                         std::span<uint32_t> bytes)
{
    BoardGuard guard(Services.Board);
    // Other programs of the suite (a Monitor of its own) use the bus too.
    monitor::BusLock busLock({Services.BusStop});
    if (busLock.GaveUp())
        return BusGivenUpStatus;
    const uint16_t port = PortBit();
    if (uint16_t status = Send(OpenBus, 0, port); status != 0)
        return status;
    if (!registers.empty()) {
        if (uint16_t status = Send(WriteByte, device, port | Start | Acknowledge); status != 0)
            return CloseBus(status);
        for (uint32_t reg : registers)
            if (uint16_t status = Send(WriteByte, reg, port | Acknowledge); status != 0)
                return CloseBus(status);
    }
    // A repeated start when the register was sent first.
    uint16_t status = Send(WriteByte, device + 1u, port | Start | Acknowledge);
    for (size_t i = 0; status == 0 && i < bytes.size(); ++i) {
        const bool last = i + 1 == bytes.size();
        status = Receive(port | (last ? Stop : Acknowledge), bytes[i]);
    }
    return CloseBus(status);
}

std::optional<int32_t> NvVoltageControl::ReadCode(const RegulatorFields& regulator)
{
    const std::array<uint32_t, 1> registers{RegulatorRegister};
    std::array<uint32_t, 1> byte{0};
    if (RegulatorRead(regulator.Address, registers, byte) != 0)
        return std::nullopt;
    const auto code = static_cast<int32_t>(byte[0]);
    const float volts = VoltsFromCode(regulator.Which, code);
    Update([&](VoltageFields& f) {
        f.*regulator.Code = code;
        f.*regulator.Volts = volts;
    });
    return code;
}

bool NvVoltageControl::ReadRegulators()
{
    BoardGuard guard(Services.Board);
    Update([](VoltageFields& f) { f.CoreCode = f.MemoryCode = 0; });
    Services.Board.I2CPort = 2;
    // A regulator that did not answer reads 0; after the core, the memory is not asked.
    if (!ReadCode(CoreRegulator))
        return false;
    return ReadCode(MemoryRegulator).has_value();
}

void NvVoltageControl::WriteSequence(const RegulatorFields& regulator, int32_t code)
{
    BoardGuard guard(Services.Board);
    Services.Board.I2CPort = 2;
    const int32_t clamped = std::clamp(code, regulator.LowestCode, HighestCode);
    Update([&](VoltageFields& f) { f.*regulator.Code = clamped; });
    const std::array<uint32_t, 1> registers{RegulatorRegister};
    const std::array<uint32_t, 1> data{static_cast<uint32_t>(clamped) & 0xFFu};
    // A bus given up because the program closes has nothing to report.
    if (RegulatorWrite(regulator.Address, registers, data) != 0 && !Services.BusStop.stop_requested())
        Services.Board.ReportMessage(Services.Dialogs, " Write Error !");
    std::array<uint32_t, 1> readBack{0};
    if (RegulatorRead(regulator.Address, registers, readBack) != 0) {
        if (!Services.BusStop.stop_requested())
            Services.Board.ReportMessage(Services.Dialogs, "read error");
        return;
    }
    Update([&](VoltageFields& f) { f.*regulator.Code = static_cast<int32_t>(readBack[0]); });
    ReadRegulators();
}

void NvVoltageControl::SetCoreCode(int32_t code) { WriteSequence(CoreRegulator, code); }
void NvVoltageControl::SetMemoryCode(int32_t code) { WriteSequence(MemoryRegulator, code); }

NvVoltageControl::VoltageFields NvVoltageControl::Snapshot() const
{
    std::lock_guard lock(FieldsMutex);
    return Fields;
}

int32_t NvVoltageControl::CoreCode() const { return Snapshot().CoreCode; }
int32_t NvVoltageControl::MemoryCode() const { return Snapshot().MemoryCode; }
int32_t NvVoltageControl::StartCoreCode() const { return Snapshot().StartCoreCode; }
int32_t NvVoltageControl::StartMemoryCode() const { return Snapshot().StartMemoryCode; }
float NvVoltageControl::CoreVolts() const { return Snapshot().CoreVolts; }
float NvVoltageControl::MemoryVolts() const { return Snapshot().MemoryVolts; }
