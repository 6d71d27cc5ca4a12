#include "GlResources.h"

#include "TextureLoader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

namespace platform::render {

namespace {

struct TextureUpload {
    GLenum Internal, Format, Type;
    bool OpaqueAlpha;
};

TextureUpload UploadOf(Format format)
{
    switch (format) {
    case D3DFMT_A8R8G8B8:
        return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, false};
    case D3DFMT_X8R8G8B8:
        return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, true};
    case D3DFMT_A4R4G4B4:
        return {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, false};
    case D3DFMT_R5G6B5:
        return {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, true};
    case D3DFMT_A1R5G5B5:
        return {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, false};
    default:  // X1R5G5B5
        return {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, true};
    }
}

// A buffer lock's range inside `total` bytes; size 0 means up to the end.
bool LockRange(UINT total, UINT offset, UINT& size)
{
    if (offset > total)
        return false;
    if (size == 0)
        size = total - offset;
    return size <= total - offset;
}

}  // namespace

GlTexture::GlTexture(GlDevice* device, UINT width, UINT height, UINT levels, DWORD usage,
                     Format format, Pool pool)
    : Owner(device), TextureFormat(format), Usage(usage), TexturePool(pool)
{
    Owner->AddRef();
    Owner->Track(TexturePool, +1);
    UINT fullChain = std::bit_width(std::max(width, height));
    UINT count = levels == 0 ? fullChain : std::min(levels, fullChain);
    const UINT texel = TexelSize(format);
    for (UINT i = 0; i < count; ++i) {
        UINT w = std::max(1u, width >> i), h = std::max(1u, height >> i);
        Levels.push_back({w, h, std::vector<std::uint8_t>(std::size_t(w) * h * texel)});
    }
    auto* gl = Owner->Gl();
    TextureUpload upload = UploadOf(format);
    gl->glGenTextures(1, &Name);
    gl->glBindTexture(GL_TEXTURE_2D, Name);
    Owner->TextureBindingChanged();
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(count - 1));
    if (upload.OpaqueAlpha)
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (UINT i = 0; i < count; ++i)
        gl->glTexImage2D(GL_TEXTURE_2D, GLint(i), GLint(upload.Internal), GLsizei(Levels[i].Width),
                         GLsizei(Levels[i].Height), 0, upload.Format, upload.Type,
                         Levels[i].Bytes.data());
    if (gl->glGetError() == GL_OUT_OF_MEMORY) {
        gl->glDeleteTextures(1, &Name);
        Name = 0;
    }
}

GlTexture::~GlTexture()
{
    Owner->Forget(this);
    if (Name && Owner->MakeCurrent())
        Owner->Gl()->glDeleteTextures(1, &Name);
    Owner->Track(TexturePool, -1);
    Owner->Release();
}

DWORD GlTexture::GetLevelCount()
{
    return static_cast<DWORD>(Levels.size());
}

HRESULT GlTexture::GetLevelDesc(UINT level, SurfaceDesc* desc)
{
    if (level >= Levels.size() || !desc)
        return D3DERR_INVALIDCALL;
    *desc = {TextureFormat, D3DRTYPE_SURFACE, Usage, TexturePool, D3DMULTISAMPLE_NONE, 0,
             Levels[level].Width, Levels[level].Height};
    return S_OK;
}

HRESULT GlTexture::LockRect(UINT level, LockedRect* locked, const Rect* rect, DWORD)
{
    if (level >= Levels.size() || !locked || Levels[level].Locked)
        return D3DERR_INVALIDCALL;
    Level& l = Levels[level];
    const UINT texel = TexelSize(TextureFormat);
    std::size_t offset = 0;
    if (rect) {
        if (rect->Left < 0 || rect->Top < 0 || rect->Right > int(l.Width) ||
            rect->Bottom > int(l.Height) || rect->Left >= rect->Right || rect->Top >= rect->Bottom)
            return D3DERR_INVALIDCALL;
        offset = (std::size_t(rect->Top) * l.Width + std::size_t(rect->Left)) * texel;
    }
    l.Locked = true;
    locked->Pitch = int(l.Width * texel);
    locked->Bits = l.Bytes.data() + offset;
    return S_OK;
}

HRESULT GlTexture::UnlockRect(UINT level)
{
    if (level >= Levels.size() || !Levels[level].Locked)
        return D3DERR_INVALIDCALL;
    Levels[level].Locked = false;
    Upload(level);
    return S_OK;
}

