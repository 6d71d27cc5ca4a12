// An environment made of the given variables only.
#pragma once

#include "platform/os/Environment.h"

#include <map>

namespace doubles {

inline platform::Environment MapEnvironment(std::map<std::string, std::string> variables)
{
    return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
        auto found = variables.find(name);
        if (found == variables.end())
            return std::nullopt;
        return found->second;
    };
}

}  // namespace doubles
