// The fur scene: a tumbling fur-covered cube in front of a blue background, drawn with one
// effect in three passes (base surface, fins, sixteen shells), with the statistics on top.
#pragma once

#include "fur/FurCube.h"
#include "fur/GlyphFont.h"
#include "fur/RenderApp.h"
#include "platform/render/Effect.h"

#include <array>
#include <memory>

namespace fur {

inline constexpr const char* FurWindowTitle = "Fur: Fur rendering using shells and fins";
inline constexpr D3DCOLOR FurBackground = 0x000000FF;

class FurApp : public RenderApp {
public:
    explicit FurApp(RenderServices services);
    ~FurApp() override;

    void OnCommand(UINT id) override;

    bool BaseOn() const { return DrawBase; }
    bool ShellsOn() const { return DrawShells; }
    bool FinsOn() const { return DrawFins; }

protected:
    HRESULT AcceptDevice(const Caps& caps, DWORD behaviorFlags, Format adapterFormat,
                         Format backBufferFormat) override;
    HRESULT InitScene() override;
    HRESULT CreateDeviceResources() override;
    HRESULT RestoreDeviceResources() override;
    HRESULT Animate() override;
    HRESULT RenderScene() override;
    HRESULT ReleaseVideoResources() override;
    HRESULT DestroyDeviceResources() override;
    HRESULT ShutdownScene() override;

private:
    static constexpr UINT ShellCount = 16;

    void UpdateMenuChecks();
    HRESULT LoadTextures();
    HRESULT FillBuffers();
    void SetCamera();
    void DrawPass(D3DXHANDLE technique, VertexBuffer* texCoords, bool shells);

    std::unique_ptr<GlyphFont> Font;
    bool DrawBase = true, DrawShells = true, DrawFins = true;
    std::unique_ptr<FurCube> Cube;

    VertexDeclaration* Declaration = nullptr;
    VertexBuffer* Positions = nullptr;
    VertexBuffer* ShellCoords = nullptr;
    VertexBuffer* FinCoords = nullptr;
    IndexBuffer* Indices = nullptr;
    std::array<Texture*, ShellCount> ShellTextures{};
    Texture* FinTexture = nullptr;
    Effect* FurEffect = nullptr;

    UINT ShellVertices = 0, ShellTriangles = 0, FinVertices = 0, FinTriangles = 0;
    D3DXHANDLE BaseTechnique = nullptr, FinsTechnique = nullptr, ShellsTechnique = nullptr;
    D3DXHANDLE ShellTexParameter = nullptr, ShellScalingParameter = nullptr,
               WorldParameter = nullptr;
};

}  // namespace fur
