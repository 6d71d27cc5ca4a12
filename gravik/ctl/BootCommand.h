// gravik-ctl boot show: what gravik-apply.service will apply at the next boot, and whether its
// guard holds it back.
#pragma once

#include "GravikCtl.h"

#include <string>
#include <vector>

namespace gravikctl {

int Boot(const std::vector<std::string>& args, const CtlContext& context);

}  // namespace gravikctl
