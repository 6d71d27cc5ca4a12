#include "platform/render/Effect.h"
#include "platform/render/EffectFormat.h"
#include "platform/render/GlDirect3D.h"

#include "support/GuiApp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace platform::render;

namespace {

// ---- the reader ----

struct BadEffect {
    const char* Name;
    std::string_view Text;
    int Line;
    const char* Message;  // a part of the message
};

class EffectReaderTest : public testing::TestWithParam<BadEffect> {};

TEST_P(EffectReaderTest, BadFilesNameTheirLine)
{
    const BadEffect& c = GetParam();
    effect::ParseResult result = effect::Parse(c.Text);
    EXPECT_FALSE(result.Effect.has_value());
    EXPECT_EQ(result.ErrorLine, c.Line);
    EXPECT_NE(result.Error.find(c.Message), std::string::npos) << result.Error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EffectReaderTest,
    testing::Values(
        BadEffect{"Empty", "", 0, "does not begin with \"effect 1\""},
        BadEffect{"WrongVersion", "effect 2\n", 1, "must begin with \"effect 1\""},
        BadEffect{"NoTechnique", "effect 1\nfloat F\n", 2, "no technique"},
        BadEffect{"UnknownStatement", "effect 1\nmatrix M\n", 2, "unknown statement \"matrix\""},
        BadEffect{"BadName", "effect 1\nfloat 9lives\n", 2, "not a valid name"},
        BadEffect{"ReservedName", "effect 1\nfloat gl_Position\n", 2, "not a valid name"},
        BadEffect{"DuplicateParameter", "effect 1\nfloat A\nfloat3 A\n", 3, "declared twice"},
        BadEffect{"SamplerOfAFloat", "effect 1\nfloat A\nsampler S A\n", 3, "not a texture"},
        BadEffect{"UnknownSamplerState", "effect 1\ntexture T\nsampler S T Blur=Linear\n", 3,
                  "unknown sampler state"},
        BadEffect{"BadSamplerValue", "effect 1\ntexture T\nsampler S T MinFilter=Cubic\n", 3,
                  "\"Cubic\" is not a value of MinFilter"},
        BadEffect{"StageWithoutEnd", "effect 1\nvertex V\nvoid main() {}\n", 2, "has no \"end\""},
        BadEffect{"EmptyStage", "effect 1\nfragment F\nend\n", 2, "is empty"},
        BadEffect{"StageWithVersion", "effect 1\nvertex V\n#version 330 core\nend\n", 3,
                  "no \"#version\""},
        BadEffect{"StateOutsideAPass", "effect 1\nZEnable = True\n", 2, "belong to a pass"},
        BadEffect{"PassOutsideATechnique", "effect 1\npass P\n", 2, "belongs to a technique"},
        BadEffect{"TechniqueWithoutPass", "effect 1\ntechnique A\ntechnique B\npass P\n", 2,
                  "has no pass"},
        BadEffect{"UnknownState", "effect 1\ntechnique A\npass P\nFogEnable = True\n", 4,
                  "unknown state \"FogEnable\""},
        BadEffect{"BadStateValue", "effect 1\ntechnique A\npass P\nCullMode = Back\n", 4,
                  "not a value of CullMode"},
        BadEffect{"NumberTooLarge", "effect 1\ntechnique A\npass P\nAlphaRef = 256\n", 4,
                  "not a value of AlphaRef"},
        BadEffect{"UndeclaredStage", "effect 1\ntechnique A\npass P\nVertexShader = V\n", 4,
                  "not a vertex stage declared above"},
        BadEffect{"StageOfTheWrongKind",
                  "effect 1\nfragment F\nvoid main() {}\nend\ntechnique A\npass P\n"
                  "VertexShader = F\n",
                  7, "not a vertex stage"},
        BadEffect{"OnlyOneStage",
                  "effect 1\nvertex V\nvoid main() {}\nend\ntechnique A\npass P\n"
                  "VertexShader = V\n",
                  6, "names only one of"},
        BadEffect{"BadVertexFormat", "effect 1\ntechnique A\npass P\nFVF = NORMAL\n", 4,
                  "exactly one of XYZ and XYZRHW"},
        BadEffect{"ParameterAfterTechnique", "effect 1\ntechnique A\npass P\nfloat F\n", 4,
                  "before the techniques"},
        BadEffect{"NulCharacter", std::string_view("effect 1\0\n", 10), 0, "NUL"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(EffectReader, ReadsParametersSamplersStagesAndPasses)
{
    auto result = effect::Parse(
        "effect 1\n# a comment\n\nfloat4x4 World : WORLD\ntexture T\n"
        "sampler S T MinFilter=Linear AddressV=Clamp\n"
        "vertex V\n  # kept: GLSL lines are the stage's own\nvoid main() {}\nend\n"
        "fragment F\nvoid main() {}\nend\n"
        "technique Init\npass Defaults\nZEnable = True\n"
        "technique Draw\npass First\nFVF = XYZ NORMAL DIFFUSE\nVertexShader = V\nPixelShader = F\n"
        "AlphaRef = 8\npass Second\nVertexShader = V\nPixelShader = F\n");
    ASSERT_TRUE(result.Effect) << result.ErrorLine << ": " << result.Error;
    const effect::Description& d = *result.Effect;
    ASSERT_EQ(d.Parameters.size(), 2u);
    EXPECT_EQ(d.Parameters[0].Semantic, "WORLD");
    EXPECT_EQ(d.Parameters[0].Type, effect::ParameterType::Float4x4);
    ASSERT_EQ(d.Samplers.size(), 1u);
    EXPECT_EQ(d.Samplers[0].States.size(), 2u);
    ASSERT_EQ(d.Stages.size(), 2u);
    EXPECT_EQ(d.Stages[0].FirstLine, 8);
    EXPECT_NE(d.Stages[0].Source.find("# kept"), std::string::npos);
    ASSERT_EQ(d.Techniques.size(), 2u);
    ASSERT_EQ(d.Techniques[1].Passes.size(), 2u);
    EXPECT_EQ(*d.Techniques[1].Passes[0].Fvf, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE);
    EXPECT_EQ(d.Techniques[1].Passes[0].States.size(), 1u);
}

// ---- the matrix helpers ----

Vector3 Transform(const Matrix& m, const Vector3& v, float* w = nullptr)
{
    float out[4];
    for (int c = 0; c < 4; ++c)
        out[c] = v.x * m.m[0][c] + v.y * m.m[1][c] + v.z * m.m[2][c] + m.m[3][c];
    if (w)
        *w = out[3];
    return {out[0], out[1], out[2]};
}

TEST(MatrixHelpers, CameraAndProjectionMapTheViewToDepthZeroToOne)
{
    const Vector3 eye{0, 0, -5}, at{0, 0, 0}, up{0, 1, 0};
    Matrix view, projection, both;
    MatrixLookAtLH(&view, &eye, &at, &up);
    MatrixPerspectiveFovLH(&projection, 3.14159265f / 4, 4.0f / 3.0f, 1.0f, 100.0f);
    MatrixMultiply(&both, &view, &projection);
    float w = 0;
    Vector3 centre = Transform(both, {0, 0, 0}, &w);
    EXPECT_NEAR(centre.x / w, 0.0f, 1e-6f);
    EXPECT_NEAR(centre.y / w, 0.0f, 1e-6f);
    Vector3 nearPoint = Transform(both, {0, 0, -4}, &w);
    EXPECT_NEAR(nearPoint.z / w, 0.0f, 1e-5f);
    Vector3 farPoint = Transform(both, {0, 0, 95}, &w);
    EXPECT_NEAR(farPoint.z / w, 1.0f, 1e-5f);
    Vector3 right = Transform(both, {1, 0, 0}, &w);
    EXPECT_GT(right.x / w, 0.0f);  // left-handed: +x stays on the right
    Vector3 top = Transform(both, {0, 1, 0}, &w);
    EXPECT_GT(top.y / w, 0.0f);
}

TEST(MatrixHelpers, RotationsTurnLeftHandedAndMultiplyInOrder)
{
    Matrix y, x, both;
    MatrixRotationY(&y, 3.14159265f / 2);
    MatrixRotationX(&x, 3.14159265f / 2);
    Vector3 v = Transform(y, {1, 0, 0});  // +x turns to −z about y
    EXPECT_NEAR(v.z, -1.0f, 1e-6f);
    MatrixMultiply(&both, &y, &x);  // y first, then x
    v = Transform(both, {1, 0, 0});
    EXPECT_NEAR(v.y, 1.0f, 1e-6f);
    Vector3 n{3, 0, 4};
    Vec3Normalize(&n, &n);
    EXPECT_NEAR(n.x, 0.6f, 1e-6f);
    Vector3 zero{};
    Vec3Normalize(&zero, &zero);
    EXPECT_EQ(zero.x, 0.0f);
}

// ---- effects on a device ----

const char* const FlatEffect = R"(effect 1
float4 Colour
float Offset
vertex V
layout(location = 0) in vec3 Position;
uniform float Offset;
void main() { gl_Position = vec4(Position.x + Offset, Position.y, Position.z, 1.0); }
end
fragment F
uniform vec4 Colour;
out vec4 FragColor;
void main() { FragColor = Colour; }
end
technique Flat
pass Only
VertexShader = V
PixelShader = F
CullMode = None
ZEnable = False
)";

struct Position {
    float X, Y, Z;
};

class EffectDeviceTest : public testing::Test {
protected:
    void SetUp() override
    {
        doubles::EnsureGuiApplication();
        D3D = Direct3DCreate(D3D_SDK_VERSION);
        ASSERT_NE(D3D, nullptr);
        PresentParameters params;
        params.BackBufferWidth = 64;
        params.BackBufferHeight = 32;
        params.BackBufferFormat = D3DFMT_X8R8G8B8;
        ASSERT_EQ(D3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                    &params, &Dev), S_OK);
        std::string errors;
        ASSERT_EQ(CreateEffect(Dev, FlatEffect, "flat.fx", &Fx, &errors), S_OK) << errors;
        // A quad over the left half of the target, drawn through indices.
        const Position quad[] = {{-1, -1, 0.5f}, {-1, 1, 0.5f}, {0, -1, 0.5f}, {0, 1, 0.5f}};
        const std::uint16_t indices[] = {0, 1, 2, 2, 1, 3};
        ASSERT_EQ(Dev->CreateVertexBuffer(sizeof quad, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &Vertices), S_OK);
        ASSERT_EQ(Dev->CreateIndexBuffer(sizeof indices, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &Indices), S_OK);
        void* data = nullptr;
        Vertices->Lock(0, 0, &data, 0);
        std::memcpy(data, quad, sizeof quad);
        Vertices->Unlock();
        Indices->Lock(0, 0, &data, 0);
        std::memcpy(data, indices, sizeof indices);
        Indices->Unlock();
        const VertexElement elements[] = {
            {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END};
        ASSERT_EQ(Dev->CreateVertexDeclaration(elements, &Declaration), S_OK);
    }
    void TearDown() override
    {
        SafeRelease(Fx);
        SafeRelease(Declaration);
        SafeRelease(Indices);
        SafeRelease(Vertices);
        if (Dev) {
            EXPECT_EQ(Dev->Release(), 0u);
        }
        if (D3D) {
            EXPECT_EQ(D3D->Release(), 0u);
        }
    }

    std::uint32_t PixelAt(int x, int y)
    {
        Surface* back = nullptr;
        Dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
        LockedRect locked;
        back->LockRect(&locked, nullptr, D3DLOCK_READONLY);
        std::uint32_t pixel = static_cast<const std::uint32_t*>(locked.Bits)[y * 64 + x] & 0xFFFFFF;
        back->UnlockRect();
        back->Release();
        return pixel;
    }

    void Bind()
    {
        Dev->SetVertexDeclaration(Declaration);
        Dev->SetStreamSource(0, Vertices, 0, sizeof(Position));
        Dev->SetIndices(Indices);
    }

    Direct3D* D3D = nullptr;
    Device* Dev = nullptr;
    Effect* Fx = nullptr;
    VertexBuffer* Vertices = nullptr;
    IndexBuffer* Indices = nullptr;
    VertexDeclaration* Declaration = nullptr;
};

TEST_F(EffectDeviceTest, EachDrawSeesTheParametersCommittedBeforeIt)
{
    D3DXHANDLE colour = Fx->GetParameterByName(nullptr, "Colour");
    D3DXHANDLE offset = Fx->GetParameterByName(nullptr, "Offset");
    Dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    Dev->BeginScene();
    Bind();
    Fx->SetTechnique(Fx->GetTechniqueByName("Flat"));
    UINT passes = 0;
    ASSERT_EQ(Fx->Begin(&passes, 0), S_OK);
    ASSERT_EQ(passes, 1u);
    Fx->BeginPass(0);
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
    Fx->SetValue(colour, red, sizeof red);
    Fx->SetFloat(offset, 0.0f);
    Fx->CommitChanges();
    EXPECT_EQ(Dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), S_OK);
    Fx->SetValue(colour, green, sizeof green);
    Fx->SetFloat(offset, 1.0f);  // the right half
    Fx->CommitChanges();
    EXPECT_EQ(Dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), S_OK);
    Fx->EndPass();
    Fx->End();
    Dev->EndScene();
    EXPECT_EQ(PixelAt(10, 16), 0xFF0000u);
    EXPECT_EQ(PixelAt(50, 16), 0x00FF00u);
}

TEST_F(EffectDeviceTest, BeginSavesTheStatesThePassesSetUnlessToldNot)
{
    DWORD cull = 0;
    Fx->SetTechnique(Fx->GetTechniqueByName("Flat"));
    UINT passes = 0;
    Fx->Begin(&passes, 0);
    Fx->BeginPass(0);
    Dev->GetRenderState(D3DRS_CULLMODE, &cull);
    EXPECT_EQ(cull, DWORD(D3DCULL_NONE));
    Fx->EndPass();
    Fx->End();
    Dev->GetRenderState(D3DRS_CULLMODE, &cull);
    EXPECT_EQ(cull, DWORD(D3DCULL_CCW));

    Fx->Begin(&passes, D3DXFX_DONOTSAVESTATE);
    Fx->BeginPass(0);
    Fx->EndPass();
    Fx->End();
    Dev->GetRenderState(D3DRS_CULLMODE, &cull);
    EXPECT_EQ(cull, DWORD(D3DCULL_NONE));
}

TEST_F(EffectDeviceTest, WhatTheEffectLacksIsAnEmptyHandleThatSetsNothing)
{
    EXPECT_EQ(Fx->GetParameterByName(nullptr, "Missing"), nullptr);
    EXPECT_EQ(Fx->GetParameterBySemantic(nullptr, "WORLD"), nullptr);
    EXPECT_EQ(Fx->GetTechniqueByName("Missing"), nullptr);
    EXPECT_EQ(Fx->SetFloat(nullptr, 1.0f), S_OK);
    EXPECT_EQ(Fx->SetTexture(nullptr, nullptr), S_OK);
    EXPECT_NE(Fx->SetTechnique(nullptr), S_OK);
    const float tooMany[5] = {};
    EXPECT_NE(Fx->SetValue(Fx->GetParameterByName(nullptr, "Colour"), tooMany, sizeof tooMany), S_OK);
}

TEST_F(EffectDeviceTest, StagesThatDoNotCompileNameTheEffectAndTheLine)
{
    Effect* broken = nullptr;
    std::string errors;
    EXPECT_EQ(CreateEffect(Dev,
                           "effect 1\nvertex V\nvoid main() { oops; }\nend\nfragment F\n"
                           "void main() {}\nend\ntechnique T\npass P\nVertexShader = V\n"
                           "PixelShader = F\n",
                           "broken.fx", &broken, &errors),
              D3DXERR_INVALIDDATA);
    EXPECT_EQ(broken, nullptr);
    EXPECT_TRUE(errors.starts_with("broken.fx(3): stages \"V\" and \"F\" do not compile")) << errors;
    EXPECT_EQ(CreateEffectFromFile(Dev, "/nonexistent/Fur.fx", &broken, &errors),
              HRESULT_FILE_NOT_FOUND);
}

TEST_F(EffectDeviceTest, IndexedDrawsNeverReadOutsideTheirBuffers)
{
    Dev->BeginScene();
    Bind();
    Fx->SetTechnique(Fx->GetTechniqueByName("Flat"));
    UINT passes = 0;
    Fx->Begin(&passes, 0);
    Fx->BeginPass(0);
    // Past the index buffer's end; a range that does not hold the indices; past the vertices.
    EXPECT_EQ(Dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 3, 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(Dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 2, 0, 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(Dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 1, 0, 4, 0, 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(Dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, -1, 0, 4, 0, 2), D3DERR_INVALIDCALL);
    Dev->SetIndices(nullptr);
    EXPECT_EQ(Dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3DERR_INVALIDCALL);
    Fx->EndPass();
    Fx->End();
    Dev->EndScene();
}

}  // namespace
