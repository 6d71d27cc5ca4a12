// The renderer's check with a fault put in, for the tests only: FUR_VERIFY_FAULT=flip changes
// one pixel of one test frame, =hang stops answering during the test frames. FUR_VERIFY_FOLDER
// names the folder with the media (the built program folder when unset).
#include "fur/FurVerify.h"

#include <unistd.h>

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
