// The device's resources on OpenGL: textures with a system-memory copy per level, dynamic
// vertex buffers, state blocks, the back-buffer surface and system-memory surfaces.
#pragma once

#include "platform/render/GlDevice.h"

#include <array>
#include <map>
#include <string>
#include <optional>
#include <utility>
#include <vector>

namespace platform::render {

class GlTexture final : public Texture {
public:
    GlTexture(GlDevice* device, UINT width, UINT height, UINT levels, DWORD usage, Format format,
              Pool pool);
    ~GlTexture() override;
    bool Created() const { return Name != 0; }

    DWORD GetLevelCount() override;
    HRESULT GetLevelDesc(UINT level, SurfaceDesc* desc) override;
    HRESULT LockRect(UINT level, LockedRect* locked, const Rect* rect, DWORD flags) override;
    HRESULT UnlockRect(UINT level) override;

    GLuint GlName() const { return Name; }

private:
    struct Level {
        UINT Width, Height;
        std::vector<std::uint8_t> Bytes;
        bool Locked = false;
    };
    void Upload(UINT level);

    GlDevice* Owner;
    Format TextureFormat;
    DWORD Usage;
    Pool TexturePool;
    std::vector<Level> Levels;
    GLuint Name = 0;
};

class GlVertexBuffer final : public VertexBuffer {
public:
    GlVertexBuffer(GlDevice* device, UINT length, DWORD usage, DWORD fvf, Pool pool);
    ~GlVertexBuffer() override;
    bool Created() const { return Name != 0; }

    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
    HRESULT Unlock() override;
    HRESULT GetDesc(VertexBufferDesc* desc) override;

    GLuint GlName() const { return Name; }
    UINT Size() const { return static_cast<UINT>(Bytes.size()); }

private:
    GlDevice* Owner;
    VertexBufferDesc Desc;
    std::vector<std::uint8_t> Bytes;
    GLuint Name = 0;
    bool Locked = false;
    UINT LockOffset = 0, LockSize = 0;
    DWORD LockFlags = 0;
};

class GlIndexBuffer final : public IndexBuffer {
public:
    GlIndexBuffer(GlDevice* device, UINT length, DWORD usage, Pool pool);
    ~GlIndexBuffer() override;
    bool Created() const { return Name != 0; }

    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
    HRESULT Unlock() override;
    HRESULT GetDesc(IndexBufferDesc* desc) override;

    GLuint GlName() const { return Name; }
    UINT Count() const { return UINT(Indices.size()); }
    // The smallest and largest index of a range (inside the buffer), remembered until the next
    // unlock: draws check every vertex they will read lies inside the streams.
    std::pair<WORD, WORD> Bounds(UINT start, UINT count);

private:
    GlDevice* Owner;
    IndexBufferDesc Desc;
    std::vector<WORD> Indices;
    GLuint Name = 0;
    bool Locked = false;
    UINT LockOffset = 0, LockSize = 0;
    std::map<std::pair<UINT, UINT>, std::pair<WORD, WORD>> KnownBounds;
};

class GlVertexDeclaration final : public VertexDeclaration {
public:
    GlVertexDeclaration(GlDevice* device, std::vector<VertexElement> elements);
    ~GlVertexDeclaration() override;
    HRESULT GetDeclaration(VertexElement* elements, UINT* count) override;
    // Without the end marker.
    const std::vector<VertexElement>& Elements() const { return List; }

private:
    GlDevice* Owner;
    std::vector<VertexElement> List;
};

// A linked program; uniform values wait here until a draw with the program sends the changed ones.
class GlShaderProgram final : public ShaderProgram {
public:
    // The device's own built-in program is internal: it holds no reference to the device.
    GlShaderProgram(GlDevice* device, GLuint name, bool internal);
    ~GlShaderProgram() override;

    INT UniformLocation(const char* name) override;
    HRESULT SetFloats(INT location, const float* values, UINT count) override;
    HRESULT SetSampler(INT location, DWORD stage) override;
    void SetInt(INT location, int value);

    GLuint GlName() const { return Name; }
    // Sends the values that changed since the program last drew; the program is in use.
    void SendChangedUniforms(QOpenGLFunctions_3_3_Core& gl);

private:
    struct Uniform {
        GLenum Type = 0;
        UINT Count = 0;  // floats, or 1 for an integer or sampler
        std::array<float, 16> Floats{};
        int Int = 0;
        bool Changed = false;
    };
    Uniform* Find(INT location);

    GlDevice* Owner;
    GLuint Name;
    bool Internal;
    std::map<std::string, INT> Locations;
    std::map<INT, Uniform> Uniforms;
    std::vector<INT> ChangedLocations;
};

// The states a block holds, with the values it applies.
class GlStateBlock final : public StateBlock {
public:
    explicit GlStateBlock(GlDevice* device);
    ~GlStateBlock() override;

    HRESULT Capture() override;
    HRESULT Apply() override;

    void RecordRenderState(RenderStateType state, DWORD value) { RenderStates[state] = value; }
    void RecordStageState(DWORD stage, TextureStageStateType type, DWORD value)
    {
        StageStates[{stage, type}] = value;
    }
    void RecordSamplerState(DWORD sampler, SamplerStateType type, DWORD value)
    {
        SamplerStates[{sampler, type}] = value;
    }
    void RecordTexture(DWORD stage, Texture* texture);
    void RecordFvf(DWORD fvf) { Fvf = fvf; }
    void RecordEverything();
    void Forget(Texture* texture);

private:
    GlDevice* Owner;
    std::map<RenderStateType, DWORD> RenderStates;
    std::map<std::pair<DWORD, TextureStageStateType>, DWORD> StageStates;
    std::map<std::pair<DWORD, SamplerStateType>, DWORD> SamplerStates;
    std::map<DWORD, Texture*> Textures;
    std::optional<DWORD> Fvf;
};

class GlBackBuffer final : public Surface {
public:
    explicit GlBackBuffer(GlDevice* device);
    ~GlBackBuffer() override;

    HRESULT GetDesc(SurfaceDesc* desc) override;
    HRESULT LockRect(LockedRect* locked, const Rect* rect, DWORD flags) override;
    HRESULT UnlockRect() override;

    bool OwnedBy(const GlDevice* device) const { return Owner == device; }

private:
    GlDevice* Owner;
    std::vector<std::uint32_t> Pixels;
    bool Locked = false;
};

// A system-memory surface on a pixel buffer: the back buffer is copied into it by the card, and
// a lock waits for that copy alone, so frames can be read a few behind the one being drawn.
class GlSystemMemorySurface final : public Surface {
public:
    GlSystemMemorySurface(GlDevice* device, UINT width, UINT height, Format format);
    ~GlSystemMemorySurface() override;
    bool Created() const { return Name != 0; }

    HRESULT GetDesc(SurfaceDesc* desc) override;
    HRESULT LockRect(LockedRect* locked, const Rect* rect, DWORD flags) override;
    HRESULT UnlockRect() override;

    bool OwnedBy(const GlDevice* device) const { return Owner == device; }
    bool IsLocked() const { return Locked; }
    UINT Width() const { return Desc.Width; }
    UINT Height() const { return Desc.Height; }
    GLuint GlName() const { return Name; }
    // A copy into the buffer was queued; it is complete once `fence` is signalled.
    void CopyQueued(GLsync fence);

private:
    void DropFence();

    GlDevice* Owner;
    SurfaceDesc Desc;
    GLuint Name = 0;
    GLsync Fence = nullptr;
    bool Locked = false;
};

}  // namespace platform::render
