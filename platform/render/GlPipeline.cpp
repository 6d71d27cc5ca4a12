#include "GlDevice.h"

#include "GlResources.h"

#include <algorithm>

namespace platform::render {

namespace {

const char* const VertexShader = R"(#version 330 core
layout(location = 0) in vec4 Position;
layout(location = 2) in vec4 Diffuse;
layout(location = 3) in vec2 TexCoord;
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

// The inputs a flexible vertex format stands for, all on stream 0, in their order in a vertex.
struct FvfInputs {
    std::array<std::pair<UINT, BYTE>, 4> Elements{};  // (offset, type) by attribute slot
    std::array<bool, 4> Present{};
    UINT Size = 0;
};

FvfInputs InputsOfFvf(DWORD fvf)
{
    FvfInputs inputs;
    UINT offset = 0;
    auto add = [&](UINT slot, BYTE type, UINT bytes) {
        inputs.Elements[slot] = {offset, type};
        inputs.Present[slot] = true;
        offset += bytes;
    };
    if (fvf & D3DFVF_XYZRHW)
        add(0, D3DDECLTYPE_FLOAT4, 16);
    else if (fvf & D3DFVF_XYZ)
        add(0, D3DDECLTYPE_FLOAT3, 12);
    if (fvf & D3DFVF_NORMAL)
        add(1, D3DDECLTYPE_FLOAT3, 12);
    if (fvf & D3DFVF_DIFFUSE)
        add(2, D3DDECLTYPE_D3DCOLOR, 4);
    if (fvf & 0x080)  // specular: laid out, never read
        offset += 4;
    UINT texCount = (fvf >> 8) & 0xF;
    if (texCount) {
        add(3, D3DDECLTYPE_FLOAT2, 8);
        offset += 8 * (texCount - 1);
    }
    inputs.Size = offset;
    return inputs;
}

UINT AttributeOf(const VertexElement& e)
{
    switch (e.Usage) {
    case D3DDECLUSAGE_NORMAL:
        return AttributeNormal;
    case D3DDECLUSAGE_COLOR:
        return AttributeColor;
    case D3DDECLUSAGE_TEXCOORD:
        return AttributeTexCoord0 + e.UsageIndex;
    default:
        return AttributePosition;
    }
}

UINT BytesOf(BYTE type)
{
    return type == D3DDECLTYPE_D3DCOLOR ? 4 : 4 * (UINT(type) + 1);
}

GLuint CompileStage(QOpenGLFunctions_3_3_Core& gl, GLenum kind, const char* source,
                    std::string* errors)
{
    GLuint shader = gl.glCreateShader(kind);
    gl.glShaderSource(shader, 1, &source, nullptr);
    gl.glCompileShader(shader);
    GLint ok = 0;
    gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        if (errors) {
            char log[2048] = {};
            gl.glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
            *errors += log;
        }
        gl.glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Out-of-memory is the one failure a draw reports; only debug builds look for it after every
// draw, so release builds keep the card's queue free of round trips.
HRESULT DrawResult([[maybe_unused]] QOpenGLFunctions_3_3_Core& gl)
{
#ifndef NDEBUG
    return gl.glGetError() == GL_OUT_OF_MEMORY ? D3DERR_OUTOFVIDEOMEMORY : S_OK;
#else
    return S_OK;
#endif
}

}  // namespace

GLuint LinkProgram(QOpenGLFunctions_3_3_Core& gl, const char* vertexSource,
                   const char* fragmentSource, std::string* errors)
{
    GLuint vertex = CompileStage(gl, GL_VERTEX_SHADER, vertexSource, errors);
    GLuint fragment = CompileStage(gl, GL_FRAGMENT_SHADER, fragmentSource, errors);
    GLuint program = 0;
    if (vertex && fragment) {
        program = gl.glCreateProgram();
        gl.glAttachShader(program, vertex);
        gl.glAttachShader(program, fragment);
        gl.glLinkProgram(program);
        GLint ok = 0;
        gl.glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (!ok) {
            if (errors) {
                char log[2048] = {};
                gl.glGetProgramInfoLog(program, sizeof log - 1, nullptr, log);
                *errors += log;
            }
            gl.glDeleteProgram(program);
            program = 0;
        }
    }
    gl.glDeleteShader(vertex);
    gl.glDeleteShader(fragment);
    return program;
}

bool GlDevice::BuildFixedFunctionProgram()
{
    GLuint name = LinkProgram(*Functions, VertexShader, FragmentShader, nullptr);
    if (!name)
        return false;
    FixedFunction = new GlShaderProgram(this, name, true);
    auto at = [&](const char* uniform) { return FixedFunction->UniformLocation(uniform); };
    Uniforms = {at("TargetSize"), at("Texture0"),  at("HasTexture"), at("ColorOp"),
                at("ColorArg1"),  at("ColorArg2"), at("AlphaOp"),    at("AlphaArg1"),
                at("AlphaArg2"),  at("TextureFactor"), at("AlphaTest"), at("AlphaFunc"),
                at("AlphaRef"), at("HasDiffuse"), at("HasTexCoord")};
    return true;
}

void GlDevice::ForgetAppliedState()
{
    Applied = {};
    Applied.Switches.fill(-1);
    Applied.Textures.fill(InvalidName);
    SamplerChanged.fill(true);
}

void GlDevice::Switch(int which, GLenum capability, bool on)
{
    if (Applied.Switches[which] == int(on))
        return;
    Applied.Switches[which] = on;
    on ? Functions->glEnable(capability) : Functions->glDisable(capability);
}

void GlDevice::SyncSamplers()
{
    auto& gl = *Functions;
    for (DWORD stage = 0; stage < TextureStageCount; ++stage) {
        if (!SamplerChanged[stage])
            continue;
        SamplerChanged[stage] = false;
        const auto& s = SamplerStates[stage];
        const GLuint sampler = Samplers[stage];
        gl.glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER,
                               GLint(MinFilter(s[D3DSAMP_MINFILTER], s[D3DSAMP_MIPFILTER])));
        gl.glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER,
                               s[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
        gl.glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GLint(AddressMode(s[D3DSAMP_ADDRESSU])));
        gl.glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GLint(AddressMode(s[D3DSAMP_ADDRESSV])));
        gl.glBindSampler(stage, sampler);
    }
}

