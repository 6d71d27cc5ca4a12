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

InfoResult DescribeChoice(const BackendChoice& choice, const Sysfs& sysfs);

}  // namespace nvgpio::hw
