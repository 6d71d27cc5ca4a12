// What nvgpio-info prints: the backend the library would choose and what it reads from the card.
#pragma once

#include "Choice.h"
#include "Sysfs.h"

#include <string>

namespace nvgpio::hw {

struct InfoResult {
    std::string Text;
    int ExitCode = 0;  // 1 when the hardware backend finds no card
};

// `simulatorShow`: the command that shows the simulated board's state, named when it is in use.
InfoResult DescribeChoice(const BackendChoice& choice, const Sysfs& sysfs,
                          const std::string& simulatorShow = "nvgpio-sim show");

}  // namespace nvgpio::hw
