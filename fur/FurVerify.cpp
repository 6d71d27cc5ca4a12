#include "FurVerify.h"

#include "platform/render/GlDirect3D.h"

#include <QGuiApplication>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace fur {

namespace {

// FNV-1a over the frame's bytes: any changed pixel changes the hash.
std::uint64_t FrameHash(const std::vector<std::uint32_t>& pixels)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (std::uint32_t pixel : pixels) {
        for (int shift = 0; shift < 32; shift += 8) {
            hash ^= (pixel >> shift) & 0xFF;
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

// Nothing may wait on a person during a check: whatever would be a message box goes to the
// error stream.
class ErrorStreamDialogs final : public platform::Dialogs {
public:
    explicit ErrorStreamDialogs(std::ostream& err) : Err(err) {}
    void ShowMessage(const std::string& text) override { Say(text); }
    platform::MessageAnswer MessageBox(const std::string& text, const std::optional<std::string>&,
                                       platform::MessageIcon, platform::MessageButtons) override
    {
        Say(text);
        return platform::MessageAnswer::Ok;
    }
    void ShowError(const std::string& text) override { Say(text); }
    std::optional<std::string> OpenFileName(const platform::FileDialogOptions&) override
    {
        return std::nullopt;
    }
    std::optional<std::string> SaveFileName(const platform::FileDialogOptions&) override
    {
        return std::nullopt;
    }

private:
    void Say(std::string text)
    {
        std::ranges::replace(text, '\n', ' ');
        Err << "Fur: " << text << '\n';
    }
    std::ostream& Err;
};

// The length of the test pass: whole or fractional seconds up to a day; 0 runs the sequence
// exactly once.
std::optional<double> ParseVerifySeconds(const char* text)
{
    double seconds = 0;
    const char* end = text + std::strlen(text);
    auto [stop, error] = std::from_chars(text, end, seconds);
    if (error == std::errc() && stop == end && seconds >= 0 && seconds <= 86400)
        return seconds;
    return std::nullopt;
}

bool AwaitTrialClocks()
{
    std::cout << "reference=done" << std::endl;
    std::string line;
    return std::getline(std::cin, line) && line == "go";
}

std::string OneLine(std::string text)
{
    std::ranges::replace(text, '\n', ' ');
    return text;
}

}  // namespace

std::string VerdictLine(const VerifyResult& result)
{
    char line[160];
    std::snprintf(line, sizeof line, "verdict=%s frames=%llu mismatches=%llu resets=%llu",
                  result.Pass() ? "pass" : "fail", static_cast<unsigned long long>(result.Frames),
                  static_cast<unsigned long long>(result.Mismatches),
                  static_cast<unsigned long long>(result.Resets));
    return line;
}

FurVerify::FurVerify(RenderServices services, VerifyHooks hooks)
    : FurApp(std::move(services)), Hooks(std::move(hooks))
{
}

// The framework lets go of scene resources only for a device it started itself.
FurVerify::~FurVerify()
{
    if (Dev) {
        ReleaseVideoResources();
        DestroyDeviceResources();
    }
}

HRESULT FurVerify::Start(std::string* error)
{
    D3D = Services.CreateDirect3D ? Services.CreateDirect3D() : nullptr;
    if (!D3D) {
        *error = "no OpenGL 3.3 core context can be had on this display";
        return RENDER_E_NO_DIRECT3D;
    }
    InitScene();
    PresentParams = {};
    PresentParams.Windowed = true;
    PresentParams.BackBufferCount = 1;
    PresentParams.SwapEffect = D3DSWAPEFFECT_DISCARD;
    PresentParams.BackBufferWidth = CreationWidth;
    PresentParams.BackBufferHeight = CreationHeight;
    PresentParams.BackBufferFormat = D3DFMT_X8R8G8B8;
    PresentParams.EnableAutoDepthStencil = true;
    PresentParams.AutoDepthStencilFormat = D3DFMT_D24X8;
    PresentParams.Flags = D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL;
    PresentParams.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    // No window: the device draws into its own off-screen target.
    HRESULT hr = D3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr,
                                   D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_RESET_NOTIFICATION,
                                   &PresentParams, &Dev);
    if (SUCCEEDED(hr)) {
        Dev->GetDeviceCaps(&DeviceCaps);
        hr = CreateDeviceResources();
        if (SUCCEEDED(hr))
            hr = RestoreDeviceResources();
    }
    if (FAILED(hr)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", unsigned(hr));
        std::error_code ignored;
        *error = OneLine(ErrorMessage(hr)) + " (" + code + ", media looked for under " +
                 (std::filesystem::current_path(ignored) / "Media").string() + ")";
        return hr;
    }
    Started = true;
    return S_OK;
}

bool FurVerify::WatchesResets() const
{
    return platform::render::DeviceWatchesResets(Dev);
}

bool FurVerify::DeviceReset()
{
    return Dev->TestCooperativeLevel() == D3DERR_DEVICELOST;
}

// Frame `index` of the sequence at its fixed time, read back whole.
HRESULT FurVerify::DrawFrame(int index, std::vector<std::uint32_t>& pixels)
{
    Time = SequenceSeconds * float(index) / float(SequenceLength);
    HRESULT hr = Animate();
    if (SUCCEEDED(hr))
        hr = RenderScene();
    Surface* back = nullptr;
    if (SUCCEEDED(hr))
        hr = Dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    if (FAILED(hr))
        return hr;
    LockedRect locked;
    hr = back->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    if (SUCCEEDED(hr)) {
        const auto* bits = static_cast<const std::uint32_t*>(locked.Bits);
        pixels.assign(bits, bits + std::size_t(PresentParams.BackBufferWidth) *
                                       PresentParams.BackBufferHeight);
        back->UnlockRect();
    }
    back->Release();
    return hr;
}

void FurVerify::CheckMemory(VerifyResult& result)
{
    std::uint64_t badWords = 0;
    HRESULT hr = platform::render::CheckVideoMemory(Dev, MemoryCheckBytes, &badWords);
    // Memory the card cannot even give is no fault of the clocks; a failed copy is.
    if (FAILED(hr) && hr != D3DERR_OUTOFVIDEOMEMORY)
        ++result.Mismatches;
    result.Mismatches += badWords;
    if (DeviceReset())
        ++result.Resets;
}

VerifyResult FurVerify::Run(double seconds)
{
    VerifyResult result;
    if (!Started)
        return result;
    // A frame that cannot be drawn at all counts as a reset when the context went, else as
    // a mismatch; either way the run is over.
    auto failed = [&](HRESULT hr) {
        const bool reset = DeviceReset();
        if (SUCCEEDED(hr) && !reset)
            return false;
        ++(reset ? result.Resets : result.Mismatches);
        return true;
    };
    std::vector<std::uint32_t> pixels;
    std::array<std::uint64_t, SequenceLength> reference{};
    for (int index = 0; index < SequenceLength; ++index) {
        if (failed(DrawFrame(index, pixels)))
            return result;
        reference[std::size_t(index)] = FrameHash(pixels);
    }
    if (Hooks.BetweenPasses && !Hooks.BetweenPasses())
        return result;

    const auto start = std::chrono::steady_clock::now();
    auto timeUp = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >=
               seconds;
    };
    for (std::uint64_t frame = 0; frame < SequenceLength || !timeUp(); ++frame) {
        const int index = int(frame % SequenceLength);
        if (failed(DrawFrame(index, pixels)))
            return result;
        if (Hooks.TestFrameRead)
            Hooks.TestFrameRead(frame, pixels);
        ++result.Frames;
        result.Mismatches += FrameHash(pixels) != reference[std::size_t(index)];
    }
    CheckMemory(result);
    return result;
}

