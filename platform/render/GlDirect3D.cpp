#include "GlDirect3D.h"

#include "GlDevice.h"
#include "GlxSwap.h"
#include "TextureLoader.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLVersionFunctionsFactory>
#include <QScreen>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

namespace platform::render {

namespace {

constexpr Format ColorFormats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A2R10G10B10,
                                   D3DFMT_R5G6B5,   D3DFMT_A1R5G5B5, D3DFMT_X1R5G5B5};
constexpr Format DepthFormats[] = {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D32};

// What the OpenGL implementation offers, learnt once on an off-screen context.
struct GlProbe {
    std::string Renderer, Vendor, Version;
    GLint MaxTextureSize = 0;
    std::set<Format> RenderTargets, DepthStencils;
    std::array<bool, 17> Samples{};
    bool SwapControl = false;
};

bool Renderable(QOpenGLFunctions_3_3_Core& gl, GLenum attachment, GLenum internal, int samples)
{
    GLuint framebuffer = 0, buffer = 0, color = 0;
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.glGenRenderbuffers(1, &buffer);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, buffer);
    gl.glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, internal, 16, 16);
    GLint granted = 0;
    gl.glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &granted);
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, buffer);
    if (attachment != GL_COLOR_ATTACHMENT0) {
        // A depth buffer is checked beside an ordinary colour buffer.
        gl.glGenRenderbuffers(1, &color);
        gl.glBindRenderbuffer(GL_RENDERBUFFER, color);
        gl.glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, 16, 16);
        gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
    }
    bool complete = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE &&
                    granted == samples;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glDeleteFramebuffers(1, &framebuffer);
    gl.glDeleteRenderbuffers(1, &buffer);
    gl.glDeleteRenderbuffers(1, &color);
    while (gl.glGetError() != GL_NO_ERROR) {
    }
    return complete;
}

Display* XDisplay()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

std::optional<GlProbe> Probe()
{
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    QOffscreenSurface surface;
    surface.setFormat(format);
    surface.create();
    QOpenGLContext context;
    context.setFormat(format);
    if (!context.create() || !context.makeCurrent(&surface))
        return std::nullopt;
    auto* gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(&context);
    if (!gl || !gl->initializeOpenGLFunctions())
        return std::nullopt;
    GlProbe probe;
    auto text = [&](GLenum name) {
        const auto* value = reinterpret_cast<const char*>(gl->glGetString(name));
        return std::string(value ? value : "");
    };
    probe.Renderer = text(GL_RENDERER);
    probe.Vendor = text(GL_VENDOR);
    probe.Version = text(GL_VERSION);
    gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &probe.MaxTextureSize);
    for (Format f : ColorFormats)
        if (Renderable(*gl, GL_COLOR_ATTACHMENT0, InternalColorFormat(f), 0))
            probe.RenderTargets.insert(f);
    for (Format f : DepthFormats) {
        GLenum attachment = f == D3DFMT_D24S8 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
        if (Renderable(*gl, attachment, InternalDepthFormat(f), 0))
            probe.DepthStencils.insert(f);
    }
    GLint maxSamples = 0;
    gl->glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    // The device offers the power-of-two counts, so those are the ones checked.
    for (int count = 2; count <= std::min(16, maxSamples); count *= 2)
        probe.Samples[count] = Renderable(*gl, GL_COLOR_ATTACHMENT0, GL_RGBA8, count);
    context.doneCurrent();
    probe.SwapControl = SwapControlAvailable();
    return probe;
}

Format FormatOfDepth(int depth)
{
    switch (depth) {
    case 24: case 32:
        return D3DFMT_X8R8G8B8;
    case 30:
        return D3DFMT_A2R10G10B10;
    case 16:
        return D3DFMT_R5G6B5;
    case 15:
        return D3DFMT_X1R5G5B5;
    case 8:
        return D3DFMT_P8;
    default:
        return D3DFMT_UNKNOWN;
    }
}

UINT RefreshOf(const XRRModeInfo& mode)
{
    double lines = mode.vTotal;
    if (mode.modeFlags & RR_DoubleScan)
        lines *= 2;
    if (mode.modeFlags & RR_Interlace)
        lines /= 2;
    if (!mode.hTotal || lines <= 0)
        return 0;
    return UINT(std::lround(double(mode.dotClock) / (mode.hTotal * lines)));
}

struct Screen {
    AdapterIdentifier Identifier;
    std::vector<DisplayMode> Modes;
    DisplayMode Desktop;
};

