// Reading a library call log as whole operations, shared by the fake and the real board tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// One I2C call in the log form without time and process id: command, data word in, flags;
// status, data word out.
inline std::string Access(int command, int in, int flags, int status, int out)
{
    return "nvuI2CAccess32 " + std::to_string(command) + " " + std::to_string(in) + " " +
           std::to_string(flags) + " = " + std::to_string(status) + " " + std::to_string(out);
}

// A successful one-byte register read of a regulator answering `code`.
inline std::vector<std::string> ReadTransaction(int address, int code)
{
    return {Access(1, 0, 0x40, 0, 0),    Access(3, address, 0x45, 0, address),
            Access(3, 0, 0x44, 0, 0),    Access(3, address + 1, 0x45, 0, address + 1),
            Access(4, 0, 0x42, 0, code), Access(2, 0, 0, 0, 0)};
}

inline std::vector<std::string> WriteTransaction(int address, int code)
{
    return {Access(1, 0, 0x40, 0, 0), Access(3, address, 0x45, 0, address),
            Access(3, 0, 0x44, 0, 0), Access(3, code, 0x46, 0, code), Access(2, 0, 0, 0, 0)};
}

inline std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The index of the close of the bus transaction opened at `open`; a failure (and the log's
// size) when anything but its own bytes comes between, or it never closes.
inline size_t EndOfWholeTransaction(const std::vector<std::string>& log, size_t open)
{
    size_t j = open + 1;
    while (j < log.size() && log[j].rfind("nvuI2CAccess32 2 ", 0) != 0) {
        if (log[j].rfind("nvuI2CAccess32 3 ", 0) != 0 && log[j].rfind("nvuI2CAccess32 4 ", 0) != 0) {
            ADD_FAILURE() << "inside a transaction: " << log[j];
            return log.size();
        }
        ++j;
    }
    if (j == log.size())
        ADD_FAILURE() << "transaction never closed";
    return j;
}

// The log consists of whole operations: bus transactions from open to close, a two-step clock
// test as its four calls, a clock set as its two.
inline void ExpectWholeOperations(const std::vector<std::string>& log)
{
    auto startsWith = [](const std::string& line, const std::string& prefix) {
        return line.compare(0, prefix.size(), prefix) == 0;
    };
    auto isSet = [&](const std::string& line, const char* flag) {
        return startsWith(line, "nvuClockSet3D ") &&
               line.find(std::string(" ") + flag + " = ") != std::string::npos;
    };
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i) + ": " + log[i]);
        if (startsWith(log[i], "nvuI2CAccess32 1 ")) {
            i = EndOfWholeTransaction(log, i);
        } else if (startsWith(log[i], "nvuClock3DInternalTestExists")) {
            ASSERT_LT(i + 3, log.size());
            EXPECT_TRUE(startsWith(log[i + 1], "nvuClockGet3D "));
            EXPECT_TRUE(isSet(log[i + 2], "0"));
            EXPECT_TRUE(isSet(log[i + 3], "1"));
            i += 3;
        } else if (startsWith(log[i], "nvuClockGet3D ")) {
            ASSERT_LT(i + 1, log.size());
            EXPECT_TRUE(isSet(log[i + 1], "3"));
            ++i;
        } else {
            ADD_FAILURE() << "unexpected call";
        }
    }
}
