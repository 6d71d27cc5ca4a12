// NvVoltageControl: the core and memory supply voltages, set through the two digital
// potentiometers on the graphics processor's I2C bus. Every operation holds the board for its
// whole run, so transactions of different threads never interleave on the bus. The fields can be
// read from any thread at any time.
#pragma once

#include "Boardstate.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

enum class Regulator { Core, Memory };

// Volts the regulator gives at `code` (a higher code is a lower voltage), in single precision.
float VoltsFromCode(Regulator regulator, int32_t code);
// The voltage sliders run from 0 to 52; position p stands for code 63 − p.
int32_t CodeFromSliderPosition(int32_t position);
int32_t SliderPositionFromCode(int32_t code);

// I2C device addresses in their 8-bit form (write address; the read address is one more).
inline constexpr uint8_t CoreRegulatorAddress = 0x30;
inline constexpr uint8_t MemoryRegulatorAddress = 0x9C;
inline constexpr uint8_t RegulatorRegister = 0x00;
inline constexpr int32_t LowestCoreCode = 11;
inline constexpr int32_t LowestMemoryCode = 12;
inline constexpr int32_t HighestCode = 63;

class NvVoltageControl {
public:
    // Binds the I2C functions (a failure leaves every transaction failing) and reads the start
    // codes of both regulators.
    explicit NvVoltageControl(const HardwareServices& services);
    ~NvVoltageControl();
    NvVoltageControl(const NvVoltageControl&) = delete;
    NvVoltageControl& operator=(const NvVoltageControl&) = delete;

    // True only when both regulators answer; a code that cannot be read is 0.
    bool ReadRegulators();
    // Clamp, write, read back, then read both regulators again.
    void SetCoreCode(int32_t code);
    void SetMemoryCode(int32_t code);

    int32_t CoreCode() const;
    int32_t MemoryCode() const;
    int32_t StartCoreCode() const;
    int32_t StartMemoryCode() const;
    float CoreVolts() const;
    float MemoryVolts() const;

    // One bus transaction each; the low byte of every slot is sent, every byte read lands
    // zero-extended in its own slot of `bytes` (at least one). Result: 0, or the status of the
    // byte that failed.
    uint16_t RegulatorWrite(uint8_t device, std::span<const uint32_t> registers,
                            std::span<const uint32_t> data);
    uint16_t RegulatorRead(uint8_t device, std::span<const uint32_t> registers,
                           std::span<uint32_t> bytes);

private:
    struct VoltageFields {
        int32_t CoreCode = 0;
        int32_t MemoryCode = 0;
        int32_t StartCoreCode = 0;
        int32_t StartMemoryCode = 0;
        float CoreVolts = 0;
        float MemoryVolts = 0;
    };
    struct RegulatorFields {
        Regulator Which;
        uint8_t Address;
        int32_t LowestCode;
        int32_t VoltageFields::*Code;
        float VoltageFields::*Volts;
    };
    static const RegulatorFields CoreRegulator;
    static const RegulatorFields MemoryRegulator;

    bool BindI2C();
    const I2CEntryPoints& Library() const { return Services.Board.I2CLibrary.Functions; }
    uint16_t PortBit() const;
    uint16_t Send(uint16_t command, uint32_t byte, uint16_t flags);
    uint16_t Receive(uint16_t flags, uint32_t& slot);
    uint16_t CloseBus(uint16_t status);
    // Reads one regulator's register; the code and its volts change only on success.
    std::optional<int32_t> ReadCode(const RegulatorFields& regulator);
    void WriteSequence(const RegulatorFields& regulator, int32_t code);
    VoltageFields Snapshot() const;
    template <typename Change>
    void Update(Change change)
    {
        std::lock_guard lock(FieldsMutex);
        change(Fields);
    }

    HardwareServices Services;
    mutable std::mutex FieldsMutex;
    VoltageFields Fields;
};