void GlTexture::Upload(UINT level)
{
    if (!Owner->MakeCurrent())
        return;
    auto* gl = Owner->Gl();
    TextureUpload upload = UploadOf(TextureFormat);
    gl->glBindTexture(GL_TEXTURE_2D, Name);
    Owner->TextureBindingChanged();
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl->glTexSubImage2D(GL_TEXTURE_2D, GLint(level), 0, 0, GLsizei(Levels[level].Width),
                        GLsizei(Levels[level].Height), upload.Format, upload.Type,
                        Levels[level].Bytes.data());
}

GlVertexBuffer::GlVertexBuffer(GlDevice* device, UINT length, DWORD usage, DWORD fvf, Pool pool)
    : Owner(device), Desc{usage, fvf, pool, length}, Bytes(length)
{
    Owner->AddRef();
    Owner->Track(pool, +1);
    auto* gl = Owner->Gl();
    gl->glGenBuffers(1, &Name);
    gl->glBindBuffer(GL_ARRAY_BUFFER, Name);
    gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(length), nullptr,
                     (usage & D3DUSAGE_DYNAMIC) ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    if (gl->glGetError() == GL_OUT_OF_MEMORY) {
        gl->glDeleteBuffers(1, &Name);
        Name = 0;
    }
}

GlVertexBuffer::~GlVertexBuffer()
{
    Owner->Forget(this);
    if (Name && Owner->MakeCurrent())
        Owner->Gl()->glDeleteBuffers(1, &Name);
    Owner->Track(Desc.Pool, -1);
    Owner->Release();
}

HRESULT GlVertexBuffer::Lock(UINT offset, UINT size, void** data, DWORD flags)
{
    if (!data || Locked || !LockRange(UINT(Bytes.size()), offset, size))
        return D3DERR_INVALIDCALL;
    Locked = true;
    LockOffset = offset;
    LockSize = size;
    LockFlags = flags;
    *data = Bytes.data() + offset;
    return S_OK;
}

HRESULT GlVertexBuffer::Unlock()
{
    if (!Locked)
        return D3DERR_INVALIDCALL;
    Locked = false;
    if (!Owner->MakeCurrent())
        return D3DERR_DEVICELOST;
    auto* gl = Owner->Gl();
    gl->glBindBuffer(GL_ARRAY_BUFFER, Name);
    // A discard lock hands the old storage to the driver so drawing from it never waits.
    if (LockFlags & D3DLOCK_DISCARD)
        gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(Bytes.size()), nullptr,
                         (Desc.Usage & D3DUSAGE_DYNAMIC) ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    gl->glBufferSubData(GL_ARRAY_BUFFER, GLintptr(LockOffset), GLsizeiptr(LockSize),
                        Bytes.data() + LockOffset);
    return S_OK;
}

HRESULT GlVertexBuffer::GetDesc(VertexBufferDesc* desc)
{
    if (!desc)
        return D3DERR_INVALIDCALL;
    *desc = Desc;
    return S_OK;
}

GlStateBlock::GlStateBlock(GlDevice* device) : Owner(device)
{
    Owner->AddRef();
    Owner->TrackStateBlock(this, true);
}

GlStateBlock::~GlStateBlock()
{
    Owner->TrackStateBlock(this, false);
    Owner->Release();
}

void GlStateBlock::RecordTexture(DWORD stage, Texture* texture)
{
    Textures[stage] = texture;
}

void GlStateBlock::Forget(Texture* texture)
{
    for (auto& [stage, held] : Textures)
        if (held == texture)
            held = nullptr;
}

void GlStateBlock::RecordEverything()
{
    for (UINT state = 0; state < RenderStateCount; ++state)
        RenderStates[RenderStateType(state)] = 0;
    for (DWORD stage = 0; stage < TextureStageCount; ++stage) {
        for (UINT type = 1; type < TextureStageStateCount; ++type)
            StageStates[{stage, TextureStageStateType(type)}] = 0;
        RecordTexture(stage, nullptr);
    }
    for (DWORD sampler = 0; sampler < SamplerCount; ++sampler)
        for (UINT type = 1; type < SamplerStateCount; ++type)
            SamplerStates[{sampler, SamplerStateType(type)}] = 0;
    Fvf = 0;
}

HRESULT GlStateBlock::Capture()
{
    for (auto& [state, value] : RenderStates)
        value = Owner->RenderStates[state];
    for (auto& [key, value] : StageStates)
        value = Owner->StageStates[key.first][key.second];
    for (auto& [key, value] : SamplerStates)
        value = Owner->SamplerStates[key.first][key.second];
    for (auto& [stage, texture] : Textures)
        RecordTexture(stage, Owner->Textures[stage]);
    if (Fvf)
        Fvf = Owner->Fvf;
    return S_OK;
}

