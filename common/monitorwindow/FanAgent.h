// The per-user agent as the Monitor's fan-curve controls see it: it runs the curve beyond the
// window's life. The window runs the curve itself when there is none (no session bus).
#pragma once

#include <string>
#include <vector>

namespace monitor {

class FanAgent {
public:
    virtual ~FanAgent() = default;
    // The cards' ids ("sim", "0000:0b:00.0"); empty when the agent cannot be reached.
    virtual std::vector<std::string> Cards() = 0;
    // "auto", "fixed PERCENT", "curve C:P, ...". "" when done, else why not.
    virtual std::string SetFan(const std::string& card, const std::string& fan) = 0;
    // What the agent does with the card's fan, in the same form; "" when it cannot be reached.
    virtual std::string FanOf(const std::string& card) = 0;
};

}  // namespace monitor
