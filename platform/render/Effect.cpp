/*
 * Implements Effect on top of a device and a parsed effect::Description. CreateEffect parses the
 * text, then Build turns each declared parameter and technique into a slot whose address is the
 * handle callers get, and compiles one shader program per distinct pair of stages. Drawing goes
 * SetTechnique, Begin, then BeginPass, CommitChanges and EndPass for each pass, then End.
 * BeginPass applies the pass's states and program, and CommitChanges binds sampler textures and
 * uploads only the parameters whose Version changed since that program last received them. Begin
 * and End save and restore the device states the technique touches.
 */
#include "Effect.h"

#include "EffectFormat.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>

namespace platform::render {

// Common base of the slots handed out as D3DXHANDLE; ItemKind tells a technique slot from a
// parameter slot.
struct EffectItem {
    enum class Kind { Technique, Parameter } ItemKind;
};

namespace {

using effect::ParameterType;

// Number of floats a parameter holds, 0 for textures and any other type; a 0 makes SetValue refuse
// the parameter and CommitChanges skip it.
UINT FloatCount(ParameterType type)
{
    switch (type) {
    case ParameterType::Float:
        return 1;
    case ParameterType::Float2:
        return 2;
    case ParameterType::Float3:
        return 3;
    case ParameterType::Float4:
        return 4;
    case ParameterType::Float4x4:
        return 16;
    default:
        return 0;
    }
}

struct ParameterSlot : EffectItem {
    effect::Parameter Declared;
    // Sized for the largest type, float4x4; smaller types use only the leading floats.
    std::array<float, 16> Floats{};
    Texture* Bound = nullptr;  // a reference is held while bound
    // Raised on each real change of Floats. It starts at 1 while each program's SentVersions start
    // at 0, so the first CommitChanges with a program uploads every parameter that program uses.
    std::uint64_t Version = 1;
};

// A program with, for each parameter, its uniform location and the version last sent.
struct ProgramSlot {
    ShaderProgram* Program = nullptr;
    // Both are indexed like Parameters; a negative location means the program has no uniform of
    // that name.
    std::vector<INT> Locations;
    std::vector<std::uint64_t> SentVersions;
};

struct PassSlot {
    const effect::Pass* Declared = nullptr;
    // Null for a pass that only sets states; BeginPass then leaves whatever program is already
    // bound.
    ProgramSlot* Program = nullptr;
};

struct TechniqueSlot : EffectItem {
    // Points into Description.Techniques, a member, so it lives as long as the effect.
    const effect::Technique* Declared = nullptr;
    std::vector<PassSlot> Passes;
};

// The states a technique changes, as they were before Begin.
struct SavedStates {
    std::vector<std::pair<RenderStateType, DWORD>> RenderStates;
    std::vector<std::tuple<DWORD, SamplerStateType, DWORD>> SamplerStates;
    std::vector<std::pair<DWORD, Texture*>> Textures;
    DWORD Fvf = 0;
};

class ShaderEffect final : public Effect {
public:
    ShaderEffect(Device* device, effect::Description description)
        : Dev(device), Description(std::move(description))
    {
        // Held for the effect's whole life and released last in the destructor.
        Dev->AddRef();
    }

    ~ShaderEffect() override
    {
        // Drops the texture references still bound to parameters before the programs and the
        // device are released.
        OnLostDevice();
        for (auto& program : Programs)
            SafeRelease(program->Program);
        Dev->Release();
    }

    HRESULT Build(const std::string& sourceName, std::string* errors)
    {
        // Reserving exactly enough means Parameters and Techniques never reallocate, which handles
        // depend on: they are element addresses, and FindParameter turns one into an index.
        // Parameters are filled before techniques because ProgramFor looks up a location for each
        // parameter.
        Parameters.reserve(Description.Parameters.size());
        for (const auto& declared : Description.Parameters) {
            auto& slot = Parameters.emplace_back();
            slot.ItemKind = EffectItem::Kind::Parameter;
            slot.Declared = declared;
        }
        Techniques.reserve(Description.Techniques.size());
        for (const auto& declared : Description.Techniques) {
            auto& technique = Techniques.emplace_back();
            technique.ItemKind = EffectItem::Kind::Technique;
            technique.Declared = &declared;
            for (const auto& pass : declared.Passes) {
                ProgramSlot* program = nullptr;
                // The parser lets a pass name both stages or neither, so a pass without a vertex
                // stage also has no fragment stage and gets no program.
                if (!pass.VertexStage.empty()) {
                    HRESULT hr = ProgramFor(pass, sourceName, errors, &program);
                    // The first failing pass stops the build; the caller releases the effect, and
                    // programs already made are released with it.
                    if (FAILED(hr))
                        return hr;
                }
                technique.Passes.push_back({&pass, program});
            }
        }
        return S_OK;
    }

