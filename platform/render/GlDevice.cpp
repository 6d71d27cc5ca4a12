#include "GlDevice.h"

#include "GlResources.h"
#include "GlxSwap.h"
#include "TextureLoader.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLVersionFunctionsFactory>
#include <QWindow>

#include <cmath>

namespace platform::render {

namespace {

const char* const VertexShader = R"(#version 330 core
layout(location = 0) in vec4 Position;
layout(location = 1) in vec4 Diffuse;
layout(location = 2) in vec2 TexCoord;
uniform vec2 TargetSize;
uniform bool HasDiffuse;
uniform bool HasTexCoord;
out vec4 VertexDiffuse;
out vec2 VertexTexCoord;
void main()
{
    // Pre-transformed positions are pixels with centres on whole numbers, y downwards.
    float w = Position.w != 0.0 ? 1.0 / Position.w : 1.0;
    vec2 window = Position.xy + 0.5;
    vec2 ndc = vec2(window.x / TargetSize.x * 2.0 - 1.0, 1.0 - window.y / TargetSize.y * 2.0);
    gl_Position = vec4(ndc * w, (Position.z * 2.0 - 1.0) * w, w);
    VertexDiffuse = HasDiffuse ? Diffuse : vec4(1.0);
    VertexTexCoord = HasTexCoord ? TexCoord : vec2(0.0);
}
)";

const char* const FragmentShader = R"(#version 330 core
in vec4 VertexDiffuse;
in vec2 VertexTexCoord;
uniform sampler2D Texture0;
uniform bool HasTexture;
uniform int ColorOp, ColorArg1, ColorArg2, AlphaOp, AlphaArg1, AlphaArg2;
uniform vec4 TextureFactor;
uniform bool AlphaTest;
uniform int AlphaFunc;
uniform int AlphaRef;
out vec4 FragColor;

vec4 Argument(int which, vec4 texel)
{
    int source = which & 15;
    if (source == 2) return texel;
    if (source == 3) return TextureFactor;
    return VertexDiffuse;  // diffuse, and the current value at the first stage
}

vec4 Combine(int op, vec4 a, vec4 b, vec4 current)
{
    if (op == 2) return a;
    if (op == 3) return b;
    if (op == 4) return a * b;
    if (op == 5) return min(a * b * 2.0, 1.0);
    if (op == 6) return min(a * b * 4.0, 1.0);
    if (op == 7) return min(a + b, 1.0);
    return current;
}

bool Passes(int func, int value, int reference)
{
    if (func == 1) return false;
    if (func == 2) return value < reference;
    if (func == 3) return value == reference;
    if (func == 4) return value <= reference;
    if (func == 5) return value > reference;
    if (func == 6) return value != reference;
    if (func == 7) return value >= reference;
    return true;
}

void main()
{
    vec4 texel = HasTexture ? texture(Texture0, VertexTexCoord) : vec4(0.0, 0.0, 0.0, 1.0);
    vec4 colour = Combine(ColorOp, Argument(ColorArg1, texel), Argument(ColorArg2, texel),
                          VertexDiffuse);
    vec4 alpha = ColorOp == 1 ? VertexDiffuse
                              : Combine(AlphaOp, Argument(AlphaArg1, texel),
                                        Argument(AlphaArg2, texel), VertexDiffuse);
    FragColor = vec4(colour.rgb, alpha.a);
    if (AlphaTest && !Passes(AlphaFunc, int(round(FragColor.a * 255.0)), AlphaRef))
        discard;
}
)";

GLenum BlendFactor(DWORD blend)
{
    static constexpr GLenum factors[] = {GL_ZERO,          GL_ZERO,      GL_ONE,
                                         GL_SRC_COLOR,     GL_ONE_MINUS_SRC_COLOR,
                                         GL_SRC_ALPHA,     GL_ONE_MINUS_SRC_ALPHA,
                                         GL_DST_ALPHA,     GL_ONE_MINUS_DST_ALPHA,
                                         GL_DST_COLOR,     GL_ONE_MINUS_DST_COLOR};
    return blend < std::size(factors) ? factors[blend] : GL_ONE;
}

