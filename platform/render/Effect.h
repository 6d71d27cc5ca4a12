// Effects: techniques of passes, each pass a set of states and a pair of programmable stages,
// with named parameters the program sets. Read from our own text format (docs/effect-format.md).
#pragma once

#include "platform/render/Direct3D.h"
#include "platform/render/MatrixMath.h"

#include <string>

namespace platform::render {

// Names a technique or parameter of one effect; null is the empty handle of something the
// effect does not have (setting through it does nothing).
struct EffectItem;
using D3DXHANDLE = const EffectItem*;

// Begin flag: the states the passes set are not saved and restored around the technique.
inline constexpr DWORD D3DXFX_DONOTSAVESTATE = 0x1;

class Effect : public Unknown {
public:
    virtual D3DXHANDLE GetTechniqueByName(const char* name) = 0;
    virtual D3DXHANDLE GetParameterByName(D3DXHANDLE parent, const char* name) = 0;
    virtual D3DXHANDLE GetParameterBySemantic(D3DXHANDLE parent, const char* semantic) = 0;

    virtual HRESULT SetTechnique(D3DXHANDLE technique) = 0;
    // Gives the number of passes; saves the states the technique sets unless told not to.
    virtual HRESULT Begin(UINT* passes, DWORD flags) = 0;
    virtual HRESULT BeginPass(UINT pass) = 0;
    // Makes parameter changes made inside a pass reach the next draw.
    virtual HRESULT CommitChanges() = 0;
    virtual HRESULT EndPass() = 0;
    // Restores the saved states.
    virtual HRESULT End() = 0;

    virtual HRESULT SetMatrix(D3DXHANDLE parameter, const Matrix* matrix) = 0;
    virtual HRESULT SetFloat(D3DXHANDLE parameter, float value) = 0;
    // Raw bytes of a float, float2, float3, float4 or float4x4 parameter; at most its size.
    virtual HRESULT SetValue(D3DXHANDLE parameter, const void* data, UINT bytes) = 0;
    virtual HRESULT SetTexture(D3DXHANDLE parameter, Texture* texture) = 0;

    // Around a device reset: the effect holds no video-memory resources of its own, so these
    // only forget texture references that the reset invalidates.
    virtual HRESULT OnLostDevice() = 0;
    virtual HRESULT OnResetDevice() = 0;
};

// Reads, parses and compiles an effect file. A bad file gives D3DXERR_INVALIDDATA with
// "<file>(<line>): <message>" in `errors` (may be null); a missing one HRESULT_FILE_NOT_FOUND.
HRESULT CreateEffectFromFile(Device* device, const char* path, Effect** effect,
                             std::string* errors);
HRESULT CreateEffect(Device* device, std::string_view text, const char* sourceName,
                     Effect** effect, std::string* errors);

}  // namespace platform::render
