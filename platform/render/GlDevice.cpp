#include "GlDevice.h"

#include "GlDirect3D.h"

#include "GlResources.h"
#include "GlxSwap.h"
#include "TextureLoader.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLVersionFunctionsFactory>
#include <QWindow>

#include <cmath>
#include <cstring>

namespace platform::render {

namespace {


int SwapIntervalFor(DWORD presentInterval)
{
    switch (presentInterval) {
    case D3DPRESENT_INTERVAL_IMMEDIATE:
        return 0;
    case D3DPRESENT_INTERVAL_TWO:
        return 2;
    case D3DPRESENT_INTERVAL_THREE:
        return 3;
    case D3DPRESENT_INTERVAL_FOUR:
        return 4;
    default:
        return 1;
    }
}

// Patterns that catch stuck bits (all 0, all 1), shorts between neighbouring bits (the two
// checkerboards) and address faults (each word its own value).
constexpr int MemoryPatternCount = 5;

// The fixed patterns repeat one byte, so memset writes them; only the last needs a loop.
void FillMemoryPattern(std::vector<std::uint32_t>& words, int pattern)
{
    constexpr int FixedBytes[] = {0x00, 0xFF, 0xAA, 0x55};
    if (pattern < 4) {
        std::memset(words.data(), FixedBytes[pattern], words.size() * sizeof(std::uint32_t));
        return;
    }
    std::uint32_t* word = words.data();
    for (std::uint32_t i = 0, n = std::uint32_t(words.size()); i < n; ++i)
        word[i] = i * 2654435761u;
}

// Words that came back different; memcmp answers the usual case, a copy that came back whole.
std::uint64_t DifferentWords(const std::vector<std::uint32_t>& written, const std::vector<std::uint32_t>& read)
{
    if (std::memcmp(written.data(), read.data(), written.size() * sizeof(std::uint32_t)) == 0)
        return 0;
    std::uint64_t different = 0;
    for (std::size_t i = 0; i < written.size(); ++i)
        different += read[i] != written[i];
    return different;
}

}  // namespace

bool DeviceWatchesResets(Device* device)
{
    auto* gl = dynamic_cast<GlDevice*>(device);
    return gl && gl->WatchesResets();
}

HRESULT CheckVideoMemory(Device* device, std::size_t bytes, std::uint64_t* badWords)
{
    auto* gl = dynamic_cast<GlDevice*>(device);
    return gl ? gl->CheckVideoMemory(bytes, badWords) : D3DERR_INVALIDCALL;
}

GLenum InternalColorFormat(Format format)
{
    switch (format) {
    case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8:
        return GL_RGBA8;
    case D3DFMT_A2R10G10B10:
        return GL_RGB10_A2;
    case D3DFMT_R5G6B5:
        return GL_RGB565;
    case D3DFMT_A1R5G5B5: case D3DFMT_X1R5G5B5:
        return GL_RGB5_A1;
    default:
        return 0;
    }
}

GLenum InternalDepthFormat(Format format)
{
    switch (format) {
    case D3DFMT_D16:
        return GL_DEPTH_COMPONENT16;
    case D3DFMT_D24X8:
        return GL_DEPTH_COMPONENT24;
    case D3DFMT_D24S8:
        return GL_DEPTH24_STENCIL8;
    case D3DFMT_D32:
        return GL_DEPTH_COMPONENT32;
    default:
        return 0;
    }
}

int SampleCounts::CountForQuality(DWORD quality) const
{
    for (int count = 2; count <= 16; ++count)
        if (Supported[count] && quality-- == 0)
            return count;
    return 0;
}

DWORD SampleCounts::NonMaskableQualities() const
{
    DWORD total = 0;
    for (int count = 2; count <= 16; ++count)
        total += Supported[count];
    return total;
}

HRESULT CreateGlDevice(Direct3D* owner, const Caps& caps, QWindow* focusWindow,
                       DWORD behaviorFlags, PresentParameters* presentParameters, Device** device)
{
    if (!device || !presentParameters)
        return D3DERR_INVALIDCALL;
    *device = nullptr;
    auto* created = new GlDevice(owner, caps, focusWindow, behaviorFlags);
    HRESULT hr = created->Initialize(presentParameters);
    if (FAILED(hr)) {
        created->Release();
        return hr;
    }
    // Sizes and formats left to the device are written back, as the platform does.
    *presentParameters = created->Parameters();
    *device = created;
    return S_OK;
}

GlDevice::GlDevice(Direct3D* owner, const Caps& caps, QWindow* focusWindow, DWORD behaviorFlags)
    : Owner(owner), DeviceCaps(caps), FocusWindow(focusWindow), BehaviorFlags(behaviorFlags)
{
    if (Owner)
        Owner->AddRef();
}

GlDevice::~GlDevice()
{
    if (Context && MakeCurrent()) {
        ReleaseBindings();
        DestroyBackBuffer();
        delete FixedFunction;
        Functions->glDeleteVertexArrays(1, &VertexArray);
        Functions->glDeleteSamplers(GLsizei(Samplers.size()), Samplers.data());
        Context->doneCurrent();
    }
    Context.reset();
    Offscreen.reset();
    if (Owner)
        Owner->Release();
}

HRESULT GlDevice::Initialize(PresentParameters* presentParameters)
{
    PresentParams = *presentParameters;
    QWindow* window = PresentParams.DeviceWindow ? PresentParams.DeviceWindow : FocusWindow;
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    format.setSwapInterval(SwapIntervalFor(PresentParams.PresentationInterval));
    if (BehaviorFlags & D3DCREATE_RESET_NOTIFICATION)
        format.setOption(QSurfaceFormat::ResetNotification);
    if (window) {
        // The interval belongs to the window's surface, which takes its format when created.
        // Any window can take a device: one made for other drawing is made again for OpenGL.
        if (!window->handle() || window->surfaceType() != QSurface::OpenGLSurface) {
            bool visible = window->isVisible();
            window->destroy();
            window->setSurfaceType(QSurface::OpenGLSurface);
            window->setFormat(format);
            window->create();
            window->setVisible(visible);
        }
        Target = window;
        TargetWindow = window;
    } else {
        Offscreen = std::make_unique<QOffscreenSurface>();
        Offscreen->setFormat(format);
        Offscreen->create();
        Target = Offscreen.get();
    }
    PresentParams.DeviceWindow = window;
    Context = std::make_unique<QOpenGLContext>();
    Context->setFormat(format);
    if (!Context->create() || !MakeCurrent())
        return D3DERR_NOTAVAILABLE;
    Functions = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(Context.get());
    if (!Functions || !Functions->initializeOpenGLFunctions() || !BuildFixedFunctionProgram())
        return D3DERR_NOTAVAILABLE;

    GLint maxSamples = 0;
    Functions->glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    for (int count = 2; count <= std::min(16, maxSamples); count *= 2)
        Samples.Supported[count] = true;

    SetSwapInterval(PresentParams.DeviceWindow, SwapIntervalFor(PresentParams.PresentationInterval));
    if (BehaviorFlags & D3DCREATE_RESET_NOTIFICATION)
        WatchResets();
    Functions->glGenVertexArrays(1, &VertexArray);
    Functions->glBindVertexArray(VertexArray);
    Functions->glGenSamplers(GLsizei(Samplers.size()), Samplers.data());
    SetDefaultStates();
    ForgetAppliedState();
    return CreateBackBuffer();
}


// Resets are reported only by a context made with the lose-context-on-reset strategy; on any
// other the status query would always answer "no reset" and is not used.
void GlDevice::WatchResets()
{
    constexpr GLenum ResetNotificationStrategy = 0x8256, LoseContextOnReset = 0x8252;
    GLint strategy = 0;
    Functions->glGetIntegerv(ResetNotificationStrategy, &strategy);
    Functions->glGetError();  // a 3.3 context without robustness does not know the name
    if (GLenum(strategy) != LoseContextOnReset)
        return;
    for (const char* name : {"glGetGraphicsResetStatus", "glGetGraphicsResetStatusARB",
                             "glGetGraphicsResetStatusKHR"}) {
        if (auto function = Context->getProcAddress(name)) {
            ResetStatus = reinterpret_cast<ResetStatusFunction>(function);
            return;
        }
    }
}

bool GlDevice::ContextWasReset()
{
    if (!ResetReported && ResetStatus && QOpenGLContext::currentContext() == Context.get())
        ResetReported = ResetStatus() != GL_NO_ERROR;
    return ResetReported;
}

QOpenGLFunctions_3_3_Core* GlDevice::Gl()
{
    return Functions;
}

bool GlDevice::MakeCurrent()
{
    // A closed window has no surface left to draw on; the context must not be made current.
    bool surfaceGone = !Offscreen && (!TargetWindow || !TargetWindow->handle());
    if (!Context || surfaceGone)
        return false;
    if (QOpenGLContext::currentContext() == Context.get())
        return true;
    return Context->makeCurrent(Target);
}

void GlDevice::Track(Pool pool, int change)
{
    if (pool == D3DPOOL_DEFAULT)
        LiveDefaultPoolResources += change;
}

HRESULT GlDevice::CreateBackBuffer()
{
    auto& gl = *Functions;
    if (PresentParams.BackBufferWidth == 0 || PresentParams.BackBufferHeight == 0) {
        if (!PresentParams.DeviceWindow)
            return D3DERR_INVALIDCALL;
        QSize size = PresentParams.DeviceWindow->size() * PresentParams.DeviceWindow->devicePixelRatio();
        PresentParams.BackBufferWidth = std::max(1, size.width());
        PresentParams.BackBufferHeight = std::max(1, size.height());
    }
    if (PresentParams.BackBufferFormat == D3DFMT_UNKNOWN)
        PresentParams.BackBufferFormat = D3DFMT_X8R8G8B8;
    GLenum color = InternalColorFormat(PresentParams.BackBufferFormat);
    GLenum depth = PresentParams.EnableAutoDepthStencil
                       ? InternalDepthFormat(PresentParams.AutoDepthStencilFormat)
                       : 0;
    if (!color || (PresentParams.EnableAutoDepthStencil && !depth))
        return D3DERR_INVALIDCALL;
    int samples = 0;
    if (PresentParams.MultiSampleType == D3DMULTISAMPLE_NONMASKABLE)
        samples = Samples.CountForQuality(PresentParams.MultiSampleQuality);
    else if (PresentParams.MultiSampleType >= D3DMULTISAMPLE_2_SAMPLES)
        samples = PresentParams.MultiSampleType <= 16 && Samples.Supported[PresentParams.MultiSampleType]
                      ? int(PresentParams.MultiSampleType)
                      : -1;
    if (samples < 0 || (PresentParams.MultiSampleType != D3DMULTISAMPLE_NONE && samples == 0) ||
        (PresentParams.MultiSampleType < D3DMULTISAMPLE_2_SAMPLES && PresentParams.MultiSampleType != D3DMULTISAMPLE_NONMASKABLE &&
         PresentParams.MultiSampleQuality != 0))
        return D3DERR_INVALIDCALL;

    const GLsizei width = GLsizei(PresentParams.BackBufferWidth);
    const GLsizei height = GLsizei(PresentParams.BackBufferHeight);
    auto storage = [&](GLuint buffer, GLenum internal) {
        gl.glBindRenderbuffer(GL_RENDERBUFFER, buffer);
        if (samples)
            gl.glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, internal, width, height);
        else
            gl.glRenderbufferStorage(GL_RENDERBUFFER, internal, width, height);
    };
    gl.glGenFramebuffers(1, &Framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer);
    gl.glGenRenderbuffers(1, &ColorBuffer);
    storage(ColorBuffer, color);
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, ColorBuffer);
    if (depth) {
        gl.glGenRenderbuffers(1, &DepthBuffer);
        storage(DepthBuffer, depth);
        GLenum attachment = depth == GL_DEPTH24_STENCIL8 ? GL_DEPTH_STENCIL_ATTACHMENT
                                                         : GL_DEPTH_ATTACHMENT;
        gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, DepthBuffer);
    }
    bool complete = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (complete && samples) {
        gl.glGenFramebuffers(1, &ResolveFramebuffer);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, ResolveFramebuffer);
        gl.glGenRenderbuffers(1, &ResolveColor);
        gl.glBindRenderbuffer(GL_RENDERBUFFER, ResolveColor);
        gl.glRenderbufferStorage(GL_RENDERBUFFER, color, width, height);
        gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, ResolveColor);
        complete = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer);
    if (!complete || gl.glGetError() == GL_OUT_OF_MEMORY) {
        DestroyBackBuffer();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    CurrentViewport = {0, 0, PresentParams.BackBufferWidth, PresentParams.BackBufferHeight, 0.0f, 1.0f};
    return S_OK;
}

