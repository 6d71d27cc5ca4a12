#include "GlDevice.h"

#include "GlResources.h"

namespace platform::render {

void GlDevice::ReleaseBindings()
{
    Textures.fill(nullptr);
    Streams.fill({});
    Declaration = nullptr;
    Indices = nullptr;
    Program = nullptr;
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
    Applied.Textures.fill(InvalidName);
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
    // The attribute set-up names the buffer's OpenGL name, which may be reused.
    Applied.Attributes.fill(std::nullopt);
}

void GlDevice::Forget(IndexBuffer* buffer)
{
    if (Indices == buffer)
        Indices = nullptr;
    Applied.ElementBuffer = InvalidName;
}

void GlDevice::Forget(VertexDeclaration* declaration)
{
    if (Declaration == declaration)
        Declaration = nullptr;
}

void GlDevice::Forget(ShaderProgram* program)
{
    if (Program == program)
        Program = nullptr;
    Applied.Program = InvalidName;
}

HRESULT GlDevice::SetVertexDeclaration(VertexDeclaration* declaration)
{
    auto* gl = dynamic_cast<GlVertexDeclaration*>(declaration);
    if (declaration && !gl)
        return D3DERR_INVALIDCALL;
    Declaration = gl;
    if (gl)
        Fvf = 0;
    return S_OK;
}

HRESULT GlDevice::SetShaderProgram(ShaderProgram* program)
{
    auto* gl = dynamic_cast<GlShaderProgram*>(program);
    if (program && !gl)
        return D3DERR_INVALIDCALL;
    Program = gl;
    return S_OK;
}

HRESULT GlDevice::SetIndices(IndexBuffer* indices)
{
    auto* gl = dynamic_cast<GlIndexBuffer*>(indices);
    if (indices && !gl)
        return D3DERR_INVALIDCALL;
    Indices = gl;
    return S_OK;
}

void GlDevice::SetCursorPosition(int, int, DWORD) {}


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
    if (Recording) {
        Recording->RecordSamplerState(sampler, type, value);
    } else if (SamplerStates[sampler][type] != value) {
        SamplerStates[sampler][type] = value;
        if (sampler < TextureStageCount)
            SamplerChanged[sampler] = true;
    }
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
    if (Recording) {
        Recording->RecordFvf(fvf);
    } else {
        Fvf = fvf;
        if (fvf)
            Declaration = nullptr;
    }
    return S_OK;
}

HRESULT GlDevice::GetFVF(DWORD* fvf)
{
    if (!fvf)
        return D3DERR_INVALIDCALL;
    *fvf = Fvf;
    return S_OK;
}

// Programs hold both stages, so clearing the pixel stage returns to the fixed-function stages.
HRESULT GlDevice::SetPixelShader(PixelShader* shader)
{
    if (shader)
        return D3DERR_INVALIDCALL;
    Program = nullptr;
    return S_OK;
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

}  // namespace platform::render
