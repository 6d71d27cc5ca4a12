#include "FakeBoardFixture.h"
#include "OperationLog.h"
#include "volbrin/Nvvoltageunit.h"

#include <array>
#include <cstdio>

namespace {

using doubles::DialogCall;

std::string ThreeDecimals(float volts)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.3f", volts);
    return text;
}

class VoltageControlTest : public FakeBoardTest {
protected:
    void SetUp() override { Gpu.RegisterWith(Loader); }
};

TEST_F(VoltageControlTest, ConstructionReadsBothStartCodesByteByByte)
{
    Gpu.QueueI2CReadBytes({40, 45});
    NvVoltageControl voltage(Services);
    EXPECT_EQ(Gpu.Calls(), Join({{"nvuI2CInit 1 = 1"}, ReadTransaction(0x30, 40),
                                 ReadTransaction(0x9C, 45)}));
    EXPECT_EQ(voltage.StartCoreCode(), 40);
    EXPECT_EQ(voltage.StartMemoryCode(), 45);
    EXPECT_EQ(voltage.CoreCode(), 40);
    EXPECT_EQ(voltage.MemoryCode(), 45);
    EXPECT_EQ(voltage.CoreVolts(), VoltsFromCode(Regulator::Core, 40));
    EXPECT_EQ(voltage.MemoryVolts(), VoltsFromCode(Regulator::Memory, 45));
    EXPECT_TRUE(Dialogs.Calls().empty());
    EXPECT_TRUE(Debugger.str().empty());
    EXPECT_EQ(Gpu.CallsOf("nvuGPIOAccess32"), Lines{}) << "no GPIO line is touched";
}

TEST_F(VoltageControlTest, ReadRegulatorsReadsCoreThenMemory)
{
    NvVoltageControl voltage(Services);
    Gpu.ClearCalls();
    Gpu.QueueI2CReadBytes({32, 50});
    EXPECT_TRUE(voltage.ReadRegulators());
    EXPECT_EQ(Gpu.Calls(), Join({ReadTransaction(0x30, 32), ReadTransaction(0x9C, 50)}));
    EXPECT_EQ(voltage.CoreCode(), 32);
    EXPECT_EQ(voltage.MemoryCode(), 50);
    EXPECT_EQ(ThreeDecimals(voltage.CoreVolts()), "1.061");
    EXPECT_EQ(ThreeDecimals(voltage.MemoryVolts()), "1.750");
}

TEST_F(VoltageControlTest, WriteSequenceClampsWritesReadsBackAndRereads)
{
    struct Case {
        Regulator Which;
        int32_t Asked;
        int Written;
    };
    const Case cases[] = {
        {Regulator::Core, 5, 11},    {Regulator::Core, 70, 63},   {Regulator::Core, 11, 11},
        {Regulator::Core, -3, 11},   {Regulator::Memory, 11, 12}, {Regulator::Memory, 70, 63},
        {Regulator::Memory, 12, 12}, {Regulator::Memory, 40, 40},
    };
    NvVoltageControl voltage(Services);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Asked));
        const bool core = c.Which == Regulator::Core;
        const int address = core ? 0x30 : 0x9C;
        const int otherCode = 33;
        Gpu.ClearCalls();
        // The regulator reads back what was written; the rereads see it and the other code.
        Gpu.QueueI2CReadBytes({static_cast<uint8_t>(c.Written)});
        if (core)
            Gpu.QueueI2CReadBytes({static_cast<uint8_t>(c.Written), otherCode});
        else
            Gpu.QueueI2CReadBytes({otherCode, static_cast<uint8_t>(c.Written)});
        if (core)
            voltage.SetCoreCode(c.Asked);
        else
            voltage.SetMemoryCode(c.Asked);
        EXPECT_EQ(Gpu.Calls(),
                  Join({WriteTransaction(address, c.Written), ReadTransaction(address, c.Written),
                        ReadTransaction(0x30, core ? c.Written : otherCode),
                        ReadTransaction(0x9C, core ? otherCode : c.Written)}));
        EXPECT_EQ(core ? voltage.CoreCode() : voltage.MemoryCode(), c.Written);
        EXPECT_EQ(core ? voltage.CoreVolts() : voltage.MemoryVolts(), VoltsFromCode(c.Which, c.Written));
    }
    EXPECT_TRUE(Dialogs.Calls().empty());
}

