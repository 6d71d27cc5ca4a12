// The 3D interface the renderer is written against: a Direct3D-shaped object model (the
// runtime object with its adapters, modes and checks; the device with its resources and
// states), implemented on OpenGL by GlDirect3D and scripted by the tests' fake.
#pragma once

#include "platform/render/Formats.h"
#include "platform/render/Result.h"

#include <atomic>
#include <cstdint>
#include <string>

class QWindow;

namespace platform::render {

using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using BOOL = int;
using D3DCOLOR = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using INT = std::int32_t;

inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;

// Objects handed out by the layer count their references; Release returns what is left and
// deletes the object at zero.
class Unknown {
public:
    virtual ~Unknown() = default;
    std::uint32_t AddRef() { return ++RefCount; }
    std::uint32_t Release()
    {
        std::uint32_t left = --RefCount;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::atomic<std::uint32_t> RefCount{1};
};

template <class T>
void SafeRelease(T*& object)
{
    if (object) {
        object->Release();
        object = nullptr;
    }
}

enum DeviceType : std::uint32_t { D3DDEVTYPE_HAL = 1, D3DDEVTYPE_REF = 2, D3DDEVTYPE_SW = 3 };

enum MultisampleType : std::uint32_t {
    D3DMULTISAMPLE_NONE = 0,
    D3DMULTISAMPLE_NONMASKABLE = 1,
    D3DMULTISAMPLE_2_SAMPLES = 2,
    D3DMULTISAMPLE_16_SAMPLES = 16,
};

enum ResourceType : std::uint32_t {
    D3DRTYPE_SURFACE = 1,
    D3DRTYPE_VOLUME = 2,
    D3DRTYPE_TEXTURE = 3,
    D3DRTYPE_VERTEXBUFFER = 6,
    D3DRTYPE_INDEXBUFFER = 7,
};

enum Pool : std::uint32_t {
    D3DPOOL_DEFAULT = 0,
    D3DPOOL_MANAGED = 1,
    D3DPOOL_SYSTEMMEM = 2,
    D3DPOOL_SCRATCH = 3,
};

inline constexpr DWORD D3DUSAGE_RENDERTARGET = 0x1;
inline constexpr DWORD D3DUSAGE_DEPTHSTENCIL = 0x2;
inline constexpr DWORD D3DUSAGE_WRITEONLY = 0x8;
inline constexpr DWORD D3DUSAGE_DYNAMIC = 0x200;
inline constexpr DWORD D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING = 0x80000;

inline constexpr DWORD D3DLOCK_READONLY = 0x10;
inline constexpr DWORD D3DLOCK_NOOVERWRITE = 0x1000;
inline constexpr DWORD D3DLOCK_DISCARD = 0x2000;

inline constexpr DWORD D3DCREATE_PUREDEVICE = 0x10;
inline constexpr DWORD D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
inline constexpr DWORD D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;
inline constexpr DWORD D3DCREATE_MIXED_VERTEXPROCESSING = 0x80;
// This layer's own: a context that reports a reset of the card (a hang or fault the driver
// recovered from) instead of going on silently; TestCooperativeLevel then answers
// D3DERR_DEVICELOST for the rest of the device's life.
inline constexpr DWORD D3DCREATE_RESET_NOTIFICATION = 0x00100000;

inline constexpr DWORD D3DDEVCAPS_HWTRANSFORMANDLIGHT = 0x10000;
inline constexpr DWORD D3DDEVCAPS_PUREDEVICE = 0x100000;
inline constexpr DWORD D3DPMISCCAPS_NULLREFERENCE = 0x1000;

inline constexpr DWORD D3DPRESENT_INTERVAL_DEFAULT = 0x0;
inline constexpr DWORD D3DPRESENT_INTERVAL_ONE = 0x1;
inline constexpr DWORD D3DPRESENT_INTERVAL_TWO = 0x2;
inline constexpr DWORD D3DPRESENT_INTERVAL_THREE = 0x4;
inline constexpr DWORD D3DPRESENT_INTERVAL_FOUR = 0x8;
inline constexpr DWORD D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000;

inline constexpr DWORD D3DSWAPEFFECT_DISCARD = 1;
inline constexpr DWORD D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL = 0x2;
inline constexpr DWORD D3DBACKBUFFER_TYPE_MONO = 0;

inline constexpr DWORD D3DCLEAR_TARGET = 0x1;
inline constexpr DWORD D3DCLEAR_ZBUFFER = 0x2;
inline constexpr DWORD D3DCLEAR_STENCIL = 0x4;

inline constexpr DWORD D3DFVF_XYZ = 0x002;
inline constexpr DWORD D3DFVF_XYZRHW = 0x004;
inline constexpr DWORD D3DFVF_NORMAL = 0x010;
inline constexpr DWORD D3DFVF_DIFFUSE = 0x040;
inline constexpr DWORD D3DFVF_TEX1 = 0x100;

constexpr DWORD D3DVS_VERSION(DWORD major, DWORD minor) { return 0xFFFE0000 | major << 8 | minor; }
constexpr DWORD D3DPS_VERSION(DWORD major, DWORD minor) { return 0xFFFF0000 | major << 8 | minor; }

enum PrimitiveType : std::uint32_t {
    D3DPT_POINTLIST = 1,
    D3DPT_LINELIST = 2,
    D3DPT_LINESTRIP = 3,
    D3DPT_TRIANGLELIST = 4,
    D3DPT_TRIANGLESTRIP = 5,
    D3DPT_TRIANGLEFAN = 6,
};

enum RenderStateType : std::uint32_t {
    D3DRS_ZENABLE = 7,
    D3DRS_FILLMODE = 8,
    D3DRS_SHADEMODE = 9,
    D3DRS_ZWRITEENABLE = 14,
    D3DRS_ALPHATESTENABLE = 15,
    D3DRS_SRCBLEND = 19,
    D3DRS_DESTBLEND = 20,
    D3DRS_CULLMODE = 22,
    D3DRS_ZFUNC = 23,
    D3DRS_ALPHAREF = 24,
    D3DRS_ALPHAFUNC = 25,
    D3DRS_DITHERENABLE = 26,
    D3DRS_ALPHABLENDENABLE = 27,
    D3DRS_FOGENABLE = 28,
    D3DRS_STENCILENABLE = 52,
    D3DRS_TEXTUREFACTOR = 60,
    D3DRS_CLIPPING = 136,
    D3DRS_LIGHTING = 137,
    D3DRS_VERTEXBLEND = 151,
    D3DRS_CLIPPLANEENABLE = 152,
    D3DRS_INDEXEDVERTEXBLENDENABLE = 167,
    D3DRS_COLORWRITEENABLE = 168,
    D3DRS_BLENDOP = 171,
};
inline constexpr UINT RenderStateCount = 256;

enum TextureStageStateType : std::uint32_t {
    D3DTSS_COLOROP = 1,
    D3DTSS_COLORARG1 = 2,
    D3DTSS_COLORARG2 = 3,
    D3DTSS_ALPHAOP = 4,
    D3DTSS_ALPHAARG1 = 5,
    D3DTSS_ALPHAARG2 = 6,
    D3DTSS_TEXCOORDINDEX = 11,
    D3DTSS_TEXTURETRANSFORMFLAGS = 24,
};
inline constexpr UINT TextureStageStateCount = 33;
inline constexpr UINT TextureStageCount = 8;

enum SamplerStateType : std::uint32_t {
    D3DSAMP_ADDRESSU = 1,
    D3DSAMP_ADDRESSV = 2,
    D3DSAMP_ADDRESSW = 3,
    D3DSAMP_BORDERCOLOR = 4,
    D3DSAMP_MAGFILTER = 5,
    D3DSAMP_MINFILTER = 6,
    D3DSAMP_MIPFILTER = 7,
};
inline constexpr UINT SamplerStateCount = 14;
inline constexpr UINT SamplerCount = 16;

enum : DWORD { D3DZB_FALSE = 0, D3DZB_TRUE = 1 };
enum : DWORD { D3DFILL_POINT = 1, D3DFILL_WIREFRAME = 2, D3DFILL_SOLID = 3 };
enum : DWORD { D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 3 };
enum : DWORD {
    D3DCMP_NEVER = 1, D3DCMP_LESS, D3DCMP_EQUAL, D3DCMP_LESSEQUAL,
    D3DCMP_GREATER, D3DCMP_NOTEQUAL, D3DCMP_GREATEREQUAL, D3DCMP_ALWAYS,
};
enum : DWORD {
    D3DBLEND_ZERO = 1, D3DBLEND_ONE, D3DBLEND_SRCCOLOR, D3DBLEND_INVSRCCOLOR, D3DBLEND_SRCALPHA,
    D3DBLEND_INVSRCALPHA, D3DBLEND_DESTALPHA, D3DBLEND_INVDESTALPHA, D3DBLEND_DESTCOLOR,
    D3DBLEND_INVDESTCOLOR,
};
enum : DWORD { D3DVBF_DISABLE = 0 };
enum : DWORD {
    D3DCOLORWRITEENABLE_RED = 1, D3DCOLORWRITEENABLE_GREEN = 2, D3DCOLORWRITEENABLE_BLUE = 4,
    D3DCOLORWRITEENABLE_ALPHA = 8,
};
enum : DWORD {
    D3DTOP_DISABLE = 1, D3DTOP_SELECTARG1, D3DTOP_SELECTARG2, D3DTOP_MODULATE,
    D3DTOP_MODULATE2X, D3DTOP_MODULATE4X, D3DTOP_ADD,
};
enum : DWORD { D3DTA_DIFFUSE = 0, D3DTA_CURRENT = 1, D3DTA_TEXTURE = 2, D3DTA_TFACTOR = 3 };
enum : DWORD { D3DTTFF_DISABLE = 0 };
enum : DWORD { D3DTEXF_NONE = 0, D3DTEXF_POINT = 1, D3DTEXF_LINEAR = 2, D3DTEXF_ANISOTROPIC = 3 };
enum : DWORD { D3DTADDRESS_WRAP = 1, D3DTADDRESS_MIRROR = 2, D3DTADDRESS_CLAMP = 3 };
enum StateBlockType : std::uint32_t { D3DSBT_ALL = 1, D3DSBT_PIXELSTATE = 2, D3DSBT_VERTEXSTATE = 3 };

struct AdapterIdentifier {
    std::string Driver;
    std::string Description;
    std::string DeviceName;
    std::uint32_t VendorId = 0;
    std::uint32_t DeviceId = 0;
};

struct DisplayMode {
    UINT Width = 0;
    UINT Height = 0;
    UINT RefreshRate = 0;
    render::Format Format = D3DFMT_UNKNOWN;
    bool operator==(const DisplayMode&) const = default;
};

struct Caps {
    render::DeviceType DeviceType = D3DDEVTYPE_HAL;
    UINT AdapterOrdinal = 0;
    DWORD PresentationIntervals = 0;
    DWORD DevCaps = 0;
    DWORD PrimitiveMiscCaps = 0;
    DWORD MaxTextureWidth = 0;
    DWORD MaxTextureHeight = 0;
    DWORD MaxSimultaneousTextures = 0;
    DWORD MaxTextureBlendStages = 0;
    DWORD MaxStreams = 0;
    DWORD VertexShaderVersion = 0;
    DWORD PixelShaderVersion = 0;
};

struct PresentParameters {
    UINT BackBufferWidth = 0;
    UINT BackBufferHeight = 0;
    Format BackBufferFormat = D3DFMT_UNKNOWN;
    UINT BackBufferCount = 1;
    MultisampleType MultiSampleType = D3DMULTISAMPLE_NONE;
    DWORD MultiSampleQuality = 0;
    DWORD SwapEffect = D3DSWAPEFFECT_DISCARD;
    QWindow* DeviceWindow = nullptr;  // none: the device draws off screen only
    BOOL Windowed = 1;
    BOOL EnableAutoDepthStencil = 0;
    Format AutoDepthStencilFormat = D3DFMT_UNKNOWN;
    DWORD Flags = 0;
    UINT FullScreenRefreshRateInHz = 0;
    DWORD PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
};

struct SurfaceDesc {
    render::Format Format = D3DFMT_UNKNOWN;
    ResourceType Type = D3DRTYPE_SURFACE;
    DWORD Usage = 0;
    render::Pool Pool = D3DPOOL_DEFAULT;
    MultisampleType MultiSampleType = D3DMULTISAMPLE_NONE;
    DWORD MultiSampleQuality = 0;
    UINT Width = 0;
    UINT Height = 0;
};

struct IndexBufferDesc {
    render::Format Format = D3DFMT_INDEX16;
    DWORD Usage = 0;
    render::Pool Pool = D3DPOOL_DEFAULT;
    UINT Size = 0;
};

// One element of a vertex declaration: where an input sits in which stream.
enum DeclType : BYTE {
    D3DDECLTYPE_FLOAT1 = 0,
    D3DDECLTYPE_FLOAT2 = 1,
    D3DDECLTYPE_FLOAT3 = 2,
    D3DDECLTYPE_FLOAT4 = 3,
    D3DDECLTYPE_D3DCOLOR = 4,
    D3DDECLTYPE_UNUSED = 17,
};
enum DeclMethod : BYTE { D3DDECLMETHOD_DEFAULT = 0 };
enum DeclUsage : BYTE {
    D3DDECLUSAGE_POSITION = 0,
    D3DDECLUSAGE_NORMAL = 3,
    D3DDECLUSAGE_TEXCOORD = 5,
    D3DDECLUSAGE_POSITIONT = 9,
    D3DDECLUSAGE_COLOR = 10,
};
struct VertexElement {
    WORD Stream;
    WORD Offset;
    BYTE Type;
    BYTE Method;
    BYTE Usage;
    BYTE UsageIndex;
};
inline constexpr VertexElement D3DDECL_END{0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0};

// Programmable stages read their vertex inputs at fixed attribute locations:
// POSITION 0, NORMAL 1, COLOR0 2 (a D3DCOLOR arrives as normalised RGBA), TEXCOORDn 3 + n.
inline constexpr UINT AttributePosition = 0;
inline constexpr UINT AttributeNormal = 1;
inline constexpr UINT AttributeColor = 2;
inline constexpr UINT AttributeTexCoord0 = 3;
inline constexpr UINT AttributeCount = 8;

struct VertexBufferDesc {
    DWORD Usage = 0;
    DWORD FVF = 0;
    render::Pool Pool = D3DPOOL_DEFAULT;
    UINT Size = 0;
};

struct Viewport {
    DWORD X = 0;
    DWORD Y = 0;
    DWORD Width = 0;
    DWORD Height = 0;
    float MinZ = 0.0f;
    float MaxZ = 1.0f;
};

struct LockedRect {
    int Pitch = 0;
    void* Bits = nullptr;
};

struct Rect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

class Device;
class PixelShader;

class Surface : public Unknown {
public:
    virtual HRESULT GetDesc(SurfaceDesc* desc) = 0;
    // Rows top first, each `Pitch` bytes after the one above it (a negative pitch where memory
    // holds them bottom first); a back buffer can only be read.
    virtual HRESULT LockRect(LockedRect* locked, const Rect* rect, DWORD flags) = 0;
    virtual HRESULT UnlockRect() = 0;
};

class Texture : public Unknown {
public:
    virtual DWORD GetLevelCount() = 0;
    virtual HRESULT GetLevelDesc(UINT level, SurfaceDesc* desc) = 0;
    virtual HRESULT LockRect(UINT level, LockedRect* locked, const Rect* rect, DWORD flags) = 0;
    virtual HRESULT UnlockRect(UINT level) = 0;
};

class VertexBuffer : public Unknown {
public:
    virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetDesc(VertexBufferDesc* desc) = 0;
};

class IndexBuffer : public Unknown {
public:
    virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetDesc(IndexBufferDesc* desc) = 0;
};

class VertexDeclaration : public Unknown {
public:
    // The elements up to and including the end marker.
    virtual HRESULT GetDeclaration(VertexElement* elements, UINT* count) = 0;
};

// A linked pair of programmable stages (GLSL 330: a vertex and a fragment stage). Uniform values
// are kept with the program and reach the card at the next draw that uses it, only when they
// changed.
class ShaderProgram : public Unknown {
public:
    // -1 when the program has no active uniform of that name.
    virtual INT UniformLocation(const char* name) = 0;
    // 1 to 4 floats (float … vec4) or 16 (mat4, sixteen floats in the layer's row-vector order,
    // so GLSL multiplies `Matrix * vector`).
    virtual HRESULT SetFloats(INT location, const float* values, UINT count) = 0;
    // A sampler uniform reads the texture of this stage.
    virtual HRESULT SetSampler(INT location, DWORD stage) = 0;
};

class StateBlock : public Unknown {
public:
    // Takes the device's current values of the states the block holds.
    virtual HRESULT Capture() = 0;
    // Sets the block's values on the device.
    virtual HRESULT Apply() = 0;
};

class Direct3D : public Unknown {
public:
    virtual UINT GetAdapterCount() = 0;
    virtual HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, AdapterIdentifier* identifier) = 0;
    virtual UINT GetAdapterModeCount(UINT adapter, Format format) = 0;
    virtual HRESULT EnumAdapterModes(UINT adapter, Format format, UINT mode, DisplayMode* out) = 0;
    virtual HRESULT GetAdapterDisplayMode(UINT adapter, DisplayMode* out) = 0;
    virtual HRESULT CheckDeviceType(UINT adapter, DeviceType type, Format adapterFormat,
                                    Format backBufferFormat, BOOL windowed) = 0;
    virtual HRESULT CheckDeviceFormat(UINT adapter, DeviceType type, Format adapterFormat,
                                      DWORD usage, ResourceType resourceType, Format checkFormat) = 0;
    virtual HRESULT CheckDeviceMultiSampleType(UINT adapter, DeviceType type, Format surfaceFormat,
                                               BOOL windowed, MultisampleType multiSampleType,
                                               DWORD* qualityLevels) = 0;
    virtual HRESULT CheckDepthStencilMatch(UINT adapter, DeviceType type, Format adapterFormat,
                                           Format renderTargetFormat, Format depthStencilFormat) = 0;
    virtual HRESULT GetDeviceCaps(UINT adapter, DeviceType type, Caps* caps) = 0;
    virtual HRESULT CreateDevice(UINT adapter, DeviceType type, QWindow* focusWindow,
                                 DWORD behaviorFlags, PresentParameters* presentParameters,
                                 Device** device) = 0;
};

struct DeviceCreationParameters {
    UINT AdapterOrdinal = 0;
    render::DeviceType DeviceType = D3DDEVTYPE_HAL;
    QWindow* FocusWindow = nullptr;
    DWORD BehaviorFlags = 0;
};

class Device : public Unknown {
public:
    virtual HRESULT TestCooperativeLevel() = 0;
    virtual HRESULT GetDirect3D(Direct3D** direct3D) = 0;
    virtual HRESULT GetDeviceCaps(Caps* caps) = 0;
    virtual HRESULT GetDisplayMode(UINT swapChain, DisplayMode* mode) = 0;
    virtual HRESULT GetCreationParameters(DeviceCreationParameters* parameters) = 0;
    virtual HRESULT Reset(PresentParameters* presentParameters) = 0;
    virtual HRESULT Present() = 0;
    virtual HRESULT GetBackBuffer(UINT swapChain, UINT index, DWORD type, Surface** surface) = 0;
    // A surface in system memory (D3DPOOL_SYSTEMMEM, A8R8G8B8 or X8R8G8B8 only) that the back
    // buffer can be copied into.
    virtual HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, Format format, Pool pool,
                                                Surface** surface) = 0;
    // Starts a copy of the back buffer into a system-memory surface of its size and returns
    // without waiting: drawing goes on while the card copies, and locking the surface waits only
    // for this copy.
    virtual HRESULT GetRenderTargetData(Surface* renderTarget, Surface* destSurface) = 0;

    virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, Format format,
                                  Pool pool, Texture** texture) = 0;
    virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, Pool pool,
                                       VertexBuffer** buffer) = 0;
    // 16-bit indices only.
    virtual HRESULT CreateIndexBuffer(UINT length, DWORD usage, Format format, Pool pool,
                                      IndexBuffer** buffer) = 0;
    virtual HRESULT CreateVertexDeclaration(const VertexElement* elements,
                                            VertexDeclaration** declaration) = 0;
    // Sources without "#version": the layer adds it, and remaps the vertex stage's depth from
    // the 0…1 convention of the projection helpers to OpenGL's. `errors` (may be null) receives
    // the compiler's log on failure.
    virtual HRESULT CreateShaderProgram(const char* vertexSource, const char* fragmentSource,
                                        ShaderProgram** program, std::string* errors) = 0;

    virtual HRESULT BeginScene() = 0;
    virtual HRESULT EndScene() = 0;
    virtual HRESULT Clear(DWORD count, const Rect* rects, DWORD flags, D3DCOLOR color, float z,
                          DWORD stencil) = 0;
    virtual HRESULT SetViewport(const Viewport* viewport) = 0;
    virtual HRESULT GetViewport(Viewport* viewport) = 0;

    virtual HRESULT SetRenderState(RenderStateType state, DWORD value) = 0;
    virtual HRESULT GetRenderState(RenderStateType state, DWORD* value) = 0;
    virtual HRESULT SetTexture(DWORD stage, Texture* texture) = 0;
    virtual HRESULT GetTexture(DWORD stage, Texture** texture) = 0;
    virtual HRESULT SetTextureStageState(DWORD stage, TextureStageStateType type, DWORD value) = 0;
    virtual HRESULT GetTextureStageState(DWORD stage, TextureStageStateType type, DWORD* value) = 0;
    virtual HRESULT SetSamplerState(DWORD sampler, SamplerStateType type, DWORD value) = 0;
    virtual HRESULT GetSamplerState(DWORD sampler, SamplerStateType type, DWORD* value) = 0;

    virtual HRESULT BeginStateBlock() = 0;
    virtual HRESULT EndStateBlock(StateBlock** block) = 0;
    virtual HRESULT CreateStateBlock(StateBlockType type, StateBlock** block) = 0;

    // A flexible vertex format and a declaration replace each other as the vertex input.
    virtual HRESULT SetFVF(DWORD fvf) = 0;
    virtual HRESULT GetFVF(DWORD* fvf) = 0;
    virtual HRESULT SetVertexDeclaration(VertexDeclaration* declaration) = 0;
    // Null: the built-in fixed-function stages.
    virtual HRESULT SetPixelShader(PixelShader* shader) = 0;
    virtual HRESULT SetShaderProgram(ShaderProgram* program) = 0;
    virtual HRESULT SetStreamSource(UINT stream, VertexBuffer* buffer, UINT offset, UINT stride) = 0;
    virtual HRESULT SetIndices(IndexBuffer* indices) = 0;
    virtual HRESULT DrawPrimitive(PrimitiveType type, UINT startVertex, UINT primitiveCount) = 0;
    virtual HRESULT DrawIndexedPrimitive(PrimitiveType type, INT baseVertexIndex, UINT minIndex,
                                         UINT numVertices, UINT startIndex,
                                         UINT primitiveCount) = 0;
    // Where the device's cursor is drawn; nothing to draw here, so only remembered.
    virtual void SetCursorPosition(int x, int y, DWORD flags) = 0;
};

}  // namespace platform::render