    D3DXHANDLE GetTechniqueByName(const char* name) override
    {
        // A null name matches nothing instead of being compared.
        for (const auto& technique : Techniques)
            if (name && technique.Declared->Name == name)
                return &technique;
        return nullptr;
    }

    D3DXHANDLE GetParameterByName(D3DXHANDLE parent, const char* name) override
    {
        if (parent || !name)
            return nullptr;  // parameters have no members
        for (const auto& parameter : Parameters)
            if (parameter.Declared.Name == name)
                return &parameter;
        return nullptr;
    }

    D3DXHANDLE GetParameterBySemantic(D3DXHANDLE parent, const char* semantic) override
    {
        if (parent || !semantic)
            return nullptr;
        // Case-insensitive, and the first match wins; parameters declared without a semantic are
        // never matched.
        for (const auto& parameter : Parameters)
            if (!parameter.Declared.Semantic.empty() && EqualNoCase(parameter.Declared.Semantic, semantic))
                return &parameter;
        return nullptr;
    }

    HRESULT SetTechnique(D3DXHANDLE handle) override
    {
        TechniqueSlot* technique = FindTechnique(handle);
        // The technique cannot change between Begin and End, since End restores the states saved
        // for the current one.
        if (!technique || InBegin)
            return D3DERR_INVALIDCALL;
        Current = technique;
        return S_OK;
    }

    HRESULT Begin(UINT* passes, DWORD flags) override
    {
        if (!Current || InBegin)
            return D3DERR_INVALIDCALL;
        InBegin = true;
        // Without D3DXFX_DONOTSAVESTATE, the previous values of every state the technique may set
        // are read here, before any pass changes them.
        Saving = !(flags & D3DXFX_DONOTSAVESTATE);
        if (Saving)
            SaveStates();
        if (passes)
            *passes = UINT(Current->Passes.size());
        return S_OK;
    }

    HRESULT BeginPass(UINT pass) override
    {
        if (!InBegin || ActivePass || pass >= Current->Passes.size())
            return D3DERR_INVALIDCALL;
        ActivePass = &Current->Passes[pass];
        const effect::Pass& declared = *ActivePass->Declared;
        // Every sampler's states are applied on each pass, not only those the pass's program uses,
        // because samplers belong to the whole effect.
        for (const auto& [state, value] : declared.States)
            Dev->SetRenderState(state, value);
        if (declared.Fvf)
            Dev->SetFVF(*declared.Fvf);
        for (DWORD stage = 0; stage < Description.Samplers.size(); ++stage)
            for (const auto& [state, value] : Description.Samplers[stage].States)
                Dev->SetSamplerState(stage, state, value);
        if (ActivePass->Program)
            Dev->SetShaderProgram(ActivePass->Program->Program);
        // Binds textures and uploads parameters so the first draw of the pass sees the current
        // values.
        return CommitChanges();
    }

    HRESULT CommitChanges() override
    {
        if (!ActivePass)
            return D3DERR_INVALIDCALL;
        // Textures are rebound on every call, so a SetTexture made inside a pass takes effect
        // here.
        for (DWORD stage = 0; stage < Description.Samplers.size(); ++stage)
            Dev->SetTexture(stage, TextureOfSampler(stage));
        ProgramSlot* program = ActivePass->Program;
        if (!program)
            return S_OK;
        for (std::size_t i = 0; i < Parameters.size(); ++i) {
            const ParameterSlot& parameter = Parameters[i];
            UINT count = FloatCount(parameter.Declared.Type);
            // Example: SetFloat changes a value, raising Version from 1 to 2; a program that last
            // got version 1 uploads it and records 2, and another program sharing the parameter
            // uploads it at its own next commit. Unchanged parameters cost nothing.
            if (program->Locations[i] < 0 || count == 0 || program->SentVersions[i] == parameter.Version)
                continue;
            program->Program->SetFloats(program->Locations[i], parameter.Floats.data(), count);
            program->SentVersions[i] = parameter.Version;
        }
        return S_OK;
    }

    HRESULT EndPass() override
    {
        if (!ActivePass)
            return D3DERR_INVALIDCALL;
        ActivePass = nullptr;
        return S_OK;
    }

    HRESULT End() override
    {
        if (!InBegin || ActivePass)
            return D3DERR_INVALIDCALL;
        InBegin = false;
        if (Saving)
            RestoreStates();
        return S_OK;
    }

    HRESULT SetMatrix(D3DXHANDLE handle, const Matrix* matrix) override
    {
        return matrix ? SetValue(handle, matrix, sizeof(Matrix)) : D3DERR_INVALIDCALL;
    }

    HRESULT SetFloat(D3DXHANDLE handle, float value) override
    {
        return SetValue(handle, &value, sizeof value);
    }

