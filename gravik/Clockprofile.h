// Clock profiles: the ".voc" files holding one pair of 3D clocks in whole MHz, core first.
// The byte format and read rules are pure functions; the file helpers and the two dialog flows
// behind the Save and Open buttons report every fault as text for the application's error box.
#pragma once

#include "platform/forms/Dialogs.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gravik {

struct ClockProfile {
    std::int32_t CoreClock = 0;    // MHz
    std::int32_t MemoryClock = 0;  // MHz as the GPU library counts it, never the doubled display
    bool operator==(const ClockProfile&) const = default;
};

inline constexpr const char* OpenFileErrorText = "Open File Error !";
// A profile is two numbers; anything larger is not one, and is not read into memory whole.
inline constexpr std::size_t ProfileSizeLimit = 4096;

// Options shared by the Save and Open dialogs, which start in `startFolder`.
platform::FileDialogOptions ProfileDialogOptions(const std::string& startFolder = ".");

// Where the profile dialogs start when the program folder cannot take a profile (an installed,
// read-only folder): the folder used last while it still exists, else the user's home folder.
std::string ProfileStartFolder(const std::string& lastUsed, const std::filesystem::path& home);

// The bytes of a profile file: each clock in decimal followed by CR LF.
std::string ProfileBytes(const ClockProfile& profile);

// Lines as a text buffer reads them: CR LF, CR or LF end a line; a break after the last line
// adds no line, so "1\r\n2\r\n" and "1\r\n2" both give two lines and "1\r\n2\r\n\r\n" three.
std::vector<std::string> ProfileLines(std::string_view bytes);

enum class ProfileStatus {
    Ok,
    WrongLineCount,  // not exactly two lines: the caller shows OpenFileErrorText
    Unusable,        // cannot be read, too large, binary or not numbers: Error says why
};

struct ProfileReadResult {
    ProfileStatus Status = ProfileStatus::Unusable;
    ClockProfile Profile;  // valid only with ProfileStatus::Ok
    std::string Error;     // text for the error box with ProfileStatus::Unusable
};

// `fileName` only names the file in error texts.
ProfileReadResult ParseProfile(std::string_view bytes, const std::string& fileName);
ProfileReadResult ReadProfileFile(const std::filesystem::path& file);
// Replaces the file as a whole (a failed write leaves the old one). Error text, or none.
std::optional<std::string> WriteProfileFile(const std::filesystem::path& file,
                                            const ClockProfile& profile);

// Puts the current directory back when it goes out of scope: the file dialogs may move it, and
// every picture and settings path of the program is relative to it.
class CurrentDirectoryKeeper {
public:
    CurrentDirectoryKeeper();
    ~CurrentDirectoryKeeper();
    CurrentDirectoryKeeper(const CurrentDirectoryKeeper&) = delete;
    CurrentDirectoryKeeper& operator=(const CurrentDirectoryKeeper&) = delete;

private:
    std::optional<std::filesystem::path> Remembered;
};

// The Save button: asks for a file (starting in `startFolder`) and writes `shown` to it; faults
// go to the error box. The file chosen, or none when the user cancelled.
std::optional<std::filesystem::path> SaveProfile(platform::Dialogs& dialogs,
                                                 const ClockProfile& shown,
                                                 const std::string& startFolder = ".");
// The Open button: asks for a file and reads it. The pair to show and test, or none when the
// user cancelled or a message has been shown. The current directory is already put back.
// `chosen`, when given, receives the file the user chose.
std::optional<ClockProfile> OpenProfile(platform::Dialogs& dialogs,
                                        const std::string& startFolder = ".",
                                        std::optional<std::filesystem::path>* chosen = nullptr);

}  // namespace gravik
