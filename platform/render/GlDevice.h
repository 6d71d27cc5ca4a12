// The device on OpenGL 3.3 core: a context on the focus window (or off screen without one), a
// back buffer in a framebuffer object that Present copies to the window, the fixed-function
// states emulated by one built-in program, and programmable stages from effects. The device's
// life and resources are in GlDevice.cpp, its states in GlDeviceStates.cpp, drawing in
// GlPipeline.cpp.
#pragma once

#include "platform/render/Direct3D.h"

#include <QOpenGLFunctions_3_3_Core>
#include <QPointer>
#include <QWindow>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QOffscreenSurface;
class QOpenGLContext;
class QSurface;

namespace platform::render {

class GlIndexBuffer;
class GlShaderProgram;
class GlStateBlock;
class GlTexture;
class GlVertexBuffer;
class GlVertexDeclaration;

// The OpenGL renderbuffer formats of the back-buffer and depth-stencil formats; 0 for a format
// that has none.
GLenum InternalColorFormat(Format format);
GLenum InternalDepthFormat(Format format);

// Compiles and links a vertex and a fragment stage; 0 on failure, with the log in `errors`.
GLuint LinkProgram(QOpenGLFunctions_3_3_Core& gl, const char* vertex, const char* fragment,
                   std::string* errors);

// Creates a device for `owner` with the given caps (the owner answers GetDirect3D).
HRESULT CreateGlDevice(Direct3D* owner, const Caps& caps, QWindow* focusWindow,
                       DWORD behaviorFlags, PresentParameters* presentParameters,
                       Device** device);

// Sample counts a multisample type stands for on this context's renderbuffers; the
// non-maskable type's quality q takes the q-th supported count.
struct SampleCounts {
    std::array<bool, 17> Supported{};
    int CountForQuality(DWORD quality) const;
    DWORD NonMaskableQualities() const;
};

class GlDevice final : public Device {
public:
    GlDevice(Direct3D* owner, const Caps& caps, QWindow* focusWindow, DWORD behaviorFlags);
    ~GlDevice() override;

    HRESULT Initialize(PresentParameters* presentParameters);

    HRESULT TestCooperativeLevel() override;
    HRESULT GetDirect3D(Direct3D** direct3D) override;
    HRESULT GetDeviceCaps(Caps* caps) override;
    HRESULT GetDisplayMode(UINT swapChain, DisplayMode* mode) override;
    HRESULT GetCreationParameters(DeviceCreationParameters* parameters) override;
    HRESULT Reset(PresentParameters* presentParameters) override;
    HRESULT Present() override;
    HRESULT GetBackBuffer(UINT swapChain, UINT index, DWORD type, Surface** surface) override;
    HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, Format format, Pool pool,
                                        Surface** surface) override;
    HRESULT GetRenderTargetData(Surface* renderTarget, Surface* destSurface) override;
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, Format format,
                          Pool pool, Texture** texture) override;
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, Pool pool,
                               VertexBuffer** buffer) override;
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, Format format, Pool pool,
                              IndexBuffer** buffer) override;
    HRESULT CreateVertexDeclaration(const VertexElement* elements,
                                    VertexDeclaration** declaration) override;
    HRESULT CreateShaderProgram(const char* vertexSource, const char* fragmentSource,
                                ShaderProgram** program, std::string* errors) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD count, const Rect* rects, DWORD flags, D3DCOLOR color, float z,
                  DWORD stencil) override;
    HRESULT SetViewport(const Viewport* viewport) override;
    HRESULT GetViewport(Viewport* viewport) override;
    HRESULT SetRenderState(RenderStateType state, DWORD value) override;
    HRESULT GetRenderState(RenderStateType state, DWORD* value) override;
    HRESULT SetTexture(DWORD stage, Texture* texture) override;
    HRESULT GetTexture(DWORD stage, Texture** texture) override;
    HRESULT SetTextureStageState(DWORD stage, TextureStageStateType type, DWORD value) override;
    HRESULT GetTextureStageState(DWORD stage, TextureStageStateType type, DWORD* value) override;
    HRESULT SetSamplerState(DWORD sampler, SamplerStateType type, DWORD value) override;
    HRESULT GetSamplerState(DWORD sampler, SamplerStateType type, DWORD* value) override;
    HRESULT BeginStateBlock() override;
    HRESULT EndStateBlock(StateBlock** block) override;
    HRESULT CreateStateBlock(StateBlockType type, StateBlock** block) override;
    HRESULT SetFVF(DWORD fvf) override;
    HRESULT GetFVF(DWORD* fvf) override;
    HRESULT SetVertexDeclaration(VertexDeclaration* declaration) override;
    HRESULT SetPixelShader(PixelShader* shader) override;
    HRESULT SetShaderProgram(ShaderProgram* program) override;
    HRESULT SetStreamSource(UINT stream, VertexBuffer* buffer, UINT offset, UINT stride) override;
    HRESULT SetIndices(IndexBuffer* indices) override;
    HRESULT DrawPrimitive(PrimitiveType type, UINT startVertex, UINT primitiveCount) override;
    HRESULT DrawIndexedPrimitive(PrimitiveType type, INT baseVertexIndex, UINT minIndex,
                                 UINT numVertices, UINT startIndex, UINT primitiveCount) override;
    void SetCursorPosition(int x, int y, DWORD flags) override;

    // For the device's own resources.
    QOpenGLFunctions_3_3_Core* Gl();
    // False once the window is gone: then no OpenGL call may be made.
    bool MakeCurrent();
    void Track(Pool pool, int change);
    void TrackStateBlock(GlStateBlock* block, bool alive);
    // Bindings do not keep resources alive (that would tie them and the device in a cycle);
    // a resource going away is unbound everywhere.
    void Forget(Texture* texture);
    void Forget(VertexBuffer* buffer);
    void Forget(IndexBuffer* buffer);
    void Forget(VertexDeclaration* declaration);
    void Forget(ShaderProgram* program);
    // A texture was bound for an upload on the active unit.
    void TextureBindingChanged() { Applied.Textures[Applied.ActiveUnit] = InvalidName; }
    // Reads the back buffer, rows top first, as A8R8G8B8 pixels.
    HRESULT ReadBackBuffer(std::vector<std::uint32_t>& pixels);
    // Waits for the commands before `fence` (a copy into a system-memory surface); lost when the
    // card was reset meanwhile.
    HRESULT WaitForFence(GLsync fence);
    // True when the context reports resets (created with D3DCREATE_RESET_NOTIFICATION on a
    // driver that offers it).
    bool WatchesResets() const { return ResetStatus != nullptr; }
    // Fills video memory with test patterns, copies it on the card, reads the copy back;
    // `badWords` counts the 32-bit words that came back different.
    HRESULT CheckVideoMemory(std::size_t bytes, std::uint64_t* badWords);
    const PresentParameters& Parameters() const { return PresentParams; }

