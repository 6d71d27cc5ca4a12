#include "FurApp.h"

#include "MediaFiles.h"

#include <cstdio>
#include <iostream>

namespace fur {

namespace {

constexpr VertexElement FurDeclaration[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
    {1, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END,
};

constexpr D3DCOLOR TextColour = 0xFFFFFF00;
constexpr float TurnsPerSecond = 0.6283185f;  // one turn in 10 s about each axis

template <class T>
HRESULT LockWhole(T* buffer, void** data)
{
    return buffer->Lock(0, 0, data, 0);
}

}  // namespace

FurApp::FurApp(RenderServices services) : RenderApp(std::move(services))
{
    WindowTitle = FurWindowTitle;
    Enumerator.AppUsesDepthBuffer = true;
    Font = std::make_unique<GlyphFont>("Arial", 12, GlyphFont::Bold);
}

// The scene's resources go while the scene's hooks can still be reached.
FurApp::~FurApp()
{
    OnClose();
}

HRESULT FurApp::AcceptDevice(const Caps& caps, DWORD behaviorFlags, Format adapterFormat,
                             Format backBufferFormat)
{
    if (FAILED(D3D->CheckDeviceFormat(caps.AdapterOrdinal, caps.DeviceType, adapterFormat,
                                      D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING,
                                      D3DRTYPE_SURFACE, backBufferFormat)))
        return E_FAIL;
    const bool hardware = behaviorFlags & (D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                           D3DCREATE_MIXED_VERTEXPROCESSING);
    if (hardware && caps.VertexShaderVersion < D3DVS_VERSION(1, 1))
        return E_FAIL;
    return S_OK;
}

HRESULT FurApp::InitScene()
{
    Cube = std::make_unique<FurCube>(8, 8, 0xFF60A040, 0.125f);
    return S_OK;
}

void FurApp::UpdateMenuChecks()
{
    SetMenuCheck(IDM_BASE, DrawBase);
    SetMenuCheck(IDM_SHELLS, DrawShells);
    SetMenuCheck(IDM_FINS, DrawFins);
}

void FurApp::OnCommand(UINT id)
{
    if (id == IDM_BASE)
        DrawBase = !DrawBase;
    else if (id == IDM_SHELLS)
        DrawShells = !DrawShells;
    else if (id == IDM_FINS)
        DrawFins = !DrawFins;
    UpdateMenuChecks();
    RenderApp::OnCommand(id);
}

HRESULT FurApp::CreateDeviceResources()
{
    Font->CreateDeviceResources(Dev);
    HRESULT hr = Dev->CreateVertexDeclaration(FurDeclaration, &Declaration);
    if (FAILED(hr))
        return hr;
    char path[260];
    if (FAILED(hr = FindMediaFile(path, ".\\Media\\Fur.fx"))) {
        ReportMediaFailure(".\\Media\\Fur.fx", hr);
        return hr;
    }
    std::string errors;
    hr = CreateEffectFromFile(Dev, path, &FurEffect, &errors);
    if (FAILED(hr)) {
        std::cerr << errors << '\n';  // the detail behind the generic message
        return hr;
    }
    UpdateMenuChecks();
    return S_OK;
}

HRESULT FurApp::LoadTextures()
{
    for (UINT s = 0; s < ShellCount; ++s) {
        char name[32];
        std::snprintf(name, sizeof name, ".\\Media\\fur_%02u.dds", s);
        if (FAILED(LoadTexture(Dev, name, &ShellTextures[s], D3DFMT_A8R8G8B8)))
            return RENDER_E_MEDIA;
    }
    if (FAILED(LoadTexture(Dev, ".\\Media\\fur_fin_00.dds", &FinTexture, D3DFMT_A8R8G8B8)))
        return RENDER_E_MEDIA;
    return S_OK;
}

HRESULT FurApp::FillBuffers()
{
    HRESULT hr = Dev->CreateIndexBuffer((FinTriangles + ShellTriangles) * 6, D3DUSAGE_WRITEONLY,
                                        D3DFMT_INDEX16, D3DPOOL_DEFAULT, &Indices);
    if (FAILED(hr) ||
        FAILED(hr = Dev->CreateVertexBuffer(FinVertices * sizeof(FurVertex), D3DUSAGE_WRITEONLY, 0,
                                            D3DPOOL_DEFAULT, &Positions)) ||
        FAILED(hr = Dev->CreateVertexBuffer(ShellVertices * sizeof(FurTexCoord), D3DUSAGE_WRITEONLY,
                                            0, D3DPOOL_DEFAULT, &ShellCoords)) ||
        FAILED(hr = Dev->CreateVertexBuffer(FinVertices * sizeof(FurTexCoord), D3DUSAGE_WRITEONLY,
                                            0, D3DPOOL_DEFAULT, &FinCoords)))
        return hr;
    void *positions = nullptr, *indices = nullptr, *shell = nullptr, *fin = nullptr;
    if (FAILED(hr = LockWhole(Positions, &positions)) || FAILED(hr = LockWhole(Indices, &indices)) ||
        FAILED(hr = LockWhole(ShellCoords, &shell)) || FAILED(hr = LockWhole(FinCoords, &fin)))
        return hr;
    Cube->Fill(static_cast<FurVertex*>(positions), static_cast<std::uint16_t*>(indices),
               static_cast<FurTexCoord*>(shell), static_cast<FurTexCoord*>(fin));
    Positions->Unlock();
    Indices->Unlock();
    ShellCoords->Unlock();
    FinCoords->Unlock();
    return S_OK;
}

void FurApp::SetCamera()
{
    const Vector3 eye{0.0f, 0.0f, -5.1f}, at{0.0f, 0.0f, 0.0f}, up{0.0f, 1.0f, 0.0f};
    FurEffect->SetValue(FurEffect->GetParameterByName(nullptr, "Eye"), &eye, sizeof eye);
    Matrix view, projection;
    MatrixLookAtLH(&view, &eye, &at, &up);
    FurEffect->SetMatrix(FurEffect->GetParameterBySemantic(nullptr, "VIEW"), &view);
    // The creation aspect, whatever the back buffer's: a resized window stretches the cube.
    MatrixPerspectiveFovLH(&projection, 3.14159265f / 4.0f,
                           float(CreationWidth) / float(CreationHeight), 0.1f, 100.0f);
    FurEffect->SetMatrix(FurEffect->GetParameterBySemantic(nullptr, "PROJECTION"), &projection);
}

HRESULT FurApp::RestoreDeviceResources()
{
    Font->RestoreDeviceResources();
    if (!Cube)
        return RENDER_E_MEDIA;
    HRESULT hr = LoadTextures();
    if (FAILED(hr))
        return hr;
    ShellVertices = Cube->VertexCount();
    ShellTriangles = Cube->TriangleCount();
    FinVertices = Cube->FinVertexCount();
    FinTriangles = Cube->FinTriangleCount();
    if (FAILED(hr = FillBuffers()))
        return hr;

    BaseTechnique = FurEffect->GetTechniqueByName("Base");
    FinsTechnique = FurEffect->GetTechniqueByName("Fins");
    ShellsTechnique = FurEffect->GetTechniqueByName("Shells");
    ShellTexParameter = FurEffect->GetParameterByName(nullptr, "ShellTex");
    ShellScalingParameter = FurEffect->GetParameterByName(nullptr, "ShellScalingFactor");
    WorldParameter = FurEffect->GetParameterBySemantic(nullptr, "WORLD");
    SetCamera();
    FurEffect->SetTexture(FurEffect->GetParameterByName(nullptr, "FinTex"), FinTexture);

    FurEffect->SetTechnique(FurEffect->GetTechniqueByName("Init"));
    UINT passes = 0;
    FurEffect->Begin(&passes, D3DXFX_DONOTSAVESTATE);
    for (UINT pass = 0; pass < passes; ++pass) {
        FurEffect->BeginPass(pass);
        FurEffect->EndPass();
    }
    FurEffect->End();
    FurEffect->OnResetDevice();
    return S_OK;
}

HRESULT FurApp::Animate()
{
    const float angle = Time * TurnsPerSecond;
    Matrix world, rotation;
    MatrixIdentity(&world);
    MatrixMultiply(&world, &world, MatrixRotationY(&rotation, angle));
    MatrixMultiply(&world, &world, MatrixRotationX(&rotation, angle));
    return FurEffect->SetMatrix(WorldParameter, &world);
}

void FurApp::DrawPass(D3DXHANDLE technique, VertexBuffer* texCoords, bool shells)
{
    if (texCoords) {
        Dev->SetVertexDeclaration(Declaration);
        Dev->SetStreamSource(1, texCoords, 0, sizeof(FurTexCoord));
    } else {
        Dev->SetStreamSource(1, nullptr, 0, 0);
    }
    Dev->SetIndices(Indices);
    FurEffect->SetTechnique(technique);
    UINT passes = 0;
    FurEffect->Begin(&passes, 0);
    for (UINT pass = 0; pass < passes; ++pass) {
        FurEffect->BeginPass(pass);
        if (!shells && texCoords) {
            Dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, FinVertices, ShellTriangles * 3,
                                      FinTriangles);
        } else if (!shells) {
            Dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, ShellVertices, 0, ShellTriangles);
        } else {
            // Innermost first, each shell with its own texture and depth.
            for (UINT s = 0; s < ShellCount; ++s) {
                FurEffect->SetTexture(ShellTexParameter, ShellTextures[s]);
                FurEffect->SetFloat(ShellScalingParameter, float(s + 1) / float(ShellCount));
                FurEffect->CommitChanges();
                Dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, ShellVertices, 0,
                                          ShellTriangles);
            }
        }
        FurEffect->EndPass();
    }
    FurEffect->End();
}

