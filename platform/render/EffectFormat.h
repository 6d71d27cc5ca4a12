// Our effect file format (docs/effect-format.md), read into a plain description. The reader is
// strict: anything it does not know is an error naming the line, never a guess.
#pragma once

#include "platform/render/Direct3D.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::render::effect {

enum class ParameterType { Float, Float2, Float3, Float4, Float4x4, Texture };

struct Parameter {
    std::string Name;
    std::string Semantic;  // empty when none
    ParameterType Type = ParameterType::Float;
};

struct Sampler {
    std::string Name;     // the sampler2D uniform of the stages
    std::string Texture;  // the texture parameter it reads
    std::vector<std::pair<SamplerStateType, DWORD>> States;
};

struct Stage {
    std::string Name;
    bool Vertex = true;
    std::string Source;  // GLSL 330 without "#version"
    int FirstLine = 0;   // the file's line of the source's first line
};

struct Pass {
    std::string Name;
    std::string VertexStage, FragmentStage;  // both empty: the pass only sets states
    std::optional<DWORD> Fvf;
    std::vector<std::pair<RenderStateType, DWORD>> States;
};

struct Technique {
    std::string Name;
    std::vector<Pass> Passes;
};

struct Description {
    std::vector<Parameter> Parameters;
    std::vector<Sampler> Samplers;
    std::vector<Stage> Stages;
    std::vector<Technique> Techniques;
};

struct ParseResult {
    std::optional<Description> Effect;
    int ErrorLine = 0;
    std::string Error;
};

inline constexpr std::size_t MaxEffectFileBytes = 1 << 20;

ParseResult Parse(std::string_view text);

}  // namespace platform::render::effect