// Sends the render states, the target and the textures, each only when it differs from what
// OpenGL already has.
void GlDevice::SyncState()
{
    auto& gl = *Functions;
    const auto& rs = RenderStates;
    enum { DepthTest, Blend, Cull, Stencil };
    if (Applied.Framebuffer != Framebuffer) {
        gl.glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer);
        Applied.Framebuffer = Framebuffer;
    }
    // Pre-transformed vertices are pixels of the whole target; others go through the viewport.
    const bool transformed = Program || !(Fvf & D3DFVF_XYZRHW);
    const GLint height = GLint(PresentParams.BackBufferHeight);
    std::array<GLint, 4> viewport{0, 0, GLint(PresentParams.BackBufferWidth), height};
    if (transformed)
        viewport = {GLint(CurrentViewport.X), height - GLint(CurrentViewport.Y + CurrentViewport.Height),
                    GLint(CurrentViewport.Width), GLint(CurrentViewport.Height)};
    if (Applied.Viewport != viewport) {
        gl.glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        gl.glDepthRange(CurrentViewport.MinZ, CurrentViewport.MaxZ);
        Applied.Viewport = viewport;
    }

    Switch(DepthTest, GL_DEPTH_TEST, DepthBuffer && rs[D3DRS_ZENABLE] != D3DZB_FALSE);
    GLenum depthFunc = CompareFunction(rs[D3DRS_ZFUNC]);
    if (Applied.DepthFunc != depthFunc)
        gl.glDepthFunc(Applied.DepthFunc = depthFunc);
    GLboolean depthMask = rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE;
    if (Applied.DepthMask != depthMask)
        gl.glDepthMask(Applied.DepthMask = depthMask);

    Switch(Blend, GL_BLEND, rs[D3DRS_ALPHABLENDENABLE] != 0);
    GLenum source = BlendFactor(rs[D3DRS_SRCBLEND]), destination = BlendFactor(rs[D3DRS_DESTBLEND]);
    if (Applied.BlendSource != source || Applied.BlendDestination != destination) {
        gl.glBlendFunc(source, destination);
        Applied.BlendSource = source;
        Applied.BlendDestination = destination;
    }

    // Front faces wind clockwise as seen on the screen (set once with the vertex array).
    Switch(Cull, GL_CULL_FACE, rs[D3DRS_CULLMODE] != D3DCULL_NONE);
    GLenum cullFace = rs[D3DRS_CULLMODE] == D3DCULL_CW ? GL_FRONT : GL_BACK;
    if (rs[D3DRS_CULLMODE] != D3DCULL_NONE && Applied.CullFace != cullFace) {
        if (Applied.CullFace == 0)
            gl.glFrontFace(GL_CW);
        gl.glCullFace(Applied.CullFace = cullFace);
    }
    GLenum polygon = rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? GL_LINE
                     : rs[D3DRS_FILLMODE] == D3DFILL_POINT   ? GL_POINT
                                                             : GL_FILL;
    if (Applied.Polygon != polygon)
        gl.glPolygonMode(GL_FRONT_AND_BACK, Applied.Polygon = polygon);
    Switch(Stencil, GL_STENCIL_TEST, rs[D3DRS_STENCILENABLE] && DepthBuffer);
    DWORD write = rs[D3DRS_COLORWRITEENABLE] & 0xF;
    if (Applied.ColorMask != write) {
        gl.glColorMask(write & 1, (write >> 1) & 1, (write >> 2) & 1, (write >> 3) & 1);
        Applied.ColorMask = write;
    }

    for (DWORD stage = 0; stage < TextureStageCount; ++stage) {
        GLuint name = Textures[stage] ? Textures[stage]->GlName() : 0;
        if (Applied.Textures[stage] == name)
            continue;
        if (Applied.ActiveUnit != stage)
            gl.glActiveTexture(GL_TEXTURE0 + (Applied.ActiveUnit = stage));
        gl.glBindTexture(GL_TEXTURE_2D, Applied.Textures[stage] = name);
    }
    SyncSamplers();
}