HRESULT FurApp::RenderScene()
{
    Dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, FurBackground, 1.0f, 0);
    if (FAILED(Dev->BeginScene()))
        return S_OK;
    Dev->SetStreamSource(0, Positions, 0, sizeof(FurVertex));
    if (DrawBase)
        DrawPass(BaseTechnique, nullptr, false);
    if (DrawFins)
        DrawPass(FinsTechnique, FinCoords, false);
    if (DrawShells)
        DrawPass(ShellsTechnique, ShellCoords, true);
    Font->DrawText(2, 0, TextColour, FrameStats);
    Font->DrawText(2, 20, TextColour, DeviceStats);
    Dev->EndScene();
    return S_OK;
}

HRESULT FurApp::ReleaseVideoResources()
{
    Font->ReleaseVideoResources();
    SafeRelease(Indices);
    SafeRelease(Positions);
    SafeRelease(ShellCoords);
    SafeRelease(FinCoords);
    SafeRelease(FinTexture);
    for (Texture*& texture : ShellTextures)
        SafeRelease(texture);
    if (FurEffect)
        FurEffect->OnLostDevice();
    return S_OK;
}

HRESULT FurApp::DestroyDeviceResources()
{
    Font->DestroyDeviceResources();
    SafeRelease(Declaration);
    SafeRelease(FurEffect);
    return S_OK;
}

HRESULT FurApp::ShutdownScene()
{
    Cube.reset();
    return S_OK;
}

}  // namespace fur