// The modes of the RandR output that shows this screen; empty when RandR cannot tell.
void ReadRandrModes(QScreen* qscreen, Screen& screen)
{
    Display* display = XDisplay();
    int eventBase = 0, errorBase = 0;
    if (!display || !XRRQueryExtension(display, &eventBase, &errorBase))
        return;
    Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    if (!resources)
        return;
    const QRect geometry = qscreen->geometry() ;
    for (int o = 0; o < resources->noutput && screen.Modes.empty(); ++o) {
        XRROutputInfo* output = XRRGetOutputInfo(display, resources, resources->outputs[o]);
        if (!output)
            continue;
        XRRCrtcInfo* crtc = output->crtc ? XRRGetCrtcInfo(display, resources, output->crtc) : nullptr;
        bool matches = crtc && (qscreen->name() == QString::fromLatin1(output->name, output->nameLen) ||
                                (crtc->x == geometry.x() && crtc->y == geometry.y()));
        if (matches) {
            for (int m = 0; m < output->nmode; ++m) {
                for (int i = 0; i < resources->nmode; ++i) {
                    const XRRModeInfo& info = resources->modes[i];
                    if (info.id != output->modes[m])
                        continue;
                    DisplayMode mode{info.width, info.height, RefreshOf(info), screen.Desktop.Format};
                    if (std::ranges::find(screen.Modes, mode) == screen.Modes.end())
                        screen.Modes.push_back(mode);
                    if (info.id == crtc->mode)
                        screen.Desktop = mode;
                }
            }
        }
        if (crtc)
            XRRFreeCrtcInfo(crtc);
        XRRFreeOutputInfo(output);
    }
    XRRFreeScreenResources(resources);
}

Screen DescribeScreen(QScreen* qscreen, const GlProbe& probe)
{
    Screen screen;
    screen.Identifier.Description = probe.Renderer;
    screen.Identifier.Driver = probe.Vendor + " OpenGL " + probe.Version;
    screen.Identifier.DeviceName = qscreen->name().toStdString();
    QSize size = qscreen->size() * qscreen->devicePixelRatio();
    screen.Desktop = {UINT(size.width()), UINT(size.height()),
                      UINT(std::lround(qscreen->refreshRate())), FormatOfDepth(qscreen->depth())};
    ReadRandrModes(qscreen, screen);
    if (screen.Modes.empty())
        screen.Modes.push_back(screen.Desktop);
    return screen;
}

class GlDirect3D final : public Direct3D {
public:
    GlDirect3D(GlProbe probe, std::vector<Screen> screens)
        : Probe(std::move(probe)), Screens(std::move(screens))
    {
    }

    UINT GetAdapterCount() override { return UINT(Screens.size()); }

    HRESULT GetAdapterIdentifier(UINT adapter, DWORD, AdapterIdentifier* identifier) override
    {
        if (adapter >= Screens.size() || !identifier)
            return D3DERR_INVALIDCALL;
        *identifier = Screens[adapter].Identifier;
        return S_OK;
    }

    UINT GetAdapterModeCount(UINT adapter, Format format) override
    {
        if (adapter >= Screens.size())
            return 0;
        return UINT(std::ranges::count(Screens[adapter].Modes, format, &DisplayMode::Format));
    }

    HRESULT EnumAdapterModes(UINT adapter, Format format, UINT index, DisplayMode* out) override
    {
        if (adapter >= Screens.size() || !out)
            return D3DERR_INVALIDCALL;
        for (const DisplayMode& mode : Screens[adapter].Modes)
            if (mode.Format == format && index-- == 0) {
                *out = mode;
                return S_OK;
            }
        return D3DERR_INVALIDCALL;
    }

    HRESULT GetAdapterDisplayMode(UINT adapter, DisplayMode* out) override
    {
        if (adapter >= Screens.size() || !out)
            return D3DERR_INVALIDCALL;
        *out = Screens[adapter].Desktop;
        return S_OK;
    }

    // The X server keeps its colour depth, so the adapter format is always the desktop's; any
    // back-buffer format the implementation renders to is offered, windowed or not, because
    // the back buffer is an off-screen framebuffer copied to the window.
    HRESULT CheckDeviceType(UINT adapter, DeviceType type, Format adapterFormat,
                            Format backBufferFormat, BOOL) override
    {
        if (!Valid(adapter, type) || adapterFormat != Screens[adapter].Desktop.Format ||
            !Probe.RenderTargets.contains(backBufferFormat))
            return D3DERR_NOTAVAILABLE;
        return S_OK;
    }

