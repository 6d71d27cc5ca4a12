// The commands that turn one overdrive table of a card into another.
#pragma once

#include "OdTable.h"

#include <string>
#include <vector>

namespace nvgpio::helper {

// The commands, one per write, that edit `from` into `to`, without the final "c". Each names the
// level by the number the kernel printed. Values that do not change are not written; for a
// minimum/maximum pair a new minimum above the old maximum is written after the new maximum, as
// the kernel demands.
std::vector<std::string> EditCommands(const OdTable& from, const OdTable& to);

}  // namespace nvgpio::helper
