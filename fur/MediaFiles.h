// Finding the renderer's media files (effect and textures) and loading textures.
#pragma once

#include "fur/RenderTypes.h"

#include <span>

namespace fur {

// The buffer receives the path to open: the full path, the bare name in the current folder, or
// the name in the SDK media folder. An empty buffer or no name → E_INVALIDARG; nothing found →
// HRESULT_FILE_NOT_FOUND, or the SDK folder's failure when it is not configured.
HRESULT FindMediaFile(std::span<char> buffer, const char* fileName);

// The buffer receives the SDK samples folder from the render settings with "\Media\" appended;
// E_FAIL when the value is not configured, E_INVALIDARG when the result does not fit.
HRESULT SdkMediaFolder(std::span<char> buffer);

// Finds the file and creates a managed texture of the given format from it, with a full chain of
// mip levels.
HRESULT LoadTexture(Device* device, const char* fileName, Texture** texture, Format format);

// One line on standard error with the file's path and why it gave nothing (the system's reason,
// or the loader's code for a file that opens): the message box only says media are missing.
void ReportMediaFailure(const char* fileName, HRESULT hr);

}  // namespace fur