void GlDevice::SyncFixedFunction()
{
    const auto& rs = RenderStates;
    const auto& stage = StageStates[0];
    GlShaderProgram& p = *FixedFunction;
    const float size[2] = {float(PresentParams.BackBufferWidth), float(PresentParams.BackBufferHeight)};
    p.SetFloats(Uniforms.TargetSize, size, 2);
    p.SetInt(Uniforms.Texture0, 0);
    p.SetInt(Uniforms.HasTexture, Textures[0] != nullptr);
    p.SetInt(Uniforms.ColorOp, GLint(stage[D3DTSS_COLOROP]));
    p.SetInt(Uniforms.ColorArg1, GLint(stage[D3DTSS_COLORARG1]));
    p.SetInt(Uniforms.ColorArg2, GLint(stage[D3DTSS_COLORARG2]));
    p.SetInt(Uniforms.AlphaOp, GLint(stage[D3DTSS_ALPHAOP]));
    p.SetInt(Uniforms.AlphaArg1, GLint(stage[D3DTSS_ALPHAARG1]));
    p.SetInt(Uniforms.AlphaArg2, GLint(stage[D3DTSS_ALPHAARG2]));
    DWORD factor = rs[D3DRS_TEXTUREFACTOR];
    const float colour[4] = {((factor >> 16) & 0xFF) / 255.0f, ((factor >> 8) & 0xFF) / 255.0f,
                             (factor & 0xFF) / 255.0f, (factor >> 24) / 255.0f};
    p.SetFloats(Uniforms.TextureFactor, colour, 4);
    p.SetInt(Uniforms.AlphaTest, rs[D3DRS_ALPHATESTENABLE] != 0);
    p.SetInt(Uniforms.AlphaFunc, GLint(rs[D3DRS_ALPHAFUNC]));
    p.SetInt(Uniforms.AlphaRef, GLint(rs[D3DRS_ALPHAREF] & 0xFF));
    FvfInputs inputs = InputsOfFvf(Fvf);
    p.SetInt(Uniforms.HasDiffuse, inputs.Present[2]);
    p.SetInt(Uniforms.HasTexCoord, inputs.Present[3]);
}

void GlDevice::CurrentInputs(std::vector<InputElement>& inputs) const
{
    inputs.clear();
    if (Declaration) {
        for (const VertexElement& e : Declaration->Elements())
            inputs.push_back({e.Stream, e.Offset, AttributeOf(e), e.Type});
        return;
    }
    FvfInputs fvf = InputsOfFvf(Fvf);
    static constexpr UINT attributes[] = {AttributePosition, AttributeNormal, AttributeColor,
                                          AttributeTexCoord0};
    for (UINT slot = 0; slot < 4; ++slot)
        if (fvf.Present[slot])
            inputs.push_back({0, fvf.Elements[slot].first, attributes[slot], fvf.Elements[slot].second});
}

