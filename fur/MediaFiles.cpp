/*
 * Looks for a media file in three places, in order: the name resolved as a Windows-style path from
 * the current folder (or from the root when it starts with a slash), then its bare file name in
 * the current folder, then that name inside the SDK media folder read from the render settings.
 * The caller's buffer receives the NUL-terminated result and is also used as scratch space along
 * the way. LoadTexture finds the file into a 260-character stack buffer and hands that path to the
 * texture loader. Every failure is printed on standard error by ReportMediaFailure, which opens
 * the path again to get the system's reason.
 */
#include "MediaFiles.h"

#include "platform/os/Paths.h"
#include "platform/render/RenderSettings.h"
#include "platform/render/TextureLoader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace fur {

namespace {

// Caps the file-name part kept for the fallback searches, and sizes LoadTexture's path buffer.
constexpr std::size_t MaxNameLength = 260;

// The system's paths are Windows-style; absolute ones (from the settings) start at the root.
fs::path ResolveMediaPath(std::string_view name)
{
    // Either slash counts as the root, and an empty name is relative: "\\media\\fur.dds" resolves
    // from "/", while "fur.dds" resolves from the current folder.
    bool absolute = !name.empty() && (name.front() == '/' || name.front() == '\\');
    fs::path base = absolute ? fs::path("/") : fs::current_path();
    // lexically_normal folds "." and ".." without touching the disk.
    return platform::ResolvePath(name, base).lexically_normal();
}

// A file that can be opened for reading; folders do not count.
bool Opens(const fs::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {};
    // Opening a folder read-only succeeds, so the S_ISREG test on the open descriptor is what
    // rejects folders.
    bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::close(fd);
    return regular;
}

// Why `path` cannot be read as a file: the system's reason, "Is a directory" for a folder, or
// empty when it opens.
std::string OpenFailure(const fs::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // errno is read right after the failed open, before close or any other call can change it.
    if (fd < 0)
        return std::strerror(errno);
    struct stat status {};
    const bool folder = ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
    ::close(fd);
    // Anything that opens and is not a folder gives an empty reason, which the caller takes to
    // mean "opens".
    return folder ? std::strerror(EISDIR) : "";
}

// Copies only when the text and its NUL both fit, and otherwise leaves the buffer untouched: a
// 10-byte buffer takes at most 9 characters.
bool CopyTo(std::span<char> buffer, std::string_view text)
{
    if (text.size() >= buffer.size())
        return false;
    std::memcpy(buffer.data(), text.data(), text.size());
    buffer[text.size()] = '\0';
    return true;
}

// Keeps as much as fits and always terminates. It needs a non-empty buffer.
void CopyTruncated(std::span<char> buffer, std::string_view text)
{
    std::size_t length = std::min(text.size(), buffer.size() - 1);
    std::memcpy(buffer.data(), text.data(), length);
    buffer[length] = '\0';
}

}  // namespace

HRESULT FindMediaFile(std::span<char> buffer, const char* fileName)
{
    // A null name or no buffer is the caller's error, while an empty name is a plain failure.
    if (!fileName || buffer.empty() || !buffer.data())
        return E_INVALIDARG;
    if (!*fileName)
        return E_FAIL;

    fs::path fullPath = ResolveMediaPath(fileName);
    // A resolved path too long for the buffer fails here with E_FAIL, before any file is tried.
    if (!CopyTo(buffer, fullPath.string()))
        return E_FAIL;
    // Only the last path component is carried into the fallbacks; any folders in the name are
    // dropped.
    std::string namePart = fullPath.filename().string().substr(0, MaxNameLength);

    if (Opens(fullPath))
        return S_OK;

    // In the second place tried, the buffer receives just the file name rather than a full path.
    if (Opens(ResolveMediaPath(namePart))) {
        CopyTo(buffer, ResolveMediaPath(namePart).filename().string());
        return S_OK;
    }

    // SdkMediaFolder overwrites the buffer. Its failure is returned as it is, so an unconfigured
    // SDK ends the search with E_FAIL instead of file-not-found.
    HRESULT hr = SdkMediaFolder(buffer);
    if (FAILED(hr))
        return hr;
    // The folder already ends in "\\Media\\", so plain concatenation yields the file's path.
    std::string joined = std::string(buffer.data()) + namePart;
    if (joined.size() >= buffer.size())
        return E_INVALIDARG;
    fs::path sdkPath = ResolveMediaPath(joined);
    if (Opens(sdkPath) && CopyTo(buffer, sdkPath.string()))
        return S_OK;

    // When nothing is found, the buffer holds the name as it was asked for, cut to fit.
    CopyTruncated(buffer, fileName);
    return HRESULT_FILE_NOT_FOUND;
}

HRESULT SdkMediaFolder(std::span<char> buffer)
{
    if (buffer.empty() || !buffer.data())
        return E_INVALIDARG;
    // The buffer is cleared first, so each failure leaves an empty string behind.
    buffer[0] = '\0';
    auto value = platform::render::ReadRenderSetting("DirectX SDK", "DX9SDK Samples Path");
    if (!value || value->size() >= buffer.size())
        return E_FAIL;
    std::string folder = *value + "\\Media\\";
    if (!CopyTo(buffer, folder)) {
        buffer[0] = '\0';
        return E_INVALIDARG;
    }
    return S_OK;
}

void ReportMediaFailure(const char* fileName, HRESULT hr)
{
    // A null name resolves to the current folder, and OpenFailure then reports it as a directory.
    const fs::path path = ResolveMediaPath(fileName ? fileName : "");
    std::string reason = OpenFailure(path);
    // An empty reason means the file opens as a regular file, so the loader's code is shown
    // instead, as eight hex digits.
    if (reason.empty()) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        reason = std::string("not usable (error ") + code + ")";
    }
    std::cerr << "Fur: cannot load " << path.string() << ": " << reason << std::endl;
}

HRESULT LoadTexture(Device* device, const char* fileName, Texture** texture, Format format)
{
    // The path found must fit in MaxNameLength characters, terminator included.
    char path[MaxNameLength];
    HRESULT hr = FindMediaFile(path, fileName);
    if (FAILED(hr)) {
        // The failure is reported against the name that was asked for, because the buffer holds
        // only the truncated name.
        ReportMediaFailure(fileName, hr);
        return hr;
    }
    // The three D3DX_DEFAULT values let the loader pick width, height and mip count. Triangle
    // filtering with mirrored edges is used for both the image and its mip levels, and the colour
    // key of 0 disables keying.
    hr = platform::render::CreateTextureFromFileEx(
        device, path, platform::render::D3DX_DEFAULT, platform::render::D3DX_DEFAULT,
        platform::render::D3DX_DEFAULT, 0, format, D3DPOOL_MANAGED,
        platform::render::D3DX_FILTER_TRIANGLE | platform::render::D3DX_FILTER_MIRROR,
        platform::render::D3DX_FILTER_TRIANGLE | platform::render::D3DX_FILTER_MIRROR, 0,
        texture);
    if (FAILED(hr))
        ReportMediaFailure(path, hr);
    return hr;
}

}  // namespace fur
