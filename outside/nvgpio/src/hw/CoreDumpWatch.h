// A reset of an AMD card leaves a device core dump behind.
#pragma once

#include "InternalTest.h"
#include "Sysfs.h"

#include <cstddef>

namespace nvgpio::hw {

class CoreDumpWatch final : public ResetWatch {
public:
    explicit CoreDumpWatch(const Sysfs& sysfs) : Files(sysfs), Before(Count()) {}
    bool CardWasReset() override { return Count() > Before; }

private:
    std::size_t Count() const { return Files.List("sys/class/devcoredump").size(); }

    const Sysfs& Files;
    const std::size_t Before;
};

}  // namespace nvgpio::hw