// Points every attribute at its stream, after checking that vertices firstVertex … endVertex − 1
// (after the base vertex) lie inside each stream's buffer, so no draw reads outside a buffer.
HRESULT GlDevice::SyncInputs(INT baseVertex, UINT firstVertex, UINT endVertex)
{
    thread_local std::vector<InputElement> inputs;
    CurrentInputs(inputs);
    if (inputs.empty())
        return D3DERR_INVALIDCALL;
    std::array<std::optional<AttributeSource>, AttributeCount> wanted{};
    for (const InputElement& input : inputs) {
        const Stream& stream = Streams[input.Stream];
        if (!stream.Buffer || stream.Stride == 0)
            return D3DERR_INVALIDCALL;
        std::int64_t first = std::int64_t(baseVertex) + firstVertex;
        std::int64_t end = std::int64_t(stream.Offset) + input.Offset + BytesOf(input.Type) +
                           (std::int64_t(baseVertex) + endVertex - 1) * stream.Stride;
        if (first < 0 || end > std::int64_t(stream.Buffer->Size()))
            return D3DERR_INVALIDCALL;
        bool colour = input.Type == D3DDECLTYPE_D3DCOLOR;
        wanted[input.Attribute] = AttributeSource{
            stream.Buffer->GlName(), colour ? GL_BGRA : GLint(input.Type) + 1,
            colour ? GLenum(GL_UNSIGNED_BYTE) : GLenum(GL_FLOAT), colour ? GLboolean(GL_TRUE) : GLboolean(GL_FALSE),
            GLsizei(stream.Stride), std::uintptr_t(stream.Offset) + input.Offset};
    }
    auto& gl = *Functions;
    for (UINT location = 0; location < AttributeCount; ++location) {
        auto& applied = Applied.Attributes[location];
        const auto& want = wanted[location];
        if (applied == want && applied.has_value() == want.has_value())
            continue;
        if (!want) {
            gl.glDisableVertexAttribArray(location);
        } else {
            if (!applied)
                gl.glEnableVertexAttribArray(location);
            gl.glBindBuffer(GL_ARRAY_BUFFER, want->Buffer);
            gl.glVertexAttribPointer(location, want->Size, want->Type, want->Normalized,
                                     want->Stride, reinterpret_cast<const void*>(want->Offset));
        }
        applied = want;
    }
    return S_OK;
}

HRESULT GlDevice::PrepareDraw()
{
    if (!InScene)
        return D3DERR_INVALIDCALL;
    if (!Program && !(Fvf & D3DFVF_XYZRHW))
        return D3DERR_INVALIDCALL;  // transformed geometry needs programmable stages
    if (!MakeCurrent())
        return D3DERR_DEVICELOST;
    SyncState();
    GlShaderProgram* program = Program ? Program : FixedFunction;
    if (!Program)
        SyncFixedFunction();
    if (Applied.Program != program->GlName())
        Functions->glUseProgram(Applied.Program = program->GlName());
    program->SendChangedUniforms(*Functions);
    return S_OK;
}

HRESULT GlDevice::DrawPrimitive(PrimitiveType type, UINT startVertex, UINT primitiveCount)
{
    UINT vertices = VertexCount(type, primitiveCount);
    if (vertices == 0)
        return D3DERR_INVALIDCALL;
    HRESULT hr = PrepareDraw();
    if (SUCCEEDED(hr))
        hr = SyncInputs(0, startVertex, startVertex + vertices);
    if (FAILED(hr))
        return hr;
    Functions->glDrawArrays(PrimitiveMode(type), GLint(startVertex), GLsizei(vertices));
    return DrawResult(*Functions);
}

HRESULT GlDevice::DrawIndexedPrimitive(PrimitiveType type, INT baseVertexIndex, UINT minIndex,
                                       UINT numVertices, UINT startIndex, UINT primitiveCount)
{
    UINT count = VertexCount(type, primitiveCount);
    if (count == 0 || numVertices == 0 || !Indices || std::uint64_t(startIndex) + count > Indices->Count())
        return D3DERR_INVALIDCALL;
    auto [low, high] = Indices->Bounds(startIndex, count);
    if (low < minIndex || high >= std::uint64_t(minIndex) + numVertices)
        return D3DERR_INVALIDCALL;
    HRESULT hr = PrepareDraw();
    if (SUCCEEDED(hr))
        hr = SyncInputs(baseVertexIndex, low, UINT(high) + 1);
    if (FAILED(hr))
        return hr;
    auto& gl = *Functions;
    if (Applied.ElementBuffer != Indices->GlName())
        gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Applied.ElementBuffer = Indices->GlName());
    gl.glDrawElementsBaseVertex(PrimitiveMode(type), GLsizei(count), GL_UNSIGNED_SHORT,
                                reinterpret_cast<const void*>(std::uintptr_t(startIndex) * sizeof(WORD)),
                                baseVertexIndex);
    return DrawResult(gl);
}

}  // namespace platform::render