GLenum CompareFunction(DWORD cmp)
{
    static constexpr GLenum functions[] = {GL_ALWAYS, GL_NEVER,   GL_LESS,     GL_EQUAL, GL_LEQUAL,
                                           GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return cmp < std::size(functions) ? functions[cmp] : GL_ALWAYS;
}

GLenum AddressMode(DWORD mode)
{
    switch (mode) {
    case D3DTADDRESS_MIRROR:
        return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP:
        return GL_CLAMP_TO_EDGE;
    case 4:
        return GL_CLAMP_TO_BORDER;
    default:
        return GL_REPEAT;
    }
}

GLenum MinFilter(DWORD min, DWORD mip)
{
    bool linear = min >= D3DTEXF_LINEAR;
    if (mip == D3DTEXF_NONE)
        return linear ? GL_LINEAR : GL_NEAREST;
    if (mip == D3DTEXF_POINT)
        return linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    return linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
}

UINT VertexCount(PrimitiveType type, UINT primitives)
{
    switch (type) {
    case D3DPT_POINTLIST:
        return primitives;
    case D3DPT_LINELIST:
        return primitives * 2;
    case D3DPT_LINESTRIP:
        return primitives + 1;
    case D3DPT_TRIANGLELIST:
        return primitives * 3;
    case D3DPT_TRIANGLESTRIP: case D3DPT_TRIANGLEFAN:
        return primitives + 2;
    }
    return 0;
}

GLenum PrimitiveMode(PrimitiveType type)
{
    switch (type) {
    case D3DPT_POINTLIST:
        return GL_POINTS;
    case D3DPT_LINELIST:
        return GL_LINES;
    case D3DPT_LINESTRIP:
        return GL_LINE_STRIP;
    case D3DPT_TRIANGLESTRIP:
        return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN:
        return GL_TRIANGLE_FAN;
    default:
        return GL_TRIANGLES;
    }
}

// Bytes of each part of a flexible vertex format, in the order they are laid out.
struct FvfLayout {
    UINT Position = 0, Diffuse = 0, TexCoord = 0, Size = 0;
    bool HasDiffuse = false, HasTexCoord = false;
};

FvfLayout LayoutOf(DWORD fvf)
{
    FvfLayout layout;
    UINT offset = (fvf & D3DFVF_XYZRHW) ? 16 : (fvf & D3DFVF_XYZ) ? 12 : 0;
    if (fvf & D3DFVF_NORMAL)
        offset += 12;
    if (fvf & D3DFVF_DIFFUSE) {
        layout.HasDiffuse = true;
        layout.Diffuse = offset;
        offset += 4;
    }
    if (fvf & 0x080)  // specular
        offset += 4;
    UINT texCount = (fvf >> 8) & 0xF;
    if (texCount) {
        layout.HasTexCoord = true;
        layout.TexCoord = offset;
        offset += 8 * texCount;
    }
    layout.Size = offset;
    return layout;
}

GLuint Compile(QOpenGLFunctions_3_3_Core* gl, GLenum kind, const char* source)
{
    GLuint shader = gl->glCreateShader(kind);
    gl->glShaderSource(shader, 1, &source, nullptr);
    gl->glCompileShader(shader);
    GLint ok = 0;
    gl->glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        gl->glDeleteShader(shader);
        return 0;
    }
    return shader;
}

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

}  // namespace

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
        Functions->glDeleteProgram(Program);
        Functions->glDeleteVertexArrays(1, &VertexArray);
        Functions->glDeleteSamplers(1, &Sampler);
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
    if (!Functions || !Functions->initializeOpenGLFunctions() || !BuildProgram())
        return D3DERR_NOTAVAILABLE;

    GLint maxSamples = 0;
    Functions->glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    for (int count = 2; count <= std::min(16, maxSamples); count *= 2)
        Samples.Supported[count] = true;

    SetSwapInterval(PresentParams.DeviceWindow, SwapIntervalFor(PresentParams.PresentationInterval));
    Functions->glGenVertexArrays(1, &VertexArray);
    Functions->glGenSamplers(1, &Sampler);
    SetDefaultStates();
    return CreateBackBuffer();
}