int RunVerify(double seconds, const VerifyHooks& hooks, std::ostream& out, std::ostream& err)
{
    ErrorStreamDialogs dialogs(err);
    FurVerify verify({dialogs, [](TimerCommand) { return 0.0; },
                      [] { return platform::render::Direct3DCreate(platform::render::D3D_SDK_VERSION); }},
                     hooks);
    std::string error;
    if (FAILED(verify.Start(&error))) {
        err << "Fur: cannot verify: " << error << '\n';
        return 1;
    }
    if (!verify.WatchesResets())
        err << "Fur: the driver does not report resets of the card; only wrong pixels count\n";
    const VerifyResult result = verify.Run(seconds);
    out << VerdictLine(result) << std::endl;
    return result.Pass() ? 0 : 1;
}

std::optional<int> RunVerifyCommandLine(int argc, char* argv[],
                                        const std::function<std::filesystem::path()>& folder,
                                        const VerifyHooks& testHooks)
{
    if (argc < 2 || std::strcmp(argv[1], "--verify") != 0)
        return std::nullopt;
    const bool awaitTrial = argc == 4 && std::strcmp(argv[3], "--await-trial") == 0;
    std::optional<double> seconds;
    if (argc == 3 || awaitTrial)
        seconds = ParseVerifySeconds(argv[2]);
    if (!seconds) {
        std::cerr << "Fur: --verify takes a number of seconds from 0 to 86400, optionally followed "
                     "by --await-trial (try 'Fur --help')\n";
        return 2;
    }
    // Without a display Qt would abort with a message of its own; say it plainly instead.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::cerr << "Fur: cannot verify: no display to draw on (DISPLAY is not set)\n";
        return 1;
    }
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName("Fur");
    std::error_code failed;
    const std::filesystem::path media = folder();
    std::filesystem::current_path(media, failed);
    if (failed) {
        std::cerr << "Fur: cannot verify: cannot enter " << media << ": " << failed.message()
                  << '\n';
        return 1;
    }
    VerifyHooks hooks = testHooks;
    if (awaitTrial)
        hooks.BetweenPasses = AwaitTrialClocks;
    return RunVerify(*seconds, hooks, std::cout, std::cerr);
}

}  // namespace fur