    HRESULT SetValue(D3DXHANDLE handle, const void* data, UINT bytes) override
    {
        // Any handle that does not point into Parameters, a technique's included, comes back null
        // and is treated as empty.
        ParameterSlot* parameter = FindParameter(handle);
        if (!parameter)
            return S_OK;  // an empty handle: nothing to set
        UINT count = FloatCount(parameter->Declared.Type);
        // bytes must be a positive multiple of sizeof(float) no larger than the parameter: for a
        // float4, 8 bytes set the first two floats and keep the rest, while 6 or 20 bytes are
        // refused.
        if (!data || count == 0 || bytes == 0 || bytes > count * sizeof(float) || bytes % sizeof(float))
            return D3DERR_INVALIDCALL;
        // Writing the same bytes again leaves Version alone, so no upload follows.
        if (std::memcmp(parameter->Floats.data(), data, bytes) != 0) {
            std::memcpy(parameter->Floats.data(), data, bytes);
            ++parameter->Version;
        }
        return S_OK;
    }

    HRESULT SetTexture(D3DXHANDLE handle, Texture* texture) override
    {
        ParameterSlot* parameter = FindParameter(handle);
        if (!parameter)
            return S_OK;
        if (parameter->Declared.Type != ParameterType::Texture)
            return D3DERR_INVALIDCALL;
        // The new texture gains its reference before the old one loses its own, so binding the
        // texture already bound cannot release it entirely.
        if (texture)
            texture->AddRef();
        SafeRelease(parameter->Bound);
        parameter->Bound = texture;
        return S_OK;
    }

    HRESULT OnLostDevice() override
    {
        // After this, textures must be set again; until then every sampler reads null.
        for (auto& parameter : Parameters)
            SafeRelease(parameter.Bound);
        return S_OK;
    }

    HRESULT OnResetDevice() override { return S_OK; }

private:
    static bool EqualNoCase(std::string_view a, std::string_view b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   // Casting to unsigned char keeps tolower defined for bytes above 127.
                   return std::tolower(static_cast<unsigned char>(x)) ==
                          std::tolower(static_cast<unsigned char>(y));
               });
    }

    TechniqueSlot* FindTechnique(D3DXHANDLE handle)
    {
        for (auto& technique : Techniques)
            if (handle == &technique)
                return &technique;
        return nullptr;
    }

    ParameterSlot* FindParameter(D3DXHANDLE handle)
    {
        // The bounds check keeps the subtraction inside the array; it relies on Parameters never
        // reallocating after Build.
        if (!handle || Parameters.empty() || handle < &Parameters.front() || handle > &Parameters.back())
            return nullptr;
        return &Parameters[std::size_t(static_cast<const ParameterSlot*>(handle) - Parameters.data())];
    }

    Texture* TextureOfSampler(DWORD stage)
    {
        // The parser checked that each sampler names a declared texture parameter; the result is
        // null until a texture is set on it.
        const std::string& name = Description.Samplers[stage].Texture;
        for (auto& parameter : Parameters)
            if (parameter.Declared.Name == name)
                return parameter.Bound;
        return nullptr;
    }

    const effect::Stage& StageNamed(const std::string& name) const
    {
        // Dereferenced without a check: the parser accepts only stage names declared above, and
        // Build asks only for passes that name both stages.
        return *std::ranges::find(Description.Stages, name, &effect::Stage::Name);
    }

    HRESULT ProgramFor(const effect::Pass& pass, const std::string& sourceName,
                       std::string* errors, ProgramSlot** out)
    {
        auto key = std::make_pair(pass.VertexStage, pass.FragmentStage);
        // Passes that pair the same two stages share one program and its SentVersions.
        if (auto known = ProgramsByStages.find(key); known != ProgramsByStages.end()) {
            *out = known->second;
            return S_OK;
        }
        const effect::Stage& vertex = StageNamed(pass.VertexStage);
        const effect::Stage& fragment = StageNamed(pass.FragmentStage);
        ShaderProgram* program = nullptr;
        std::string log;
        // On failure the log is prefixed with the source name and the vertex stage's first line so
        // the error can be located.
        HRESULT hr = Dev->CreateShaderProgram(vertex.Source.c_str(), fragment.Source.c_str(),
                                              &program, &log);
        if (FAILED(hr)) {
            if (errors)
                *errors = sourceName + "(" + std::to_string(vertex.FirstLine) + "): stages \"" +
                          vertex.Name + "\" and \"" + fragment.Name +
                          "\" do not compile (lines of the log count from each stage's first "
                          "line):\n" + log;
            return hr;
        }
        auto slot = std::make_unique<ProgramSlot>();
        slot->Program = program;
        for (const auto& parameter : Parameters) {
            // One location per parameter in Parameters order, so index i here matches
            // Parameters[i] in CommitChanges.
            slot->Locations.push_back(program->UniformLocation(parameter.Declared.Name.c_str()));
            slot->SentVersions.push_back(0);
        }
        for (DWORD stage = 0; stage < Description.Samplers.size(); ++stage) {
            INT location = program->UniformLocation(Description.Samplers[stage].Name.c_str());
            // Sampler i is tied to texture unit i, the unit CommitChanges fills from
            // TextureOfSampler(i).
            if (location >= 0)
                program->SetSampler(location, stage);
        }
        *out = slot.get();
        ProgramsByStages[key] = slot.get();
        Programs.push_back(std::move(slot));
        return S_OK;
    }