private:
    static constexpr GLuint InvalidName = ~0u;

    struct Stream {
        GlVertexBuffer* Buffer = nullptr;
        UINT Offset = 0;
        UINT Stride = 0;
    };
    // One vertex attribute as OpenGL reads it.
    struct AttributeSource {
        GLuint Buffer = 0;
        GLint Size = 0;
        GLenum Type = 0;
        GLboolean Normalized = GL_FALSE;
        GLsizei Stride = 0;
        std::uintptr_t Offset = 0;
        bool operator==(const AttributeSource&) const = default;
    };
    // What was last sent to OpenGL, so a draw sends only what changed.
    struct AppliedState {
        GLuint Framebuffer = InvalidName, Program = InvalidName, ElementBuffer = InvalidName;
        std::array<GLint, 4> Viewport{-1, -1, -1, -1};
        std::array<int, 16> Switches{};  // enable flags, -1 unknown
        GLenum DepthFunc = 0, BlendSource = 0, BlendDestination = 0, CullFace = 0, Polygon = 0;
        GLboolean DepthMask = 2;
        DWORD ColorMask = ~0u;
        GLuint ActiveUnit = 0;
        std::array<GLuint, TextureStageCount> Textures{};
        std::array<std::optional<AttributeSource>, AttributeCount> Attributes{};
    };
    // Inputs of one draw: for each attribute location, the stream, offset and type it reads.
    struct InputElement {
        UINT Stream, Offset, Attribute;
        BYTE Type;
    };

    HRESULT CreateBackBuffer();
    void DestroyBackBuffer();
    bool BuildFixedFunctionProgram();
    void SetDefaultStates();
    void ReleaseBindings();
    void ForgetAppliedState();
    void SyncState();
    void SyncFixedFunction();
    void SyncSamplers();
    void Switch(int which, GLenum capability, bool on);
    void CurrentInputs(std::vector<InputElement>& inputs) const;
    HRESULT SyncInputs(INT baseVertex, UINT firstVertex, UINT endVertex);
    HRESULT PrepareDraw();
    GLuint ResolvedFramebuffer();
    void WatchResets();
    bool ContextWasReset();

    Direct3D* Owner;
    Caps DeviceCaps;
    QWindow* FocusWindow;
    DWORD BehaviorFlags;
    PresentParameters PresentParams;
    std::unique_ptr<QOpenGLContext> Context;
    std::unique_ptr<QOffscreenSurface> Offscreen;
    QSurface* Target = nullptr;
    QPointer<QWindow> TargetWindow;  // null when drawing off screen
    QOpenGLFunctions_3_3_Core* Functions = nullptr;
    SampleCounts Samples;
    using ResetStatusFunction = GLenum (*)();
    ResetStatusFunction ResetStatus = nullptr;
    bool ResetReported = false;

    GLuint Framebuffer = 0, ColorBuffer = 0, DepthBuffer = 0;
    GLuint ResolveFramebuffer = 0, ResolveColor = 0;
    GLuint VertexArray = 0;
    std::array<GLuint, TextureStageCount> Samplers{};
    std::array<bool, TextureStageCount> SamplerChanged{};
    GlShaderProgram* FixedFunction = nullptr;
    struct {
        GLint TargetSize, Texture0, HasTexture, ColorOp, ColorArg1, ColorArg2, AlphaOp, AlphaArg1,
            AlphaArg2, TextureFactor, AlphaTest, AlphaFunc, AlphaRef, HasDiffuse, HasTexCoord;
    } Uniforms{};
    AppliedState Applied;

    std::array<DWORD, RenderStateCount> RenderStates{};
    std::array<std::array<DWORD, TextureStageStateCount>, TextureStageCount> StageStates{};
    std::array<std::array<DWORD, SamplerStateCount>, SamplerCount> SamplerStates{};
    std::array<GlTexture*, TextureStageCount> Textures{};
    std::array<Stream, 16> Streams{};
    DWORD Fvf = 0;
    GlVertexDeclaration* Declaration = nullptr;
    GlIndexBuffer* Indices = nullptr;
    GlShaderProgram* Program = nullptr;
    Viewport CurrentViewport;
    bool InScene = false;
    GlStateBlock* Recording = nullptr;
    int LiveDefaultPoolResources = 0;
    std::vector<GlStateBlock*> StateBlocks;

    friend class GlStateBlock;
};

}  // namespace platform::render
