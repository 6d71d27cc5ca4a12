// A device that forwards every call to a real one, except that a test can script the results of
// TestCooperativeLevel, Reset and Present (a lost device, failed resets) and count the calls.
#pragma once

#include "platform/render/Direct3D.h"

#include <deque>
#include <memory>

namespace doubles {

namespace rd = platform::render;
using namespace platform::render;

struct DeviceScript {
    // The next results, used up in order; with none left the real device answers.
    std::deque<HRESULT> PresentResults, CooperativeLevelResults, ResetResults;
    int Presents = 0, CooperativeLevelTests = 0, Resets = 0;
};

class ScriptedDevice final : public rd::Device {
public:
    ScriptedDevice(rd::Device* inner, std::shared_ptr<DeviceScript> script)
        : Inner(inner), Script(std::move(script))
    {
    }
    ~ScriptedDevice() override { Inner->Release(); }

    HRESULT TestCooperativeLevel() override
    {
        ++Script->CooperativeLevelTests;
        return Next(Script->CooperativeLevelResults, [&] { return Inner->TestCooperativeLevel(); });
    }
    HRESULT Reset(PresentParameters* parameters) override
    {
        ++Script->Resets;
        return Next(Script->ResetResults, [&] { return Inner->Reset(parameters); });
    }
    HRESULT Present() override
    {
        ++Script->Presents;
        return Next(Script->PresentResults, [&] { return Inner->Present(); });
    }

    HRESULT GetDirect3D(Direct3D** direct3D) override { return Inner->GetDirect3D(direct3D); }
    HRESULT GetDeviceCaps(Caps* caps) override { return Inner->GetDeviceCaps(caps); }
    HRESULT GetDisplayMode(UINT swapChain, DisplayMode* mode) override { return Inner->GetDisplayMode(swapChain, mode); }
    HRESULT GetCreationParameters(DeviceCreationParameters* parameters) override { return Inner->GetCreationParameters(parameters); }
    HRESULT GetBackBuffer(UINT swapChain, UINT index, DWORD type, Surface** surface) override { return Inner->GetBackBuffer(swapChain, index, type, surface); }
    HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, Format format, Pool pool, Surface** surface) override { return Inner->CreateOffscreenPlainSurface(width, height, format, pool, surface); }
    HRESULT GetRenderTargetData(Surface* renderTarget, Surface* destSurface) override { return Inner->GetRenderTargetData(renderTarget, destSurface); }
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, Format format, Pool pool, Texture** texture) override { return Inner->CreateTexture(width, height, levels, usage, format, pool, texture); }
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, Pool pool, VertexBuffer** buffer) override { return Inner->CreateVertexBuffer(length, usage, fvf, pool, buffer); }
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, Format format, Pool pool, IndexBuffer** buffer) override { return Inner->CreateIndexBuffer(length, usage, format, pool, buffer); }
    HRESULT CreateVertexDeclaration(const VertexElement* elements, VertexDeclaration** declaration) override { return Inner->CreateVertexDeclaration(elements, declaration); }
    HRESULT CreateShaderProgram(const char* vertexSource, const char* fragmentSource, ShaderProgram** program, std::string* errors) override { return Inner->CreateShaderProgram(vertexSource, fragmentSource, program, errors); }
    HRESULT BeginScene() override { return Inner->BeginScene(); }
    HRESULT EndScene() override { return Inner->EndScene(); }
    HRESULT Clear(DWORD count, const Rect* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override { return Inner->Clear(count, rects, flags, color, z, stencil); }
    HRESULT SetViewport(const Viewport* viewport) override { return Inner->SetViewport(viewport); }
    HRESULT GetViewport(Viewport* viewport) override { return Inner->GetViewport(viewport); }
    HRESULT SetRenderState(RenderStateType state, DWORD value) override { return Inner->SetRenderState(state, value); }
    HRESULT GetRenderState(RenderStateType state, DWORD* value) override { return Inner->GetRenderState(state, value); }
    HRESULT SetTexture(DWORD stage, Texture* texture) override { return Inner->SetTexture(stage, texture); }
    HRESULT GetTexture(DWORD stage, Texture** texture) override { return Inner->GetTexture(stage, texture); }
    HRESULT SetTextureStageState(DWORD stage, TextureStageStateType type, DWORD value) override { return Inner->SetTextureStageState(stage, type, value); }
    HRESULT GetTextureStageState(DWORD stage, TextureStageStateType type, DWORD* value) override { return Inner->GetTextureStageState(stage, type, value); }
    HRESULT SetSamplerState(DWORD sampler, SamplerStateType type, DWORD value) override { return Inner->SetSamplerState(sampler, type, value); }
    HRESULT GetSamplerState(DWORD sampler, SamplerStateType type, DWORD* value) override { return Inner->GetSamplerState(sampler, type, value); }
    HRESULT BeginStateBlock() override { return Inner->BeginStateBlock(); }
    HRESULT EndStateBlock(StateBlock** block) override { return Inner->EndStateBlock(block); }
    HRESULT CreateStateBlock(StateBlockType type, StateBlock** block) override { return Inner->CreateStateBlock(type, block); }
    HRESULT SetFVF(DWORD fvf) override { return Inner->SetFVF(fvf); }
    HRESULT GetFVF(DWORD* fvf) override { return Inner->GetFVF(fvf); }
    HRESULT SetVertexDeclaration(VertexDeclaration* declaration) override { return Inner->SetVertexDeclaration(declaration); }
    HRESULT SetPixelShader(PixelShader* shader) override { return Inner->SetPixelShader(shader); }
    HRESULT SetShaderProgram(ShaderProgram* program) override { return Inner->SetShaderProgram(program); }
    HRESULT SetStreamSource(UINT stream, VertexBuffer* buffer, UINT offset, UINT stride) override { return Inner->SetStreamSource(stream, buffer, offset, stride); }
    HRESULT SetIndices(IndexBuffer* indices) override { return Inner->SetIndices(indices); }
    HRESULT DrawPrimitive(PrimitiveType type, UINT startVertex, UINT primitiveCount) override { return Inner->DrawPrimitive(type, startVertex, primitiveCount); }
    HRESULT DrawIndexedPrimitive(PrimitiveType type, INT baseVertexIndex, UINT minIndex, UINT numVertices, UINT startIndex, UINT primitiveCount) override { return Inner->DrawIndexedPrimitive(type, baseVertexIndex, minIndex, numVertices, startIndex, primitiveCount); }
    void SetCursorPosition(int x, int y, DWORD flags) override { return Inner->SetCursorPosition(x, y, flags); }

private:
    template <class Real>
    static HRESULT Next(std::deque<HRESULT>& results, Real real)
    {
        if (results.empty())
            return real();
        HRESULT next = results.front();
        results.pop_front();
        return next;
    }

    rd::Device* Inner;
    std::shared_ptr<DeviceScript> Script;
};

}  // namespace doubles