bool GlDevice::BuildProgram()
{
    GLuint vertex = Compile(Functions, GL_VERTEX_SHADER, VertexShader);
    GLuint fragment = Compile(Functions, GL_FRAGMENT_SHADER, FragmentShader);
    if (!vertex || !fragment)
        return false;
    Program = Functions->glCreateProgram();
    Functions->glAttachShader(Program, vertex);
    Functions->glAttachShader(Program, fragment);
    Functions->glLinkProgram(Program);
    Functions->glDeleteShader(vertex);
    Functions->glDeleteShader(fragment);
    GLint ok = 0;
    Functions->glGetProgramiv(Program, GL_LINK_STATUS, &ok);
    if (!ok)
        return false;
    auto at = [&](const char* name) { return Functions->glGetUniformLocation(Program, name); };
    Uniforms = {at("TargetSize"), at("Texture0"),  at("HasTexture"), at("ColorOp"),
                at("ColorArg1"),  at("ColorArg2"), at("AlphaOp"),    at("AlphaArg1"),
                at("AlphaArg2"),  at("TextureFactor"), at("AlphaTest"), at("AlphaFunc"),
                at("AlphaRef"), at("HasDiffuse"), at("HasTexCoord")};
    return true;
}

QOpenGLFunctions_3_3_Core* GlDevice::Gl()
{
    return Functions;
}