TEST_F(VoltageControlTest, FieldTakesTheValueTheRegulatorReadsBack)
{
    NvVoltageControl voltage(Services);
    Gpu.ClearCalls();
    Gpu.QueueI2CReadBytes({20, 20, 45});
    voltage.SetCoreCode(30);
    EXPECT_EQ(Gpu.CallsOf("nvuI2CAccess32")[3], Access(3, 30, 0x46, 0, 30));
    EXPECT_EQ(voltage.CoreCode(), 20);
    EXPECT_EQ(voltage.CoreVolts(), VoltsFromCode(Regulator::Core, 20));
}

TEST_F(VoltageControlTest, BusThatCannotBeOpenedMeansNoRegulators)
{
    Gpu.FailAlways("nvuI2CAccess32", 1);
    NvVoltageControl voltage(Services);
    EXPECT_EQ(voltage.StartCoreCode(), 0);
    EXPECT_EQ(voltage.StartMemoryCode(), 0);
    Gpu.ClearCalls();
    EXPECT_FALSE(voltage.ReadRegulators());
    EXPECT_EQ(Gpu.Calls(), Lines{Access(1, 0, 0x40, 1, 0)}) << "no close after a failed open";
    EXPECT_TRUE(Dialogs.Calls().empty());

    voltage.SetCoreCode(5);
    EXPECT_EQ(Dialogs.Texts(), (Lines{" Write Error !", "read error"}));
    EXPECT_EQ(voltage.CoreCode(), 11) << "keeps the clamped value";
    EXPECT_EQ(Gpu.Calls().size(), 3u) << "no reread after the failed read-back";
}

// Each call of a transaction failing in turn: the transaction ends at once and closes the bus
// (except when the open itself failed).
uint16_t (*ForwardAccess)(uint32_t*, uint16_t, uint16_t*, uint16_t) = nullptr;
doubles::FakeGpuLibrary* ArmedGpu = nullptr;
int FailAtCall = 0;
int CallNumber = 0;

uint16_t AccessFailingOnce(uint32_t* bus, uint16_t command, uint16_t* data, uint16_t flags)
{
    if (++CallNumber == FailAtCall)
        ArmedGpu->FailNext("nvuI2CAccess32", 2);
    return ForwardAccess(bus, command, data, flags);
}

class TransactionTest : public FakeBoardTest {
protected:
    void SetUp() override
    {
        auto symbols = Gpu.Symbols();
        ForwardAccess = reinterpret_cast<decltype(ForwardAccess)>(symbols["nvuI2CAccess32"]);
        symbols["nvuI2CAccess32"] = reinterpret_cast<void*>(&AccessFailingOnce);
        Loader.Register("nvgpio.so", symbols);
        ArmedGpu = &Gpu;
        Arm(0);
    }
    void TearDown() override { ArmedGpu = nullptr; }
    void Arm(int call)
    {
        FailAtCall = call;
        CallNumber = 0;
        Gpu.ClearCalls();
    }

    // The expected log when call `failing` (1-based) of `full` fails; `full` ends with the close.
    static Lines Truncated(const Lines& full, const Lines& failedForm, size_t failing)
    {
        Lines expected(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(failing - 1));
        expected.push_back(failedForm[failing - 1]);
        if (failing > 1)
            expected.push_back(full.back());
        return expected;
    }
};

TEST_F(TransactionTest, ReadEndsAtTheFirstFailingByte)
{
    NvVoltageControl voltage(Services);
    const Lines full = ReadTransaction(0x30, 0);
    const Lines failed = {Access(1, 0, 0x40, 2, 0), Access(3, 0x30, 0x45, 2, 0x30),
                          Access(3, 0, 0x44, 2, 0), Access(3, 0x31, 0x45, 2, 0x31),
                          Access(4, 0, 0x42, 2, 0)};
    for (size_t failing = 1; failing <= failed.size(); ++failing) {
        SCOPED_TRACE(failing);
        Arm(static_cast<int>(failing));
        const std::array<uint32_t, 1> registers{0};
        std::array<uint32_t, 1> bytes{77};
        EXPECT_EQ(voltage.RegulatorRead(0x30, registers, bytes), 2);
        EXPECT_EQ(Gpu.Calls(), Truncated(full, failed, failing));
    }
}