    HRESULT CheckDeviceFormat(UINT adapter, DeviceType type, Format adapterFormat, DWORD usage,
                              ResourceType resourceType, Format checkFormat) override
    {
        if (!Valid(adapter, type) || adapterFormat != Screens[adapter].Desktop.Format)
            return D3DERR_NOTAVAILABLE;
        if (usage & D3DUSAGE_DEPTHSTENCIL)
            return resourceType == D3DRTYPE_SURFACE && Probe.DepthStencils.contains(checkFormat)
                       ? S_OK
                       : D3DERR_NOTAVAILABLE;
        if (usage & D3DUSAGE_RENDERTARGET)
            return resourceType == D3DRTYPE_SURFACE && Probe.RenderTargets.contains(checkFormat)
                       ? S_OK
                       : D3DERR_NOTAVAILABLE;
        if (resourceType == D3DRTYPE_TEXTURE && (usage & ~D3DUSAGE_DYNAMIC) == 0)
            return TexelSize(checkFormat) ? S_OK : D3DERR_NOTAVAILABLE;
        return D3DERR_NOTAVAILABLE;
    }

    HRESULT CheckDeviceMultiSampleType(UINT adapter, DeviceType type, Format surfaceFormat, BOOL,
                                       MultisampleType multiSampleType,
                                       DWORD* qualityLevels) override
    {
        if (!Valid(adapter, type) || (!Probe.RenderTargets.contains(surfaceFormat) &&
                                      !Probe.DepthStencils.contains(surfaceFormat)))
            return D3DERR_NOTAVAILABLE;
        DWORD levels = 0;
        if (multiSampleType == D3DMULTISAMPLE_NONE)
            levels = 1;
        else if (multiSampleType == D3DMULTISAMPLE_NONMASKABLE)
            levels = DWORD(std::ranges::count(Probe.Samples, true));
        else if (multiSampleType <= 16 && Probe.Samples[multiSampleType])
            levels = 1;
        if (levels == 0)
            return D3DERR_NOTAVAILABLE;
        if (qualityLevels)
            *qualityLevels = levels;
        return S_OK;
    }

    HRESULT CheckDepthStencilMatch(UINT adapter, DeviceType type, Format adapterFormat,
                                   Format renderTargetFormat, Format depthStencilFormat) override
    {
        if (!Valid(adapter, type) || adapterFormat != Screens[adapter].Desktop.Format ||
            !Probe.RenderTargets.contains(renderTargetFormat) ||
            !Probe.DepthStencils.contains(depthStencilFormat))
            return D3DERR_NOTAVAILABLE;
        return S_OK;
    }

    HRESULT GetDeviceCaps(UINT adapter, DeviceType type, Caps* caps) override
    {
        if (!caps || adapter >= Screens.size())
            return D3DERR_INVALIDCALL;
        if (!Valid(adapter, type))
            return D3DERR_NOTAVAILABLE;
        *caps = {};
        caps->DeviceType = type;
        caps->AdapterOrdinal = adapter;
        caps->DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE;
        caps->PresentationIntervals = D3DPRESENT_INTERVAL_ONE;
        if (Probe.SwapControl)
            caps->PresentationIntervals |= D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_TWO |
                                           D3DPRESENT_INTERVAL_THREE | D3DPRESENT_INTERVAL_FOUR;
        caps->MaxTextureWidth = caps->MaxTextureHeight = DWORD(Probe.MaxTextureSize);
        caps->MaxSimultaneousTextures = caps->MaxTextureBlendStages = TextureStageCount;
        caps->MaxStreams = 16;
        caps->VertexShaderVersion = D3DVS_VERSION(3, 0);
        caps->PixelShaderVersion = D3DPS_VERSION(3, 0);
        return S_OK;
    }

    HRESULT CreateDevice(UINT adapter, DeviceType type, QWindow* focusWindow, DWORD behaviorFlags,
                         PresentParameters* presentParameters, Device** device) override
    {
        Caps caps;
        HRESULT hr = GetDeviceCaps(adapter, type, &caps);
        if (FAILED(hr))
            return hr;
        return CreateGlDevice(this, caps, focusWindow, behaviorFlags, presentParameters, device);
    }

private:
    // Only the display's own OpenGL exists as a device type: no software rasteriser can be
    // chosen inside one process once the driver is loaded.
    bool Valid(UINT adapter, DeviceType type) const
    {
        return adapter < Screens.size() && type == D3DDEVTYPE_HAL;
    }

    GlProbe Probe;
    std::vector<Screen> Screens;
};

}  // namespace

Direct3D* Direct3DCreate(UINT sdkVersion)
{
    if (sdkVersion != D3D_SDK_VERSION || !qGuiApp)
        return nullptr;
    std::optional<GlProbe> probe = Probe();
    if (!probe)
        return nullptr;
    std::vector<Screen> screens;
    for (QScreen* screen : QGuiApplication::screens())
        screens.push_back(DescribeScreen(screen, *probe));
    return new GlDirect3D(std::move(*probe), std::move(screens));
}

}  // namespace platform::render