HRESULT GlStateBlock::Apply()
{
    for (auto& [state, value] : RenderStates)
        Owner->SetRenderState(state, value);
    for (auto& [key, value] : StageStates)
        Owner->SetTextureStageState(key.first, key.second, value);
    for (auto& [key, value] : SamplerStates)
        Owner->SetSamplerState(key.first, key.second, value);
    for (auto& [stage, texture] : Textures)
        Owner->SetTexture(stage, texture);
    if (Fvf)
        Owner->SetFVF(*Fvf);
    return S_OK;
}

GlBackBuffer::GlBackBuffer(GlDevice* device) : Owner(device)
{
    Owner->AddRef();
}

GlBackBuffer::~GlBackBuffer()
{
    Owner->Release();
}

HRESULT GlBackBuffer::GetDesc(SurfaceDesc* desc)
{
    if (!desc)
        return D3DERR_INVALIDCALL;
    const PresentParameters& p = Owner->Parameters();
    *desc = {p.BackBufferFormat, D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT,
             p.MultiSampleType, p.MultiSampleQuality, p.BackBufferWidth, p.BackBufferHeight};
    return S_OK;
}

HRESULT GlBackBuffer::LockRect(LockedRect* locked, const Rect* rect, DWORD flags)
{
    // The back buffer is read as A8R8G8B8 pixels whatever its format; writing is not offered.
    if (!locked || Locked || rect || !(flags & D3DLOCK_READONLY))
        return D3DERR_INVALIDCALL;
    HRESULT hr = Owner->ReadBackBuffer(Pixels);
    if (FAILED(hr))
        return hr;
    Locked = true;
    locked->Pitch = int(Owner->Parameters().BackBufferWidth * 4);
    locked->Bits = Pixels.data();
    return S_OK;
}

HRESULT GlBackBuffer::UnlockRect()
{
    if (!Locked)
        return D3DERR_INVALIDCALL;
    Locked = false;
    return S_OK;
}

GlSystemMemorySurface::GlSystemMemorySurface(GlDevice* device, UINT width, UINT height,
                                             Format format)
    : Owner(device),
      Desc{format, D3DRTYPE_SURFACE, 0, D3DPOOL_SYSTEMMEM, D3DMULTISAMPLE_NONE, 0, width, height}
{
    Owner->AddRef();
    auto* gl = Owner->Gl();
    gl->glGenBuffers(1, &Name);
    gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, Name);
    gl->glBufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(std::size_t(width) * height * 4), nullptr,
                     GL_STREAM_READ);
    gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (gl->glGetError() == GL_OUT_OF_MEMORY) {
        gl->glDeleteBuffers(1, &Name);
        Name = 0;
    }
}

GlSystemMemorySurface::~GlSystemMemorySurface()
{
    if (Owner->MakeCurrent()) {
        if (Locked) {
            Owner->Gl()->glBindBuffer(GL_PIXEL_PACK_BUFFER, Name);
            Owner->Gl()->glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
            Owner->Gl()->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        }
        DropFence();
        if (Name)
            Owner->Gl()->glDeleteBuffers(1, &Name);
    }
    Owner->Release();
}

void GlSystemMemorySurface::DropFence()
{
    if (Fence)
        Owner->Gl()->glDeleteSync(Fence);
    Fence = nullptr;
}

void GlSystemMemorySurface::CopyQueued(GLsync fence)
{
    DropFence();
    Fence = fence;
}

HRESULT GlSystemMemorySurface::GetDesc(SurfaceDesc* desc)
{
    if (!desc)
        return D3DERR_INVALIDCALL;
    *desc = Desc;
    return S_OK;
}

// The buffer holds the rows bottom first, as OpenGL reads them: the lock hands them out top
// first through a negative pitch instead of copying them round.
HRESULT GlSystemMemorySurface::LockRect(LockedRect* locked, const Rect* rect, DWORD flags)
{
    if (!locked || Locked || rect || !(flags & D3DLOCK_READONLY))
        return D3DERR_INVALIDCALL;
    if (!Owner->MakeCurrent())
        return D3DERR_DEVICELOST;
    if (Fence) {
        if (HRESULT hr = Owner->WaitForFence(Fence); FAILED(hr))
            return hr;
        DropFence();
    }
    auto* gl = Owner->Gl();
    const auto pitch = GLsizeiptr(Desc.Width) * 4;
    gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, Name);
    void* bits = gl->glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, pitch * Desc.Height, GL_MAP_READ_BIT);
    gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (!bits)
        return Owner->TestCooperativeLevel() == D3DERR_DEVICELOST ? D3DERR_DEVICELOST
                                                                 : D3DERR_INVALIDCALL;
    Locked = true;
    locked->Pitch = -int(pitch);
    locked->Bits = static_cast<std::uint8_t*>(bits) + pitch * (Desc.Height - 1);
    return S_OK;
}

