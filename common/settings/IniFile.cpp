/*
 * Reads and writes single typed values of one settings file. Each call resolves the path again,
 * reads the whole file through SettingsFile, finds the value with FindProfileValue and converts it
 * with ProfileValues. A shipped file fills in missing values and is the only source for language
 * sections. A write reads, edits and replaces the user's file inside one ReplaceSettingsFile call,
 * with the edit planned by PlanProfileWrite. No file content is kept between calls.
 */
#include "IniFile.h"

#include "LanguageSection.h"
#include "ProfileText.h"
#include "ProfileValues.h"
#include "SettingsFile.h"
#include "platform/os/Paths.h"

namespace common {

// The separator is fixed here, so a later locale change alters neither reading nor writing of
// floats. A null clock is passed on as it is, and SettingsFile puts the system clock in its place.
IniFile::IniFile(std::string fileName, IniFileOptions options)
    : fileName_(std::move(fileName)),
      baseFolder_(std::move(options.BaseFolder)),
      decimalSeparator_(options.DecimalSeparator ? *options.DecimalSeparator : UserDecimalSeparator()),
      clock_(options.Clock),
      lockWait_(options.LockWait),
      shippedFile_(std::move(options.ShippedFile))
{
}

std::filesystem::path IniFile::FilePath() const
{
    return baseFolder_.empty() ? platform::ResolvePath(fileName_)
                               : platform::ResolvePath(fileName_, baseFolder_);
}

namespace {

// The current directory can vanish under a running program; then there is no file to use.
std::optional<std::filesystem::path> TryFilePath(const IniFile& ini)
{
    // Only filesystem errors become "no file"; any other exception still reaches the caller.
    try {
        return ini.FilePath();
    } catch (const std::filesystem::filesystem_error&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> IniFile::ReadFailure() const
{
    std::optional<std::filesystem::path> path = TryFilePath(*this);
    // Only the user's file is checked; a problem with the shipped file is never reported here.
    return path ? SettingsReadFailure(*path, {clock_, lockWait_}) : std::nullopt;
}

std::optional<std::string> IniFile::ReadValue(std::string_view section, std::string_view key) const
{
    // Language sections, in any letter case, skip the user's file entirely, even when it has the
    // key.
    if (!shippedFile_.empty() && IsLanguageSection(section))
        return ReadValueFrom(shippedFile_, section, key);
    std::optional<std::filesystem::path> path = TryFilePath(*this);
    std::optional<std::string> value = path ? ReadValueFrom(*path, section, key) : std::nullopt;
    // The shipped file is consulted when the user's file cannot be read or lacks the key. A key
    // that is present with an empty value counts as found.
    if (!value && !shippedFile_.empty())
        value = ReadValueFrom(shippedFile_, section, key);
    return value;
}

std::optional<std::string> IniFile::ReadContent(const std::filesystem::path& file) const
{
    // The shipped file is read without a lock; every other file waits for its lock with this
    // object's clock and limit.
    return file == shippedFile_ ? ReadInstalledSettingsFile(file)
                                : ReadSettingsFile(file, {clock_, lockWait_});
}

std::vector<std::string> IniFile::ReadStrings(std::string_view section,
                                              const std::vector<std::string_view>& keys,
                                              std::string_view defaultValue) const
{
    const bool shippedOnly = !shippedFile_.empty() && IsLanguageSection(section);
    std::optional<std::string> own;
    // Each file is read at most once, however many keys are asked for.
    if (!shippedOnly)
        if (std::optional<std::filesystem::path> path = TryFilePath(*this))
            own = ReadContent(*path);
    std::optional<std::string> shipped;
    if (!shippedFile_.empty())
        shipped = ReadContent(shippedFile_);
    std::vector<std::string> values;
    for (std::string_view key : keys) {
        std::optional<std::string_view> value =
            own ? FindProfileValue(*own, section, key) : std::nullopt;
        if (!value && shipped)
            value = FindProfileValue(*shipped, section, key);
        // The views point into own and shipped, so each value is copied here. With keys {A, B} and
        // only A in the user's file, A comes from there and B comes from the shipped file or else
        // defaultValue.
        values.emplace_back(value.value_or(defaultValue));
    }
    return values;
}

std::optional<std::string> IniFile::ReadValueFrom(const std::filesystem::path& file,
                                                  std::string_view section,
                                                  std::string_view key) const
{
    std::optional<std::string> content = ReadContent(file);
    if (!content)
        return std::nullopt;
    std::optional<std::string_view> value = FindProfileValue(*content, section, key);
    if (!value)
        return std::nullopt;
    // Copied because the view refers to content, which ends with this call.
    return std::string(*value);
}

void IniFile::WriteValue(std::string_view section, std::string_view key, std::string_view value)
{
    std::optional<std::filesystem::path> path = TryFilePath(*this);
    if (!path)
        return;
    ReplaceSettingsFile(*path, [&](const std::string& content) -> std::optional<std::string> {
        std::optional<ProfileEdit> edit = PlanProfileWrite(content, section, key, value);
        // A refused name makes the edit return nothing, and the file stays as it was. A missing
        // file arrives as empty content, so section S, key K and value V produce "[S]\nK=V\n".
        if (!edit)
            return std::nullopt;
        return ApplyProfileEdit(content, *edit);
    }, {clock_, lockWait_});
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const
{
    return ReadValue(section, key).value_or(std::string(defaultValue));
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const
{
    std::optional<std::string> text = ReadValue(section, key);
    std::optional<std::int32_t> value = text ? ParseProfileInteger(*text) : std::nullopt;
    return value.value_or(defaultValue);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const
{
    // Any non-zero integer is true, so "2" and "-1" read as true. A value like "yes" fails to
    // parse, and the default passes through as 1 or 0.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

double IniFile::ReadFloat(std::string_view section, std::string_view key, double defaultValue) const
{
    std::optional<std::string> text = ReadValue(section, key);
    std::optional<double> value = text ? ParseProfileFloat(*text, decimalSeparator_) : std::nullopt;
    return value.value_or(defaultValue);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    WriteValue(section, key, value);
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int value)
{
    WriteValue(section, key, FormatProfileInteger(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value)
{
    WriteValue(section, key, value ? "1" : "0");
}

void IniFile::WriteFloat(std::string_view section, std::string_view key, double value)
{
    WriteValue(section, key, FormatProfileFloat(value, decimalSeparator_));
}

}  // namespace common
