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
#include <deque>
#include <iostream>

namespace fur {

namespace {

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

// Copies of the back buffer in system memory, oldest first: a frame is read only when
// CopiesInFlight newer ones have been drawn, by which time the card has long finished its copy.
class FurVerify::BackBufferCopies {
public:
    ~BackBufferCopies()
    {
        for (Surface* copy : Copies)
            SafeRelease(copy);
        SafeRelease(Back);
    }

    HRESULT Create(Device* device, UINT width, UINT height)
    {
        Width = width;
        Height = height;
        HRESULT hr = device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &Back);
        for (Surface*& copy : Copies)
            if (SUCCEEDED(hr))
                hr = device->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8,
                                                         D3DPOOL_SYSTEMMEM, &copy);
        return hr;
    }

    bool Full() const { return Pending.size() == Copies.size(); }
    bool Empty() const { return Pending.empty(); }
    std::size_t FramePixels() const { return std::size_t(Width) * Height; }

    HRESULT Queue(Device* device, std::uint64_t tag)
    {
        const std::size_t slot = (First + Pending.size()) % Copies.size();
        HRESULT hr = device->GetRenderTargetData(Back, Copies[slot]);
        if (SUCCEEDED(hr))
            Pending.push_back(tag);
        return hr;
    }

    // The oldest copy's pixels, rows top first, and the tag it was queued with.
    HRESULT ReadOldest(std::vector<std::uint32_t>& pixels, std::uint64_t* tag)
    {
        Surface* copy = Copies[First];
        *tag = Pending.front();
        Pending.pop_front();
        First = (First + 1) % Copies.size();
        LockedRect locked;
        HRESULT hr = copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
        if (FAILED(hr))
            return hr;
        pixels.resize(FramePixels());
        const auto* bits = static_cast<const std::uint8_t*>(locked.Bits);
        for (UINT y = 0; y < Height; ++y)
            std::memcpy(pixels.data() + std::size_t(y) * Width,
                        bits + std::ptrdiff_t(y) * locked.Pitch, std::size_t(Width) * 4);
        return copy->UnlockRect();
    }

private:
    Surface* Back = nullptr;
    std::array<Surface*, CopiesInFlight> Copies{};
    std::deque<std::uint64_t> Pending;
    std::size_t First = 0;
    UINT Width = 0, Height = 0;
};

// One pass over the frames: how many to draw, who sees their pixels, who takes their hashes.
struct FurVerify::FramePass {
    std::function<bool(std::uint64_t frame)> More;
    std::function<void(std::uint64_t frame, std::vector<std::uint32_t>& pixels)> Read;
    std::function<void(const FrameHasher::Hashed& hashed)> Hashed;
};

FurVerify::FurVerify(RenderServices services, VerifyHooks hooks)
    : FurApp(std::move(services)), Hooks(std::move(hooks))
{
}

