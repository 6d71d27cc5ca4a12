// Feeds arbitrary bytes to the DDS reader: any input must end in a result code, never in a
// read outside the data or an unbounded allocation.
#include "platform/render/DdsReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace platform::render;
    DdsImage image;
    if (FAILED(ReadDds({data, size}, &image)))
        return 0;
    // The reader never gives more pixels than the file had bytes for.
    std::size_t pixels = 0;
    for (const ImageLevel& level : image.Levels) {
        if (level.Pixels.size() != std::size_t(level.Width) * level.Height)
            __builtin_trap();
        pixels += level.Pixels.size();
    }
    if (pixels > size)
        __builtin_trap();
    // Mip generation runs on what was read.
    ImageLevel level = image.Levels.back();
    while (level.Width > 1 || level.Height > 1)
        level = DownsampleTriangle(level);
    return 0;
}