TEST_F(TransactionTest, WriteEndsAtTheFirstFailingByte)
{
    NvVoltageControl voltage(Services);
    const Lines full = WriteTransaction(0x9C, 40);
    const Lines failed = {Access(1, 0, 0x40, 2, 0), Access(3, 0x9C, 0x45, 2, 0x9C),
                          Access(3, 0, 0x44, 2, 0), Access(3, 40, 0x46, 2, 40)};
    for (size_t failing = 1; failing <= failed.size(); ++failing) {
        SCOPED_TRACE(failing);
        Arm(static_cast<int>(failing));
        const std::array<uint32_t, 1> registers{0};
        const std::array<uint32_t, 1> data{40};
        EXPECT_EQ(voltage.RegulatorWrite(0x9C, registers, data), 2);
        EXPECT_EQ(Gpu.Calls(), Truncated(full, failed, failing));
    }
}

TEST_F(TransactionTest, TransactionsOfOtherShapesFollowTheSameFlags)
{
    NvVoltageControl voltage(Services);
    Arm(0);
    // Two data bytes: only the last carries the stop; the low byte of each slot is sent.
    const std::array<uint32_t, 1> registers{0x05};
    const std::array<uint32_t, 2> data{0x1FF, 0x07};
    EXPECT_EQ(voltage.RegulatorWrite(0x30, registers, data), 0);
    // No data bytes: the first register byte alone, with the stop.
    const std::array<uint32_t, 2> twoRegisters{0x01, 0x02};
    EXPECT_EQ(voltage.RegulatorWrite(0x30, twoRegisters, std::span<const uint32_t>{}), 0);
    // Two bytes read without a register: straight to the read address.
    Gpu.QueueI2CReadBytes({0xAB, 0xCD});
    std::array<uint32_t, 2> bytes{};
    EXPECT_EQ(voltage.RegulatorRead(0x9C, std::span<const uint32_t>{}, bytes), 0);
    EXPECT_EQ(bytes, (std::array<uint32_t, 2>{0xAB, 0xCD}));
    EXPECT_EQ(Gpu.Calls(), (Lines{
                               Access(1, 0, 0x40, 0, 0), Access(3, 0x30, 0x45, 0, 0x30),
                               Access(3, 5, 0x44, 0, 5), Access(3, 0xFF, 0x44, 0, 0xFF),
                               Access(3, 7, 0x46, 0, 7), Access(2, 0, 0, 0, 0),
                               Access(1, 0, 0x40, 0, 0), Access(3, 0x30, 0x45, 0, 0x30),
                               Access(3, 1, 0x46, 0, 1), Access(2, 0, 0, 0, 0),
                               Access(1, 0, 0x40, 0, 0), Access(3, 0x9D, 0x45, 0, 0x9D),
                               Access(4, 0, 0x44, 0, 0xAB), Access(4, 0, 0x42, 0, 0xCD),
                               Access(2, 0, 0, 0, 0),
                           }));
}

TEST_F(TransactionTest, FailedCoreReadSkipsTheMemoryRegulator)
{
    NvVoltageControl voltage(Services);
    Arm(2);  // the core's address byte is not acknowledged
    EXPECT_FALSE(voltage.ReadRegulators());
    EXPECT_EQ(Gpu.Calls().size(), 3u);
    EXPECT_EQ(voltage.CoreCode(), 0);
    EXPECT_EQ(voltage.MemoryCode(), 0);

    Gpu.QueueI2CReadBytes({25});
    Arm(8);  // the memory's address byte
    EXPECT_FALSE(voltage.ReadRegulators());
    EXPECT_EQ(voltage.CoreCode(), 25);
    EXPECT_EQ(voltage.MemoryCode(), 0);
    EXPECT_TRUE(Dialogs.Calls().empty());
}