    void SaveStates()
    {
        Saved = {};
        // One entry per state each pass sets, so a state set by two passes is saved twice, both
        // copies holding its value from before Begin.
        for (const auto& pass : Current->Passes) {
            for (const auto& [state, value] : pass.Declared->States) {
                DWORD old = 0;
                Dev->GetRenderState(state, &old);
                Saved.RenderStates.emplace_back(state, old);
            }
        }
        for (DWORD stage = 0; stage < Description.Samplers.size(); ++stage) {
            for (const auto& [state, value] : Description.Samplers[stage].States) {
                DWORD old = 0;
                Dev->GetSamplerState(stage, state, &old);
                Saved.SamplerStates.emplace_back(stage, state, old);
            }
            Texture* old = nullptr;
            // The texture comes back with a reference, which RestoreStates drops.
            Dev->GetTexture(stage, &old);
            Saved.Textures.emplace_back(stage, old);
        }
        Dev->GetFVF(&Saved.Fvf);
    }

    // Restored in reverse, so a state two passes set ends at its value before the first.
    void RestoreStates()
    {
        for (auto it = Saved.RenderStates.rbegin(); it != Saved.RenderStates.rend(); ++it)
            Dev->SetRenderState(it->first, it->second);
        for (const auto& [stage, state, value] : Saved.SamplerStates)
            Dev->SetSamplerState(stage, state, value);
        for (auto& [stage, texture] : Saved.Textures) {
            Dev->SetTexture(stage, texture);
            SafeRelease(texture);
        }
        // The program is unbound, not restored to whatever was bound before Begin.
        Dev->SetShaderProgram(nullptr);
        // A saved FVF of 0 is not written back.
        if (Saved.Fvf)
            Dev->SetFVF(Saved.Fvf);
        // Clears the entries, including texture pointers already released.
        Saved = {};
    }

    Device* Dev;
    effect::Description Description;
    std::vector<ParameterSlot> Parameters;
    std::vector<TechniqueSlot> Techniques;
    std::vector<std::unique_ptr<ProgramSlot>> Programs;
    std::map<std::pair<std::string, std::string>, ProgramSlot*> ProgramsByStages;
    TechniqueSlot* Current = nullptr;
    // Non-null only between BeginPass and EndPass.
    PassSlot* ActivePass = nullptr;
    // True between Begin and End; SetTechnique and a second Begin are refused while it holds.
    bool InBegin = false;
    bool Saving = false;
    SavedStates Saved;
};

}  // namespace

HRESULT CreateEffect(Device* device, std::string_view text, const char* sourceName,
                     Effect** effect, std::string* errors)
{
    if (!device || !effect)
        return D3DERR_INVALIDCALL;
    *effect = nullptr;
    // The name used in error messages when the caller gives none.
    const std::string name = sourceName ? sourceName : "effect";
    effect::ParseResult parsed = effect::Parse(text);
    if (!parsed.Effect) {
        if (errors)
            *errors = name + "(" + std::to_string(parsed.ErrorLine) + "): " + parsed.Error;
        return D3DXERR_INVALIDDATA;
    }
    auto* created = new ShaderEffect(device, std::move(*parsed.Effect));
    HRESULT hr = created->Build(name, errors);
    if (FAILED(hr)) {
        // A failed build is released here so the caller never receives it; errors already holds
        // the compile message.
        created->Release();
        return hr;
    }
    *effect = created;
    return S_OK;
}

HRESULT CreateEffectFromFile(Device* device, const char* path, Effect** effect,
                             std::string* errors)
{
    if (!device || !path || !effect)
        return D3DERR_INVALIDCALL;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return HRESULT_FILE_NOT_FOUND;
    std::string text;
    // Reads at most one byte more than the parser accepts, so an oversized file is refused by the
    // parser with its own message without reading the whole file.
    text.resize(effect::MaxEffectFileBytes + 1);
    file.read(text.data(), std::streamsize(text.size()));
    text.resize(std::size_t(file.gcount()));
    return CreateEffect(device, text, path, effect, errors);
}

}  // namespace platform::render
