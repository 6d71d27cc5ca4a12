// Feeds arbitrary bytes to the settings file parser and editor and checks what users rely on:
// a write touches only its own line, the written value reads back, other values keep theirs.
#include "common/settings/ProfileText.h"
#include "common/settings/ProfileValues.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

std::optional<std::string> Find(std::string_view text, std::string_view section, std::string_view key)
{
    std::optional<std::string_view> value = common::FindProfileValue(text, section, key);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    const std::string section = provider.ConsumeRandomLengthString(16);
    const std::string key = provider.ConsumeRandomLengthString(16);
    const std::string value = provider.ConsumeRandomLengthString(32);
    const std::string probeKey = provider.ConsumeRandomLengthString(16);
    const std::string text = provider.ConsumeRemainingBytesAsString();

    std::optional<std::string> found = Find(text, section, key);
    if (found) {
        common::ParseProfileInteger(*found);
        common::ParseProfileFloat(*found, ",");
        if (std::optional<double> number = common::ParseProfileFloat(*found, "."))
            Check(common::ParseProfileFloat(common::FormatProfileFloat(*number, ","), ",").has_value());
    }

    std::optional<common::ProfileEdit> edit = common::PlanProfileWrite(text, section, key, value);
    if (!edit)
        return 0;
    Check(edit->Offset + edit->Length <= text.size());
    Check(text.substr(edit->Offset, edit->Length).find('\n') == std::string::npos);
    const std::string after = common::ApplyProfileEdit(text, *edit);

    std::string expected(value.substr(0, value.find_first_of("\r\n")));
    Check(Find(after, section, key) == std::string(common::TrimBlanks(expected)));
    if (!common::EqualIgnoringCase(common::TrimBlanks(probeKey), common::TrimBlanks(key)))
        Check(Find(after, section, probeKey) == Find(text, section, probeKey));
    return 0;
}
