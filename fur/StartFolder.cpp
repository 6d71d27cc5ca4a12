#include "StartFolder.h"

namespace fur {

std::filesystem::path StartFolder(platform::Registry& registry,
                                  const std::filesystem::path& programFolder)
{
    auto key = registry.OpenRunKey();
    std::optional<std::string> value = key ? key->QueryValue("DovIrevEdu") : std::nullopt;
    if (value) {
        std::filesystem::path folder = std::filesystem::path(*value).parent_path();
        std::error_code error;
        if (!folder.empty() && std::filesystem::is_directory(folder, error))
            return folder;
    }
    return programFolder;
}

}  // namespace fur
