// The settings file as both utilities use it: one object per file name, each operation opening the
// file, reading or writing one value and releasing it again, so a value written by one program is
// seen by the other at its next read.
#pragma once

#include "SettingsFile.h"
#include "platform/os/Clock.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

struct IniFileOptions {
    std::filesystem::path BaseFolder;  // empty: the current directory at each operation
    std::optional<std::string> DecimalSeparator;  // empty: the user's locale
    // The installation's own file behind a per-user one (empty: none). The hint texts of the
    // language sections are always read from it, so a new version's texts reach every user; any
    // other value the user's file lacks is read from it too. Writes never go there.
    std::filesystem::path ShippedFile = {};
    platform::Clock* Clock = nullptr;  // paces waits for the file's lock; null: the system clock
    std::chrono::milliseconds LockWait = kSettingsLockWait;  // the longest wait for the file's lock
};

class IniFile {
public:
    // `fileName` as the system names it, e.g. ".\Gravik.ini".
    explicit IniFile(std::string fileName, IniFileOptions options = {});

    // A missing file, section or key, or a value that does not convert, gives `defaultValue`.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;
    double ReadFloat(std::string_view section, std::string_view key, double defaultValue) const;
    // Several strings of one section in one read of the file (hints at start-up), each as
    // ReadString would give it.
    std::vector<std::string> ReadStrings(std::string_view section,
                                         const std::vector<std::string_view>& keys,
                                         std::string_view defaultValue) const;

    // Creates the file, section or key as needed. A write that fails is not reported and leaves
    // the file as it was.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int value);
    void WriteBool(std::string_view section, std::string_view key, bool value);
    void WriteFloat(std::string_view section, std::string_view key, double value);

    // Why the file is there but cannot be read now (its lock held past the wait, no permission);
    // nothing when it can be read or does not exist.
    std::optional<std::string> ReadFailure() const;

    // The file the name stands for now (letter case matched against what exists).
    std::filesystem::path FilePath() const;
    const std::string& DecimalSeparator() const { return decimalSeparator_; }

private:
    std::optional<std::string> ReadValue(std::string_view section, std::string_view key) const;
    std::optional<std::string> ReadValueFrom(const std::filesystem::path& file,
                                             std::string_view section, std::string_view key) const;
    std::optional<std::string> ReadContent(const std::filesystem::path& file) const;
    void WriteValue(std::string_view section, std::string_view key, std::string_view value);

    std::string fileName_;
    std::filesystem::path baseFolder_;
    std::string decimalSeparator_;
    platform::Clock* clock_;
    std::chrono::milliseconds lockWait_;
    std::filesystem::path shippedFile_;
};

}  // namespace common