bool GlDevice::MakeCurrent()
{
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

void GlDevice::ReleaseBindings()
{
    Textures.fill(nullptr);
    Streams.fill({});
}

void GlDevice::TrackStateBlock(GlStateBlock* block, bool alive)
{
    if (alive)
        StateBlocks.push_back(block);
    else
        std::erase(StateBlocks, block);
}

void GlDevice::Forget(Texture* texture)
{
    for (auto& bound : Textures)
        if (bound == texture)
            bound = nullptr;
    for (GlStateBlock* block : StateBlocks)
        block->Forget(texture);
    if (Recording)
        Recording->Forget(texture);
}

void GlDevice::Forget(VertexBuffer* buffer)
{
    for (auto& stream : Streams)
        if (stream.Buffer == buffer)
            stream = {};
}

HRESULT GlDevice::TestCooperativeLevel()
{
    // An OpenGL context is never taken away from its window.
    return S_OK;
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
    if (!window || !window->isExposed()) {
        gl.glFlush();
        return S_OK;
    }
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
    pixels.resize(bottomUp.size());
    for (UINT y = 0; y < h; ++y)
        std::copy_n(bottomUp.begin() + std::ptrdiff_t(h - 1 - y) * w, w,
                    pixels.begin() + std::ptrdiff_t(y) * w);
    return S_OK;
}

HRESULT GlDevice::GetBackBuffer(UINT swapChain, UINT index, DWORD type, Surface** surface)
{
    if (swapChain != 0 || index != 0 || type != D3DBACKBUFFER_TYPE_MONO || !surface)
        return D3DERR_INVALIDCALL;
    *surface = new GlBackBuffer(this);
    return S_OK;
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
    if (MakeCurrent())
        Functions->glFlush();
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
    gl.glEnable(GL_SCISSOR_TEST);
    const Viewport& v = CurrentViewport;
    int vx = int(v.X), vy = int(v.Y), vr = int(v.X + v.Width), vb = int(v.Y + v.Height);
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

HRESULT GlDevice::SetRenderState(RenderStateType state, DWORD value)
{
    if (state >= RenderStateCount)
        return D3DERR_INVALIDCALL;
    if (Recording)
        Recording->RecordRenderState(state, value);
    else
        RenderStates[state] = value;
    return S_OK;
}

HRESULT GlDevice::GetRenderState(RenderStateType state, DWORD* value)
{
    if (state >= RenderStateCount || !value)
        return D3DERR_INVALIDCALL;
    *value = RenderStates[state];
    return S_OK;
}

HRESULT GlDevice::SetTexture(DWORD stage, Texture* texture)
{
    if (stage >= TextureStageCount)
        return D3DERR_INVALIDCALL;
    if (Recording) {
        Recording->RecordTexture(stage, texture);
        return S_OK;
    }
    auto* gl = dynamic_cast<GlTexture*>(texture);
    if (texture && !gl)
        return D3DERR_INVALIDCALL;
    Textures[stage] = gl;
    return S_OK;
}

HRESULT GlDevice::GetTexture(DWORD stage, Texture** texture)
{
    if (stage >= TextureStageCount || !texture)
        return D3DERR_INVALIDCALL;
    *texture = Textures[stage];
    if (*texture)
        (*texture)->AddRef();
    return S_OK;
}

HRESULT GlDevice::SetTextureStageState(DWORD stage, TextureStageStateType type, DWORD value)
{
    if (stage >= TextureStageCount || type >= TextureStageStateCount)
        return D3DERR_INVALIDCALL;
    if (Recording)
        Recording->RecordStageState(stage, type, value);
    else
        StageStates[stage][type] = value;
    return S_OK;
}

HRESULT GlDevice::GetTextureStageState(DWORD stage, TextureStageStateType type, DWORD* value)
{
    if (stage >= TextureStageCount || type >= TextureStageStateCount || !value)
        return D3DERR_INVALIDCALL;
    *value = StageStates[stage][type];
    return S_OK;
}

HRESULT GlDevice::SetSamplerState(DWORD sampler, SamplerStateType type, DWORD value)
{
    if (sampler >= SamplerCount || type >= SamplerStateCount)
        return D3DERR_INVALIDCALL;
    if (Recording)
        Recording->RecordSamplerState(sampler, type, value);
    else
        SamplerStates[sampler][type] = value;
    return S_OK;
}

HRESULT GlDevice::GetSamplerState(DWORD sampler, SamplerStateType type, DWORD* value)
{
    if (sampler >= SamplerCount || type >= SamplerStateCount || !value)
        return D3DERR_INVALIDCALL;
    *value = SamplerStates[sampler][type];
    return S_OK;
}

HRESULT GlDevice::BeginStateBlock()
{
    if (Recording)
        return D3DERR_INVALIDCALL;
    Recording = new GlStateBlock(this);
    return S_OK;
}

HRESULT GlDevice::EndStateBlock(StateBlock** block)
{
    if (!Recording || !block)
        return D3DERR_INVALIDCALL;
    *block = Recording;
    Recording = nullptr;
    return S_OK;
}

HRESULT GlDevice::CreateStateBlock(StateBlockType type, StateBlock** block)
{
    // Only the whole set of states is offered; the pixel and vertex halves are not split.
    if (type != D3DSBT_ALL || !block || Recording)
        return D3DERR_INVALIDCALL;
    auto* created = new GlStateBlock(this);
    created->RecordEverything();
    created->Capture();
    *block = created;
    return S_OK;
}

HRESULT GlDevice::SetFVF(DWORD fvf)
{
    if (Recording)
        Recording->RecordFvf(fvf);
    else
        Fvf = fvf;
    return S_OK;
}

HRESULT GlDevice::GetFVF(DWORD* fvf)
{
    if (!fvf)
        return D3DERR_INVALIDCALL;
    *fvf = Fvf;
    return S_OK;
}

HRESULT GlDevice::SetPixelShader(PixelShader* shader)
{
    return shader ? D3DERR_INVALIDCALL : S_OK;
}

HRESULT GlDevice::SetStreamSource(UINT stream, VertexBuffer* buffer, UINT offset, UINT stride)
{
    if (stream >= Streams.size())
        return D3DERR_INVALIDCALL;
    auto* gl = dynamic_cast<GlVertexBuffer*>(buffer);
    if (buffer && !gl)
        return D3DERR_INVALIDCALL;
    Streams[stream] = {gl, offset, stride};
    return S_OK;
}

void GlDevice::SyncSampler(DWORD stage)
{
    auto& gl = *Functions;
    const auto& s = SamplerStates[stage];
    gl.glSamplerParameteri(Sampler, GL_TEXTURE_MIN_FILTER,
                           GLint(MinFilter(s[D3DSAMP_MINFILTER], s[D3DSAMP_MIPFILTER])));
    gl.glSamplerParameteri(Sampler, GL_TEXTURE_MAG_FILTER,
                           s[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
    gl.glSamplerParameteri(Sampler, GL_TEXTURE_WRAP_S, GLint(AddressMode(s[D3DSAMP_ADDRESSU])));
    gl.glSamplerParameteri(Sampler, GL_TEXTURE_WRAP_T, GLint(AddressMode(s[D3DSAMP_ADDRESSV])));
    gl.glBindSampler(stage, Sampler);
}

void GlDevice::SyncState()
{
    auto& gl = *Functions;
    const auto& rs = RenderStates;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer);
    gl.glViewport(0, 0, GLsizei(PresentParams.BackBufferWidth), GLsizei(PresentParams.BackBufferHeight));
    gl.glUseProgram(Program);
    gl.glUniform2f(Uniforms.TargetSize, float(PresentParams.BackBufferWidth),
                   float(PresentParams.BackBufferHeight));

    bool depth = DepthBuffer && rs[D3DRS_ZENABLE] != D3DZB_FALSE;
    depth ? gl.glEnable(GL_DEPTH_TEST) : gl.glDisable(GL_DEPTH_TEST);
    gl.glDepthFunc(CompareFunction(rs[D3DRS_ZFUNC]));
    gl.glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);

    rs[D3DRS_ALPHABLENDENABLE] ? gl.glEnable(GL_BLEND) : gl.glDisable(GL_BLEND);
    gl.glBlendFunc(BlendFactor(rs[D3DRS_SRCBLEND]), BlendFactor(rs[D3DRS_DESTBLEND]));

    // Front faces wind clockwise as seen on the screen.
    gl.glFrontFace(GL_CW);
    if (rs[D3DRS_CULLMODE] == D3DCULL_NONE) {
        gl.glDisable(GL_CULL_FACE);
    } else {
        gl.glEnable(GL_CULL_FACE);
        gl.glCullFace(rs[D3DRS_CULLMODE] == D3DCULL_CW ? GL_FRONT : GL_BACK);
    }
    gl.glPolygonMode(GL_FRONT_AND_BACK, rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? GL_LINE
                                        : rs[D3DRS_FILLMODE] == D3DFILL_POINT   ? GL_POINT
                                                                                : GL_FILL);
    rs[D3DRS_STENCILENABLE] && DepthBuffer ? gl.glEnable(GL_STENCIL_TEST) : gl.glDisable(GL_STENCIL_TEST);
    DWORD write = rs[D3DRS_COLORWRITEENABLE];
    gl.glColorMask(write & 1, (write >> 1) & 1, (write >> 2) & 1, (write >> 3) & 1);

    const auto& stage = StageStates[0];
    GlTexture* texture = Textures[0];
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, texture ? texture->GlName() : 0);
    SyncSampler(0);
    gl.glUniform1i(Uniforms.Texture0, 0);
    gl.glUniform1i(Uniforms.HasTexture, texture != nullptr);
    gl.glUniform1i(Uniforms.ColorOp, GLint(stage[D3DTSS_COLOROP]));
    gl.glUniform1i(Uniforms.ColorArg1, GLint(stage[D3DTSS_COLORARG1]));
    gl.glUniform1i(Uniforms.ColorArg2, GLint(stage[D3DTSS_COLORARG2]));
    gl.glUniform1i(Uniforms.AlphaOp, GLint(stage[D3DTSS_ALPHAOP]));
    gl.glUniform1i(Uniforms.AlphaArg1, GLint(stage[D3DTSS_ALPHAARG1]));
    gl.glUniform1i(Uniforms.AlphaArg2, GLint(stage[D3DTSS_ALPHAARG2]));
    DWORD factor = rs[D3DRS_TEXTUREFACTOR];
    gl.glUniform4f(Uniforms.TextureFactor, ((factor >> 16) & 0xFF) / 255.0f,
                   ((factor >> 8) & 0xFF) / 255.0f, (factor & 0xFF) / 255.0f, (factor >> 24) / 255.0f);
    gl.glUniform1i(Uniforms.AlphaTest, rs[D3DRS_ALPHATESTENABLE] != 0);
    gl.glUniform1i(Uniforms.AlphaFunc, GLint(rs[D3DRS_ALPHAFUNC]));
    gl.glUniform1i(Uniforms.AlphaRef, GLint(rs[D3DRS_ALPHAREF] & 0xFF));
}

HRESULT GlDevice::DrawPrimitive(PrimitiveType type, UINT startVertex, UINT primitiveCount)
{
    // Only pre-transformed vertices are drawn so far; transformed geometry comes with effects.
    const Stream& stream = Streams[0];
    if (!InScene || !stream.Buffer || !(Fvf & D3DFVF_XYZRHW) || stream.Stride == 0)
        return D3DERR_INVALIDCALL;
    UINT vertices = VertexCount(type, primitiveCount);
    FvfLayout layout = LayoutOf(Fvf);
    std::uint64_t end = stream.Offset + std::uint64_t(startVertex + vertices) * stream.Stride;
    if (vertices == 0 || layout.Size > stream.Stride || end > stream.Buffer->Size())
        return D3DERR_INVALIDCALL;
    if (!MakeCurrent())
        return D3DERR_DEVICELOST;
    SyncState();
    auto& gl = *Functions;
    gl.glBindVertexArray(VertexArray);
    gl.glBindBuffer(GL_ARRAY_BUFFER, stream.Buffer->GlName());
    auto at = [&](UINT offset) {
        return reinterpret_cast<const void*>(std::uintptr_t(stream.Offset + offset));
    };
    const GLsizei stride = GLsizei(stream.Stride);
    gl.glEnableVertexAttribArray(0);
    gl.glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, at(layout.Position));
    if (layout.HasDiffuse) {
        gl.glEnableVertexAttribArray(1);
        gl.glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, at(layout.Diffuse));
    } else {
        gl.glDisableVertexAttribArray(1);
    }
    gl.glUniform1i(Uniforms.HasDiffuse, layout.HasDiffuse);
    if (layout.HasTexCoord) {
        gl.glEnableVertexAttribArray(2);
        gl.glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, at(layout.TexCoord));
    } else {
        gl.glDisableVertexAttribArray(2);
    }
    gl.glUniform1i(Uniforms.HasTexCoord, layout.HasTexCoord);
    gl.glDrawArrays(PrimitiveMode(type), GLint(startVertex), GLsizei(vertices));
    gl.glBindVertexArray(0);
    return gl.glGetError() == GL_OUT_OF_MEMORY ? D3DERR_OUTOFVIDEOMEMORY : S_OK;
}

}  // namespace platform::render

namespace platform::render {

HRESULT GlDevice::CreateIndexBuffer(UINT, DWORD, Format, Pool, IndexBuffer**) { return E_NOTIMPL; }
HRESULT GlDevice::CreateVertexDeclaration(const VertexElement*, VertexDeclaration**) { return E_NOTIMPL; }
HRESULT GlDevice::CreateShaderProgram(const char*, const char*, ShaderProgram**, std::string*) { return E_NOTIMPL; }
HRESULT GlDevice::SetVertexDeclaration(VertexDeclaration*) { return E_NOTIMPL; }
HRESULT GlDevice::SetShaderProgram(ShaderProgram*) { return E_NOTIMPL; }
HRESULT GlDevice::SetIndices(IndexBuffer*) { return E_NOTIMPL; }
HRESULT GlDevice::DrawIndexedPrimitive(PrimitiveType, INT, UINT, UINT, UINT, UINT) { return E_NOTIMPL; }
void GlDevice::SetCursorPosition(int, int, DWORD) {}

}  // namespace platform::render
