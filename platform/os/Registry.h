// The start-up registration store: the Run key and its string values ("DovIrevEdu" holds the
// full path of the program that starts with the user's session).
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace platform {

// An open Run key; closed when destroyed.
class RegistryKey {
public:
    virtual ~RegistryKey() = default;
    // The value's data, or std::nullopt when there is no such value or it cannot be read.
    virtual std::optional<std::string> QueryValue(const std::string& name) = 0;
    // Both return whether the change was made.
    virtual bool SetValue(const std::string& name, const std::string& data) = 0;
    virtual bool DeleteValue(const std::string& name) = 0;
};

class Registry {
public:
    virtual ~Registry() = default;
    // Opens the Run key for reading; nullptr when it does not exist or cannot be opened.
    virtual std::unique_ptr<RegistryKey> OpenRunKey() = 0;
    // Opens the Run key, creating it when missing; nullptr on failure.
    virtual std::unique_ptr<RegistryKey> CreateRunKey() = 0;
};

}  // namespace platform
