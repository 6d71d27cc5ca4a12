// The renderer's check with a fault put in, for the tests only: FUR_VERIFY_FAULT=flip changes
// one pixel of one test frame, =hang stops answering during the test frames (=hang-reference
// during the reference frames), =still makes every
// reference frame the same plain picture, =lose loses one test frame's pixels on the way back. FUR_VERIFY_FOLDER
// names the folder with the media (the built program folder when unset).
#include "fur/FurVerify.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

int main(int argc, char* argv[])
{
    const char* faultName = std::getenv("FUR_VERIFY_FAULT");
    const std::string fault = faultName ? faultName : "";
    fur::VerifyHooks hooks;
    if (fault == "flip") {
        hooks.TestFrameRead = [](std::uint64_t frame, std::vector<std::uint32_t>& pixels) {
            if (frame == 7)
                pixels[pixels.size() / 2 + 200] ^= 0x00000100u;
        };
    } else if (fault == "still") {
        hooks.ReferenceFrameRead = [](int, std::vector<std::uint32_t>& pixels) {
            std::ranges::fill(pixels, 0xFF0000FFu);
        };
    } else if (fault == "lose") {
        hooks.TestFrameRead = [](std::uint64_t frame, std::vector<std::uint32_t>& pixels) {
            if (frame == 5)
                pixels.clear();
        };
    } else if (fault == "hang-reference") {
        hooks.ReferenceFrameRead = [](int index, std::vector<std::uint32_t>&) {
            while (index == 3)
                ::pause();
        };
    } else if (fault == "hang") {
        hooks.TestFrameRead = [](std::uint64_t frame, std::vector<std::uint32_t>&) {
            while (frame == 3)
                ::pause();
        };
    }
    auto folder = [] {
        const char* named = std::getenv("FUR_VERIFY_FOLDER");
        return std::filesystem::path(named ? named : GVK_DIST_DIR);
    };
    const auto code = fur::RunVerifyCommandLine(argc, argv, folder, hooks);
    return code ? *code : 2;
}