void GlDevice::DestroyBackBuffer()
{
    auto& gl = *Functions;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    for (GLuint* framebuffer : {&Framebuffer, &ResolveFramebuffer}) {
        gl.glDeleteFramebuffers(1, framebuffer);
        *framebuffer = 0;
    }
    for (GLuint* buffer : {&ColorBuffer, &DepthBuffer, &ResolveColor}) {
        gl.glDeleteRenderbuffers(1, buffer);
        *buffer = 0;
    }
}

void GlDevice::SetDefaultStates()
{
    RenderStates.fill(0);
    RenderStates[D3DRS_ZENABLE] = PresentParams.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
    RenderStates[D3DRS_FILLMODE] = D3DFILL_SOLID;
    RenderStates[D3DRS_SHADEMODE] = 2;
    RenderStates[D3DRS_ZWRITEENABLE] = 1;
    RenderStates[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    RenderStates[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    RenderStates[D3DRS_CULLMODE] = D3DCULL_CCW;
    RenderStates[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    RenderStates[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    RenderStates[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
    RenderStates[D3DRS_CLIPPING] = 1;
    RenderStates[D3DRS_LIGHTING] = 1;
    RenderStates[D3DRS_COLORWRITEENABLE] = 0xF;
    RenderStates[D3DRS_BLENDOP] = 1;
    for (DWORD stage = 0; stage < TextureStageCount; ++stage) {
        auto& states = StageStates[stage];
        states.fill(0);
        states[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        states[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        states[D3DTSS_COLORARG1] = states[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        states[D3DTSS_COLORARG2] = states[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        states[D3DTSS_TEXCOORDINDEX] = stage;
    }
    for (auto& states : SamplerStates) {
        states.fill(0);
        states[D3DSAMP_ADDRESSU] = states[D3DSAMP_ADDRESSV] = states[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        states[D3DSAMP_MAGFILTER] = states[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        states[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    }
    Fvf = 0;
}

HRESULT GlDevice::TestCooperativeLevel()
{
    // An OpenGL context is never taken away from its window; only the window can go, or a
    // reset of the card can destroy it (and then it stays lost).
    if (!MakeCurrent())
        return D3DERR_DEVICELOST;
    return ContextWasReset() ? D3DERR_DEVICELOST : S_OK;
}

HRESULT GlDevice::GetDirect3D(Direct3D** direct3D)
{
    if (!direct3D || !Owner)
        return D3DERR_INVALIDCALL;
    Owner->AddRef();
    *direct3D = Owner;
    return S_OK;
}

HRESULT GlDevice::GetDeviceCaps(Caps* caps)
{
    if (!caps)
        return D3DERR_INVALIDCALL;
    *caps = DeviceCaps;
    return S_OK;
}

HRESULT GlDevice::GetDisplayMode(UINT swapChain, DisplayMode* mode)
{
    if (swapChain != 0 || !mode || !Owner)
        return D3DERR_INVALIDCALL;
    return Owner->GetAdapterDisplayMode(DeviceCaps.AdapterOrdinal, mode);
}

HRESULT GlDevice::GetCreationParameters(DeviceCreationParameters* parameters)
{
    if (!parameters)
        return D3DERR_INVALIDCALL;
    *parameters = {DeviceCaps.AdapterOrdinal, DeviceCaps.DeviceType, FocusWindow, BehaviorFlags};
    return S_OK;
}

HRESULT GlDevice::Reset(PresentParameters* presentParameters)
{
    // As the platform demands: resources that live in video memory and state blocks go first.
    if (!presentParameters || InScene || LiveDefaultPoolResources > 0 || !StateBlocks.empty() ||
        Recording)
        return D3DERR_INVALIDCALL;
    if (!MakeCurrent())
        return D3DERR_DEVICELOST;
    ReleaseBindings();
    DestroyBackBuffer();
    QWindow* window = PresentParams.DeviceWindow;
    PresentParams = *presentParameters;
    if (!PresentParams.DeviceWindow)
        PresentParams.DeviceWindow = window;
    SetDefaultStates();
    ForgetAppliedState();
    SetSwapInterval(PresentParams.DeviceWindow, SwapIntervalFor(PresentParams.PresentationInterval));
    HRESULT hr = CreateBackBuffer();
    *presentParameters = PresentParams;
    return hr;
}

GLuint GlDevice::ResolvedFramebuffer()
{
    if (!ResolveFramebuffer)
        return Framebuffer;
    auto& gl = *Functions;
    const GLint w = GLint(PresentParams.BackBufferWidth), h = GLint(PresentParams.BackBufferHeight);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, Framebuffer);
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, ResolveFramebuffer);
    gl.glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer);
    return ResolveFramebuffer;
}

HRESULT GlDevice::Present()
{
    if (!MakeCurrent())
        return D3DERR_DEVICELOST;
    auto& gl = *Functions;
    QWindow* window = PresentParams.DeviceWindow;
    if (!window || !window->isExposed())
        return S_OK;
    GLuint source = ResolvedFramebuffer();
    QSize size = window->size() * window->devicePixelRatio();
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, Context->defaultFramebufferObject());
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.glBlitFramebuffer(0, 0, GLint(PresentParams.BackBufferWidth),
                         GLint(PresentParams.BackBufferHeight), 0, 0, size.width(), size.height(),
                         GL_COLOR_BUFFER_BIT, GL_LINEAR);
    Context->swapBuffers(window);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer);
    Applied.Framebuffer = Framebuffer;
    Applied.ColorMask = 0xF;
    return S_OK;
}

HRESULT GlDevice::ReadBackBuffer(std::vector<std::uint32_t>& pixels)
{
    if (!MakeCurrent())
        return D3DERR_DEVICELOST;
    auto& gl = *Functions;
    const UINT w = PresentParams.BackBufferWidth, h = PresentParams.BackBufferHeight;
    GLuint source = ResolvedFramebuffer();
    std::vector<std::uint32_t> bottomUp(std::size_t(w) * h);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.glReadPixels(0, 0, GLsizei(w), GLsizei(h), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                    bottomUp.data());
    gl.glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer);
    Applied.Framebuffer = Framebuffer;
    pixels.resize(bottomUp.size());
    for (UINT y = 0; y < h; ++y)
        std::copy_n(bottomUp.begin() + std::ptrdiff_t(h - 1 - y) * w, w,
                    pixels.begin() + std::ptrdiff_t(y) * w);
    return S_OK;
}

HRESULT GlDevice::CheckVideoMemory(std::size_t bytes, std::uint64_t* badWords)
{
    if (!badWords || bytes < sizeof(std::uint32_t))
        return D3DERR_INVALIDCALL;
    if (!MakeCurrent())
        return D3DERR_DEVICELOST;
    auto& gl = *Functions;
    std::vector<std::uint32_t> written(bytes / sizeof(std::uint32_t)), read(written.size());
    const auto size = GLsizeiptr(written.size() * sizeof(std::uint32_t));
    // The copy and read targets leave the drawing's vertex and index bindings alone.
    GLuint buffers[2] = {};
    gl.glGenBuffers(2, buffers);
    gl.glBindBuffer(GL_COPY_READ_BUFFER, buffers[0]);
    gl.glBufferData(GL_COPY_READ_BUFFER, size, nullptr, GL_STATIC_DRAW);
    gl.glBindBuffer(GL_COPY_WRITE_BUFFER, buffers[1]);
    gl.glBufferData(GL_COPY_WRITE_BUFFER, size, nullptr, GL_STATIC_READ);
    const bool outOfMemory = gl.glGetError() == GL_OUT_OF_MEMORY;
    *badWords = 0;
    for (int pattern = 0; pattern < MemoryPatternCount && !outOfMemory; ++pattern) {
        FillMemoryPattern(written, pattern);
        gl.glBufferSubData(GL_COPY_READ_BUFFER, 0, size, written.data());
        gl.glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0, size);
        gl.glGetBufferSubData(GL_COPY_WRITE_BUFFER, 0, size, read.data());
        *badWords += DifferentWords(written, read);
    }
    gl.glBindBuffer(GL_COPY_READ_BUFFER, 0);
    gl.glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    gl.glDeleteBuffers(2, buffers);
    return outOfMemory ? D3DERR_OUTOFVIDEOMEMORY : S_OK;
}

HRESULT GlDevice::GetBackBuffer(UINT swapChain, UINT index, DWORD type, Surface** surface)
{
    if (swapChain != 0 || index != 0 || type != D3DBACKBUFFER_TYPE_MONO || !surface)
        return D3DERR_INVALIDCALL;
    *surface = new GlBackBuffer(this);
    return S_OK;
}

HRESULT GlDevice::CreateOffscreenPlainSurface(UINT width, UINT height, Format format, Pool pool,
                                              Surface** surface)
{
    if (!surface || width == 0 || height == 0 || width > 16384 || height > 16384 ||
        pool != D3DPOOL_SYSTEMMEM || (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8))
        return D3DERR_INVALIDCALL;
    if (!MakeCurrent())
        return D3DERR_DEVICELOST;
    auto* created = new GlSystemMemorySurface(this, width, height, format);
    if (!created->Created()) {
        created->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *surface = created;
    return S_OK;
}

HRESULT GlDevice::GetRenderTargetData(Surface* renderTarget, Surface* destSurface)
{
    auto* back = dynamic_cast<GlBackBuffer*>(renderTarget);
    auto* dest = dynamic_cast<GlSystemMemorySurface*>(destSurface);
    const UINT w = PresentParams.BackBufferWidth, h = PresentParams.BackBufferHeight;
    if (!back || !dest || !back->OwnedBy(this) || !dest->OwnedBy(this) || dest->IsLocked() ||
        dest->Width() != w || dest->Height() != h)
        return D3DERR_INVALIDCALL;
    if (!MakeCurrent())
        return D3DERR_DEVICELOST;
    auto& gl = *Functions;
    GLuint source = ResolvedFramebuffer();
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, dest->GlName());
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.glReadPixels(0, 0, GLsizei(w), GLsizei(h), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer);
    Applied.Framebuffer = Framebuffer;
    dest->CopyQueued(gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0));
    // Sent on now, so the card works on this frame while the next one is being prepared.
    gl.glFlush();
    return ContextWasReset() ? D3DERR_DEVICELOST : S_OK;
}

HRESULT GlDevice::WaitForFence(GLsync fence)
{
    // In slices, so a reset of the card that leaves the fence unsignalled still ends the wait.
    constexpr GLuint64 SliceNs = 100'000'000;
    for (;;) {
        switch (Functions->glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, SliceNs)) {
        case GL_ALREADY_SIGNALED:
        case GL_CONDITION_SATISFIED:
            return S_OK;
        case GL_TIMEOUT_EXPIRED:
            if (ContextWasReset())
                return D3DERR_DEVICELOST;
            break;
        default:
            return ContextWasReset() ? D3DERR_DEVICELOST : D3DERR_INVALIDCALL;
        }
    }
}

HRESULT GlDevice::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, Format format,
                                Pool pool, Texture** texture)
{
    if (!texture || width == 0 || height == 0 || !TexelSize(format) ||
        (usage & ~D3DUSAGE_DYNAMIC) != 0 || width > DeviceCaps.MaxTextureWidth ||
        height > DeviceCaps.MaxTextureHeight)
        return D3DERR_INVALIDCALL;
    if (!MakeCurrent())
        return D3DERR_DEVICELOST;
    auto* created = new GlTexture(this, width, height, levels, usage, format, pool);
    if (!created->Created()) {
        created->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *texture = created;
    return S_OK;
}

HRESULT GlDevice::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, Pool pool,
                                     VertexBuffer** buffer)
{
    if (!buffer || length == 0)
        return D3DERR_INVALIDCALL;
    if (!MakeCurrent())
        return D3DERR_DEVICELOST;
    auto* created = new GlVertexBuffer(this, length, usage, fvf, pool);
    if (!created->Created()) {
        created->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *buffer = created;
    return S_OK;
}

HRESULT GlDevice::CreateIndexBuffer(UINT length, DWORD usage, Format format, Pool pool,
                                    IndexBuffer** buffer)
{
    if (!buffer || length < sizeof(WORD) || format != D3DFMT_INDEX16)
        return D3DERR_INVALIDCALL;
    if (!MakeCurrent())
        return D3DERR_DEVICELOST;
    auto* created = new GlIndexBuffer(this, length, usage, pool);
    if (!created->Created()) {
        created->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *buffer = created;
    return S_OK;
}

namespace {

bool KnownElement(const VertexElement& e)
{
    bool usage = e.Usage == D3DDECLUSAGE_POSITION || e.Usage == D3DDECLUSAGE_NORMAL ||
                 e.Usage == D3DDECLUSAGE_COLOR || e.Usage == D3DDECLUSAGE_TEXCOORD;
    UINT limit = e.Usage == D3DDECLUSAGE_TEXCOORD ? AttributeCount - AttributeTexCoord0 : 1;
    return e.Stream < 16 && e.Type <= D3DDECLTYPE_D3DCOLOR && e.Method == D3DDECLMETHOD_DEFAULT &&
           usage && e.UsageIndex < limit;
}

}  // namespace

HRESULT GlDevice::CreateVertexDeclaration(const VertexElement* elements,
                                          VertexDeclaration** declaration)
{
    if (!elements || !declaration)
        return D3DERR_INVALIDCALL;
    std::vector<VertexElement> list;
    for (const VertexElement* e = elements; e->Stream != 0xFF; ++e) {
        if (!KnownElement(*e) || list.size() >= AttributeCount)
            return D3DERR_INVALIDCALL;
        list.push_back(*e);
    }
    *declaration = new GlVertexDeclaration(this, std::move(list));
    return S_OK;
}

HRESULT GlDevice::CreateShaderProgram(const char* vertexSource, const char* fragmentSource,
                                      ShaderProgram** program, std::string* errors)
{
    if (!vertexSource || !fragmentSource || !program)
        return D3DERR_INVALIDCALL;
    if (!MakeCurrent())
        return D3DERR_DEVICELOST;
    // The stage's own main runs first; then its depth, written for 0…1, is moved to -1…1.
    std::string vertex = std::string("#version 330 core\n#define main StageMain\n#line 1\n") +
                         vertexSource +
                         "\n#undef main\nvoid main()\n{\n    StageMain();\n"
                         "    gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;\n}\n";
    std::string fragment = std::string("#version 330 core\n#line 1\n") + fragmentSource;
    GLuint name = LinkProgram(*Functions, vertex.c_str(), fragment.c_str(), errors);
    if (!name)
        return D3DXERR_INVALIDDATA;
    *program = new GlShaderProgram(this, name, false);
    return S_OK;
}

HRESULT GlDevice::BeginScene()
{
    if (InScene)
        return D3DERR_INVALIDCALL;
    InScene = true;
    return S_OK;
}

HRESULT GlDevice::EndScene()
{
    if (!InScene)
        return D3DERR_INVALIDCALL;
    InScene = false;
    return S_OK;
}

HRESULT GlDevice::Clear(DWORD count, const Rect* rects, DWORD flags, D3DCOLOR color, float z,
                        DWORD stencil)
{
    if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !DepthBuffer)
        return D3DERR_INVALIDCALL;
    if ((flags & D3DCLEAR_STENCIL) && PresentParams.AutoDepthStencilFormat != D3DFMT_D24S8)
        return D3DERR_INVALIDCALL;
    if (!MakeCurrent())
        return D3DERR_DEVICELOST;
    auto& gl = *Functions;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.glDepthMask(GL_TRUE);
    gl.glStencilMask(0xFF);
    Applied.Framebuffer = Framebuffer;
    Applied.ColorMask = 0xF;
    Applied.DepthMask = GL_TRUE;
    gl.glClearColor(((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f,
                    (color & 0xFF) / 255.0f, (color >> 24) / 255.0f);
    gl.glClearDepth(z);
    gl.glClearStencil(GLint(stencil));
    GLbitfield mask = ((flags & D3DCLEAR_TARGET) ? GL_COLOR_BUFFER_BIT : 0) |
                      ((flags & D3DCLEAR_ZBUFFER) ? GL_DEPTH_BUFFER_BIT : 0) |
                      ((flags & D3DCLEAR_STENCIL) ? GL_STENCIL_BUFFER_BIT : 0);
    const GLint height = GLint(PresentParams.BackBufferHeight);
    auto clearRect = [&](int left, int top, int right, int bottom) {
        gl.glScissor(left, height - bottom, std::max(0, right - left), std::max(0, bottom - top));
        gl.glClear(mask);
    };
    const Viewport& v = CurrentViewport;
    int vx = int(v.X), vy = int(v.Y), vr = int(v.X + v.Width), vb = int(v.Y + v.Height);
    const bool whole = vx == 0 && vy == 0 && UINT(vr) == PresentParams.BackBufferWidth &&
                       UINT(vb) == PresentParams.BackBufferHeight;
    if ((count == 0 || !rects) && whole) {
        // A clear of the whole target, without a scissor, is the one the card does fastest.
        gl.glClear(mask);
        return S_OK;
    }
    gl.glEnable(GL_SCISSOR_TEST);
    if (count == 0 || !rects) {
        clearRect(vx, vy, vr, vb);
    } else {
        for (DWORD i = 0; i < count; ++i)
            clearRect(std::max(vx, rects[i].Left), std::max(vy, rects[i].Top),
                      std::min(vr, rects[i].Right), std::min(vb, rects[i].Bottom));
    }
    gl.glDisable(GL_SCISSOR_TEST);
    return S_OK;
}

HRESULT GlDevice::SetViewport(const Viewport* viewport)
{
    if (!viewport || viewport->X + viewport->Width > PresentParams.BackBufferWidth ||
        viewport->Y + viewport->Height > PresentParams.BackBufferHeight)
        return D3DERR_INVALIDCALL;
    CurrentViewport = *viewport;
    return S_OK;
}

HRESULT GlDevice::GetViewport(Viewport* viewport)
{
    if (!viewport)
        return D3DERR_INVALIDCALL;
    *viewport = CurrentViewport;
    return S_OK;
}


}  // namespace platform::render
