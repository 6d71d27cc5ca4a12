// Every answer of the helper turned into the library's status: only a pair known to have failed
// is "unstable"; a refusal that is no verdict on the pair never is.
#include "HelperClient.h"

#include <gtest/gtest.h>

namespace {

struct AnswerCase {
    const char* Code;
    int32_t Status;
};

const AnswerCase kAnswers[] = {
    {"FAILED", 1},                                                                  // the pair hung the card before
    {"RANGE", 2},       {"PROTOCOL", 2},  {"READBACK", 2}, {"EINVAL", 2}, {"NVML_ERROR_INVALID_ARGUMENT", 2},
    {"OVERDRIVE", 3},   {"UNSUPPORTED", 3}, {"DRIVER", 3}, {"ENOENT", 3},
    {"NOTRIAL", 4},
    {"UNREACHABLE", 5}, {"AUTH", 5},      {"BUSY", 5},     {"STATE", 5},  {"VERSION", 5}, {"EPERM", 5},
    {"EBUSY", 5},       {"EIO", 5},       {"NVML_ERROR_NO_PERMISSION", 5}, {"NVML_ERROR_GPU_IS_LOST", 5},
    {"SOMETHING_NEW", 5},
    {"SLOT", 6},
};

TEST(HelperAnswers, OnlyAFailedPairIsUnstable)
{
    for (const AnswerCase& c : kAnswers) {
        EXPECT_EQ(nvgpio::hw::StatusOfRefusal(c.Code), c.Status) << c.Code;
        EXPECT_EQ(nvgpio::hw::StatusOf({false, c.Code, "why"}), c.Status) << c.Code;
    }
    EXPECT_EQ(nvgpio::hw::StatusOf({true, {}, {}}), 0);
}

}  // namespace