HRESULT GlSystemMemorySurface::UnlockRect()
{
    if (!Locked)
        return D3DERR_INVALIDCALL;
    Locked = false;
    if (!Owner->MakeCurrent())
        return D3DERR_DEVICELOST;
    auto* gl = Owner->Gl();
    gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, Name);
    const bool whole = gl->glUnmapBuffer(GL_PIXEL_PACK_BUFFER) == GL_TRUE;
    gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // A buffer whose contents were lost while mapped (the card reset) must not pass as read.
    return whole ? S_OK : D3DERR_DEVICELOST;
}

}  // namespace platform::render

namespace platform::render {

// Index data goes up through the copy target, so the element binding of the device's vertex
// array stays as the device last set it.
GlIndexBuffer::GlIndexBuffer(GlDevice* device, UINT length, DWORD usage, Pool pool)
    : Owner(device), Desc{D3DFMT_INDEX16, usage, pool, length}, Indices(length / sizeof(WORD))
{
    Owner->AddRef();
    Owner->Track(pool, +1);
    auto* gl = Owner->Gl();
    gl->glGenBuffers(1, &Name);
    gl->glBindBuffer(GL_COPY_WRITE_BUFFER, Name);
    gl->glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(Indices.size() * sizeof(WORD)), nullptr,
                     (usage & D3DUSAGE_DYNAMIC) ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    if (gl->glGetError() == GL_OUT_OF_MEMORY) {
        gl->glDeleteBuffers(1, &Name);
        Name = 0;
    }
}

GlIndexBuffer::~GlIndexBuffer()
{
    Owner->Forget(this);
    if (Name && Owner->MakeCurrent())
        Owner->Gl()->glDeleteBuffers(1, &Name);
    Owner->Track(Desc.Pool, -1);
    Owner->Release();
}

HRESULT GlIndexBuffer::Lock(UINT offset, UINT size, void** data, DWORD)
{
    const UINT bytes = UINT(Indices.size() * sizeof(WORD));
    if (!data || Locked || offset % sizeof(WORD) || !LockRange(bytes, offset, size))
        return D3DERR_INVALIDCALL;
    Locked = true;
    LockOffset = offset;
    LockSize = size;
    *data = reinterpret_cast<std::uint8_t*>(Indices.data()) + offset;
    return S_OK;
}

HRESULT GlIndexBuffer::Unlock()
{
    if (!Locked)
        return D3DERR_INVALIDCALL;
    Locked = false;
    KnownBounds.clear();
    if (!Owner->MakeCurrent())
        return D3DERR_DEVICELOST;
    auto* gl = Owner->Gl();
    gl->glBindBuffer(GL_COPY_WRITE_BUFFER, Name);
    gl->glBufferSubData(GL_COPY_WRITE_BUFFER, GLintptr(LockOffset), GLsizeiptr(LockSize),
                        reinterpret_cast<const std::uint8_t*>(Indices.data()) + LockOffset);
    return S_OK;
}

HRESULT GlIndexBuffer::GetDesc(IndexBufferDesc* desc)
{
    if (!desc)
        return D3DERR_INVALIDCALL;
    *desc = Desc;
    return S_OK;
}

std::pair<WORD, WORD> GlIndexBuffer::Bounds(UINT start, UINT count)
{
    auto known = KnownBounds.find({start, count});
    if (known != KnownBounds.end())
        return known->second;
    auto range = std::span(Indices).subspan(start, count);
    auto [low, high] = std::ranges::minmax_element(range);
    std::pair<WORD, WORD> bounds{*low, *high};
    KnownBounds[{start, count}] = bounds;
    return bounds;
}

GlVertexDeclaration::GlVertexDeclaration(GlDevice* device, std::vector<VertexElement> elements)
    : Owner(device), List(std::move(elements))
{
    Owner->AddRef();
}

GlVertexDeclaration::~GlVertexDeclaration()
{
    Owner->Forget(this);
    Owner->Release();
}

HRESULT GlVertexDeclaration::GetDeclaration(VertexElement* elements, UINT* count)
{
    if (!count)
        return D3DERR_INVALIDCALL;
    const UINT total = UINT(List.size()) + 1;
    if (elements) {
        if (*count < total)
            return D3DERR_INVALIDCALL;
        std::ranges::copy(List, elements);
        elements[List.size()] = D3DDECL_END;
    }
    *count = total;
    return S_OK;
}

GlShaderProgram::GlShaderProgram(GlDevice* device, GLuint name, bool internal)
    : Owner(device), Name(name), Internal(internal)
{
    if (!Internal)
        Owner->AddRef();
    auto* gl = Owner->Gl();
    GLint count = 0;
    gl->glGetProgramiv(Name, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i) {
        char buffer[256];
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        gl->glGetActiveUniform(Name, GLuint(i), sizeof buffer, &length, &size, &type, buffer);
        std::string uniformName(buffer, std::size_t(length));
        GLint location = gl->glGetUniformLocation(Name, uniformName.c_str());
        if (location < 0)
            continue;
        Locations[uniformName] = location;
        Uniforms[location].Type = type;
    }
}

GlShaderProgram::~GlShaderProgram()
{
    if (Internal) {  // deleted by the device itself, with its context current
        Owner->Gl()->glDeleteProgram(Name);
        return;
    }
    Owner->Forget(this);
    if (Owner->MakeCurrent())
        Owner->Gl()->glDeleteProgram(Name);
    Owner->Release();
}

INT GlShaderProgram::UniformLocation(const char* name)
{
    auto found = name ? Locations.find(name) : Locations.end();
    return found == Locations.end() ? -1 : found->second;
}

GlShaderProgram::Uniform* GlShaderProgram::Find(INT location)
{
    auto found = Uniforms.find(location);
    return found == Uniforms.end() ? nullptr : &found->second;
}

namespace {

UINT FloatsOf(GLenum type)
{
    switch (type) {
    case GL_FLOAT:
        return 1;
    case GL_FLOAT_VEC2:
        return 2;
    case GL_FLOAT_VEC3:
        return 3;
    case GL_FLOAT_VEC4:
        return 4;
    case GL_FLOAT_MAT4:
        return 16;
    default:
        return 0;
    }
}

bool IsSampler(GLenum type)
{
    return type == GL_SAMPLER_2D;
}

}  // namespace

HRESULT GlShaderProgram::SetFloats(INT location, const float* values, UINT count)
{
    Uniform* uniform = Find(location);
    if (!uniform || !values || count != FloatsOf(uniform->Type))
        return D3DERR_INVALIDCALL;
    if (uniform->Count == count && std::equal(values, values + count, uniform->Floats.begin()))
        return S_OK;
    uniform->Count = count;
    std::copy_n(values, count, uniform->Floats.begin());
    if (!std::exchange(uniform->Changed, true))
        ChangedLocations.push_back(location);
    return S_OK;
}

HRESULT GlShaderProgram::SetSampler(INT location, DWORD stage)
{
    Uniform* uniform = Find(location);
    if (!uniform || !IsSampler(uniform->Type) || stage >= TextureStageCount)
        return D3DERR_INVALIDCALL;
    SetInt(location, int(stage));
    return S_OK;
}

void GlShaderProgram::SetInt(INT location, int value)
{
    Uniform* uniform = Find(location);
    if (!uniform || (uniform->Count == 1 && uniform->Int == value))
        return;
    uniform->Count = 1;
    uniform->Int = value;
    if (!std::exchange(uniform->Changed, true))
        ChangedLocations.push_back(location);
}

void GlShaderProgram::SendChangedUniforms(QOpenGLFunctions_3_3_Core& gl)
{
    for (INT location : ChangedLocations) {
        Uniform& u = Uniforms[location];
        u.Changed = false;
        const float* f = u.Floats.data();
        switch (u.Type) {
        case GL_FLOAT:
            gl.glUniform1f(location, f[0]);
            break;
        case GL_FLOAT_VEC2:
            gl.glUniform2f(location, f[0], f[1]);
            break;
        case GL_FLOAT_VEC3:
            gl.glUniform3f(location, f[0], f[1], f[2]);
            break;
        case GL_FLOAT_VEC4:
            gl.glUniform4f(location, f[0], f[1], f[2], f[3]);
            break;
        case GL_FLOAT_MAT4:
            gl.glUniformMatrix4fv(location, 1, GL_FALSE, f);
            break;
        default:
            gl.glUniform1i(location, u.Int);
        }
    }
    ChangedLocations.clear();
}

}  // namespace platform::render