// The framework lets go of scene resources only for a device it started itself.
FurVerify::~FurVerify()
{
    Copies.reset();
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
    if (SUCCEEDED(hr)) {
        Copies = std::make_unique<BackBufferCopies>();
        hr = Copies->Create(Dev, PresentParams.BackBufferWidth, PresentParams.BackBufferHeight);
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

// Frame `index` of the sequence at its fixed time.
HRESULT FurVerify::DrawFrame(int index)
{
    Time = SequenceSeconds * float(index) / float(SequenceLength);
    HRESULT hr = Animate();
    if (SUCCEEDED(hr))
        hr = RenderScene();
    if (SUCCEEDED(hr) && DeviceReset())
        hr = D3DERR_DEVICELOST;
    return hr;
}

// Reads back the oldest frame in flight and hands it to the hasher; takes what is hashed.
HRESULT FurVerify::ReadOldestCopy(const FramePass& pass, FrameHasher& hasher)
{
    std::vector<std::uint32_t> pixels = hasher.Buffer();
    std::uint64_t frame = 0;
    HRESULT hr = Copies->ReadOldest(pixels, &frame);
    if (FAILED(hr))
        return hr;
    if (pass.Read)
        pass.Read(frame, pixels);
    // A frame that did not come back whole is not compared, and so not counted.
    if (pixels.size() == Copies->FramePixels())
        hasher.Submit(frame, std::move(pixels));
    for (const FrameHasher::Hashed& hashed : hasher.Collect(false))
        pass.Hashed(hashed);
    return S_OK;
}

// Draws frames 0, 1, … (frame f shows index f of the sequence, modulo its length) while
// `pass.More` says so, reading each back CopiesInFlight frames later; returns once every frame
// drawn has been hashed. `drawn` counts the frames drawn.
HRESULT FurVerify::DrawFrames(const FramePass& pass, FrameHasher& hasher, std::uint64_t* drawn)
{
    *drawn = 0;
    for (std::uint64_t frame = 0; pass.More(frame); ++frame) {
        HRESULT hr = Copies->Full() ? ReadOldestCopy(pass, hasher) : S_OK;
        if (SUCCEEDED(hr))
            hr = DrawFrame(int(frame % SequenceLength));
        if (SUCCEEDED(hr))
            hr = Copies->Queue(Dev, frame);
        if (FAILED(hr))
            return hr;
        *drawn = frame + 1;
    }
    while (!Copies->Empty())
        if (HRESULT hr = ReadOldestCopy(pass, hasher); FAILED(hr))
            return hr;
    for (const FrameHasher::Hashed& hashed : hasher.Collect(true))
        pass.Hashed(hashed);
    return S_OK;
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
    // A frame that cannot be drawn or read at all counts as a reset when the context went,
    // else as a mismatch; either way the run is over.
    auto failed = [&](HRESULT hr) {
        const bool reset = DeviceReset();
        if (SUCCEEDED(hr) && !reset)
            return false;
        ++(reset ? result.Resets : result.Mismatches);
        return true;
    };
    FrameHasher hasher;
    std::array<std::uint64_t, SequenceLength> reference{};
    int referenceHashed = 0;
    FramePass referencePass{[](std::uint64_t frame) { return frame < SequenceLength; },
                       [&](std::uint64_t frame, std::vector<std::uint32_t>& pixels) {
                           if (Hooks.ReferenceFrameRead)
                               Hooks.ReferenceFrameRead(int(frame), pixels);
                       },
                       [&](const FrameHasher::Hashed& hashed) {
                           reference[std::size_t(hashed.Tag)] = hashed.Hash;
                           ++referenceHashed;
                       }};
    std::uint64_t referenceDrawn = 0;
    if (failed(DrawFrames(referencePass, hasher, &referenceDrawn)))
        return result;
    if (referenceHashed != SequenceLength) {
        result.Problem = "not every reference frame came back to be hashed";
        return result;
    }
    // Frames that all look alike would compare equal whatever the card does: no check at all.
    std::array<std::uint64_t, SequenceLength> sorted = reference;
    std::ranges::sort(sorted);
    if (std::unique(sorted.begin(), sorted.end()) - sorted.begin() <= SequenceLength / 2) {
        result.Problem = "the scene drew nearly the same picture in every frame";
        return result;
    }
    if (Hooks.BetweenPasses && !Hooks.BetweenPasses()) {
        result.Problem = "no go for the test frames";
        return result;
    }

    const auto start = std::chrono::steady_clock::now();
    auto timeUp = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >=
               seconds;
    };
    FramePass testPass{[&](std::uint64_t frame) { return frame < SequenceLength || !timeUp(); },
                  Hooks.TestFrameRead,
                  [&](const FrameHasher::Hashed& hashed) {
                      ++result.Frames;
                      result.Mismatches +=
                          hashed.Hash != reference[std::size_t(hashed.Tag % SequenceLength)];
                  }};
    const bool ended = failed(DrawFrames(testPass, hasher, &result.Drawn));
    if (!ended)
        CheckMemory(result);
    if (!ended && result.Frames != result.Drawn)
        result.Problem = "only " + std::to_string(result.Frames) + " of the " +
                         std::to_string(result.Drawn) + " test frames drawn were compared";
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
    if (!result.Problem.empty())
        err << "Fur: " << result.Problem << '\n';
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