TEST_F(TransactionTest, FailedWriteStillReadsBack)
{
    NvVoltageControl voltage(Services);
    Arm(4);  // the data byte
    Gpu.QueueI2CReadBytes({44, 44, 50});
    voltage.SetCoreCode(30);
    EXPECT_EQ(Dialogs.Texts(), Lines{" Write Error !"});
    EXPECT_EQ(voltage.CoreCode(), 44);
    EXPECT_EQ(voltage.MemoryCode(), 50);
}

TEST_F(VoltageControlTest, MissingLibraryShowsInvalidHInst)
{
    Loader.Unregister("nvgpio.so");
    NvVoltageControl voltage(Services);
    ASSERT_EQ(Dialogs.Calls().size(), 1u);
    const DialogCall box = Dialogs.Calls()[0];
    EXPECT_EQ(box.Kind, DialogCall::CallKind::MessageBox);
    EXPECT_EQ(box.Text, "invalid hInst");
    EXPECT_EQ(box.Caption, std::nullopt);
    EXPECT_EQ(box.Icon, platform::MessageIcon::None);
    EXPECT_EQ(box.Buttons, platform::MessageButtons::Ok);
    EXPECT_TRUE(Debugger.str().empty());
    EXPECT_FALSE(voltage.ReadRegulators());
    EXPECT_EQ(Dialogs.Calls().size(), 1u);
}

TEST_F(VoltageControlTest, MissingEntryPointWritesTheDebuggerTextAndReleasesTheLibrary)
{
    const std::pair<const char*, const char*> cases[] = {
        {"nvuI2CInit", "invalid pNvi2cInit\n"},
        {"nvuI2CAccess32", "invalid pNvi2caccess\n"},
        {"nvuGPIOAccess32", "invalid pNvGPIOaccess\n"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        Debugger.str("");
        Gpu.ClearCalls();
        Gpu.RegisterWith(Loader, {name});
        NvVoltageControl voltage(Services);
        EXPECT_EQ(Debugger.str(), text);
        EXPECT_EQ(Loader.OpenCount(), 0);
        EXPECT_TRUE(Gpu.Calls().empty()) << "nvuI2CInit is not called";
        EXPECT_FALSE(voltage.ReadRegulators());
        voltage.SetMemoryCode(20);
        EXPECT_EQ(Dialogs.Texts(), (Lines{" Write Error !", "read error"}));
        Dialogs.Clear();
    }
}

TEST_F(VoltageControlTest, FailedInitKeepsTheLibraryButNoTransactionReachesIt)
{
    Gpu.SetI2CInitResult(0);
    NvVoltageControl voltage(Services);
    EXPECT_EQ(Debugger.str(), "unable to initialize nvgpio\n");
    EXPECT_EQ(Loader.OpenCount(), 1);
    EXPECT_FALSE(voltage.ReadRegulators());
    voltage.SetCoreCode(20);
    EXPECT_EQ(Dialogs.Texts(), (Lines{" Write Error !", "read error"}));
    EXPECT_EQ(Gpu.Calls(), Lines{"nvuI2CInit 1 = 0"});
}

TEST(VoltsFromCode, TableOfCodesAndSliderPositions)
{
    struct Row {
        int32_t Code, Position;
        const char *Core, *Memory;
    };
    const Row rows[] = {
        // Code 12 on the core gives 1.34046 V, which shows as 1.340.
        {11, 52, "1.381", "2.131"}, {12, 51, "1.340", "2.091"}, {25, 38, "1.108", "1.859"},
        {32, 31, "1.061", "1.811"}, {50, 13, "1.000", "1.750"}, {63, 0, "0.977", "1.728"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Code);
        EXPECT_EQ(SliderPositionFromCode(row.Code), row.Position);
        EXPECT_EQ(CodeFromSliderPosition(row.Position), row.Code);
        EXPECT_EQ(ThreeDecimals(VoltsFromCode(Regulator::Core, row.Code)), row.Core);
        EXPECT_EQ(ThreeDecimals(VoltsFromCode(Regulator::Memory, row.Code)), row.Memory);
    }
    EXPECT_NEAR(VoltsFromCode(Regulator::Core, 0), 29.5f, 0.05f);
}

}  // namespace
