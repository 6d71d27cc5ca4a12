// The device's resources on OpenGL: textures with a system-memory copy per level, dynamic
// vertex buffers, state blocks and the back-buffer surface.
#pragma once

#include "platform/render/GlDevice.h"

#include <map>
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

private:
    GlDevice* Owner;
    std::vector<std::uint32_t> Pixels;
    bool Locked = false;
};

}  // namespace platform::render
