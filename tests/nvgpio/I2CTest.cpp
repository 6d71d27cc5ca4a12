// The I2C bus byte by byte: the regulator transactions of the advanced utility, and the
// transactions a correct device refuses.
#include "BoardFixture.h"

namespace nvgpiotest {
namespace {

using I2CTest = BoardTest;

struct Byte {
    uint16_t Command, Data, Flags, Status;
};

// Runs the bytes on a freshly opened bus and closes it; returns the data words after each byte.
std::vector<uint16_t> Transact(Library& lib, const std::vector<Byte>& bytes)
{
    uint32_t bus = 0;
    uint16_t data = 0;
    EXPECT_EQ(lib.I2CAccess32(&bus, 1, &data, 0x40), 0);
    EXPECT_NE(bus, 0u);
    std::vector<uint16_t> words;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        data = bytes[i].Data;
        EXPECT_EQ(lib.I2CAccess32(&bus, bytes[i].Command, &data, bytes[i].Flags), bytes[i].Status) << "byte " << i;
        words.push_back(data);
    }
    uint32_t copy = bus;
    data = 0;
    EXPECT_EQ(lib.I2CAccess32(&copy, 2, &data, 0), 0);
    return words;
}

TEST_F(I2CTest, RegulatorWriteAndReadBackByteByByte)
{
    for (auto [address, code] : {std::pair<uint16_t, uint16_t>{0x30, 11}, {0x9C, 12}}) {
        SCOPED_TRACE(address);
        Transact(Lib, {{3, address, 0x45, 0}, {3, 0x00, 0x44, 0}, {3, code, 0x46, 0}});
        auto words = Transact(Lib, {{3, address, 0x45, 0}, {3, 0x00, 0x44, 0},
                                    {3, uint16_t(address + 1), 0x45, 0}, {4, 0, 0x42, 0}});
        EXPECT_EQ(words.back() & 0xFF, code);
    }
    uint16_t core = 0, memory = 0;
    EXPECT_EQ(ReadRegister(0x30, core), 0);
    EXPECT_EQ(ReadRegister(0x9C, memory), 0);
    EXPECT_EQ(core, 11);
    EXPECT_EQ(memory, 12);
}

TEST_F(I2CTest, StartCodesAndOnlySixBitsAreKept)
{
    uint16_t code = 0;
    ASSERT_EQ(ReadRegister(0x30, code), 0);
    EXPECT_EQ(code, 32);
    ASSERT_EQ(WriteRegister(0x30, 0xFF), 0);
    ASSERT_EQ(ReadRegister(0x30, code), 0);
    EXPECT_EQ(code, 63);
}

TEST_F(I2CTest, RefusedTransactions)
{
    struct Case {
        const char* Name;
        std::vector<Byte> Bytes;
    };
    const std::vector<Case> cases = {
        {"wrong address", {{3, 0x32, 0x45, 1}}},
        {"wrong read address", {{3, 0x33, 0x45, 1}, {4, 0, 0x42, 4}}},
        {"regulators on port 2 only", {{3, 0x30, 0x85, 1}}},
        {"register byte before a start", {{3, 0x00, 0x44, 4}}},
        {"read before a read address", {{4, 0, 0x42, 4}}},
        {"read after the write address", {{3, 0x30, 0x45, 0}, {4, 0, 0x42, 4}}},
        {"a register that does not exist", {{3, 0x30, 0x45, 0}, {3, 0x01, 0x44, 1}}},
        {"bytes after a refused one", {{3, 0x32, 0x45, 1}, {3, 0x00, 0x44, 4}, {3, 20, 0x46, 4}}},
        {"second data byte", {{3, 0x30, 0x45, 0}, {3, 0x00, 0x44, 0}, {3, 20, 0x44, 0}, {3, 21, 0x46, 1}}},
        {"byte after the stop", {{3, 0x30, 0x45, 0}, {3, 0x00, 0x44, 0}, {3, 20, 0x46, 0}, {3, 22, 0x46, 4}}},
        {"port changes inside a transaction", {{3, 0x30, 0x45, 0}, {3, 0x00, 0x04, 4}}},
        {"read after the master ended the read",
         {{3, 0x30, 0x45, 0}, {3, 0x00, 0x44, 0}, {3, 0x31, 0x45, 0}, {4, 0, 0x40, 0}, {4, 0, 0x42, 4}}},
        {"read with a start", {{3, 0x31, 0x45, 0}, {4, 0, 0x41, 4}}},
        {"unknown flag bits", {{3, 0x30, 0x4D, 2}}},
        {"both port bits", {{3, 0x30, 0xC5, 2}}},
        {"unknown command", {{7, 0x30, 0x45, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Transact(Lib, c.Bytes);
    }
    uint16_t code = 0;
    ASSERT_EQ(ReadRegister(0x30, code), 0);
    EXPECT_EQ(code, 20) << "only the acknowledged data bytes were stored";
}

TEST_F(I2CTest, AbsentRegulatorsAndUnopenedBus)
{
    WriteBoard("[Regulators]\nPresent=0\n");
    EXPECT_NE(WriteRegister(0x30, 20), 0);
    uint16_t code = 0;
    EXPECT_NE(ReadRegister(0x9C, code), 0);
    WriteBoard("");
    ASSERT_EQ(Sim({"fail", "RegulatorsAbsent"}).ExitCode, 0);
    EXPECT_NE(ReadRegister(0x30, code), 0);
    ASSERT_EQ(Sim({"clear-faults"}).ExitCode, 0);
    EXPECT_EQ(ReadRegister(0x30, code), 0);

    uint32_t stranger = 0xDEAD;
    uint16_t data = 0x30;
    EXPECT_NE(Lib.I2CAccess32(&stranger, 3, &data, 0x45), 0);
    EXPECT_NE(Lib.I2CAccess32(&stranger, 2, &data, 0), 0);
    EXPECT_EQ(Lib.I2CInit(0), 0);

    // A process that never prepared the bus cannot open it.
    ProgramRun run = RunProgram({ClientPath(), GVK_DIST_DIR "/nvgpio.so", "open-without-init"});
    ASSERT_EQ(run.ExitCode, 0);
    EXPECT_NE(run.Output, "0\n");
}

TEST_F(I2CTest, EveryWrittenCodeIsRecorded)
{
    for (uint8_t code : {11, 20, 63}) ASSERT_EQ(WriteRegister(0x30, code), 0);
    ASSERT_EQ(WriteRegister(0x9C, 40), 0);
    ProgramRun show = Sim({"show"});
    ASSERT_EQ(show.ExitCode, 0);
    EXPECT_NE(show.Output.find("Core regulator: code 63, 0.977 V, 3 writes, last: 11 20 63\n"),
              std::string::npos) << show.Output;
    EXPECT_NE(show.Output.find("Memory regulator: code 40, 1.777 V, 1 writes, last: 40\n"),
              std::string::npos) << show.Output;
}

}  // namespace
}  // namespace nvgpiotest
