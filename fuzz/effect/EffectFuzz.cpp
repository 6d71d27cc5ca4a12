// Feeds arbitrary text to the effect reader: any input must end in a description or an error
// naming a line of the input, never in a crash or a read outside the text.
#include "platform/render/EffectFormat.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace platform::render::effect;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    ParseResult result = Parse(text);
    if (!result.Effect) {
        const auto lines = std::count(text.begin(), text.end(), '\n') + 1;
        if (result.Error.empty() || result.ErrorLine < 0 || result.ErrorLine > lines)
            __builtin_trap();
        return 0;
    }
    // What was read refers only to what was declared.
    for (const Technique& technique : result.Effect->Techniques) {
        if (technique.Passes.empty())
            __builtin_trap();
        for (const Pass& pass : technique.Passes)
            for (const std::string* stage : {&pass.VertexStage, &pass.FragmentStage})
                if (!stage->empty() &&
                    std::ranges::find(result.Effect->Stages, *stage, &Stage::Name) ==
                        result.Effect->Stages.end())
                    __builtin_trap();
    }
    return 0;
}
