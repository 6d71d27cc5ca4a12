/*
 * Turns effect text into an effect::Description, one line at a time. The text starts with "effect
 * 1"; parameters, samplers and vertex or fragment stages follow, and once the first technique
 * appears only techniques, passes and "State = Value" lines may come. Each statement checks its
 * words against the fixed tables and limits here and appends to Out. The first Fail records a
 * message with its line and stops the loop in Run. A pass or technique is checked for completeness
 * when the next one starts and again at the end of the text.
 */
#include "EffectFormat.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace platform::render::effect {

namespace {

// A name in double quotes for a parse error. Built by appending: GCC 12 warns falsely
// (-Wrestrict) about a literal added in front of a temporary string.
std::string Quoted(std::string_view name)
{
    std::string text = "\"";
    text.append(name).append("\"");
    return text;
}

// MaxSamplers follows TextureStageCount because sampler i is bound to texture stage i.
constexpr std::size_t MaxParameters = 64, MaxSamplers = TextureStageCount, MaxStages = 32,
                      MaxTechniques = 16, MaxPasses = 16, MaxStatesPerPass = 64,
                      MaxNameLength = 63;

using Table = std::initializer_list<std::pair<std::string_view, DWORD>>;

// Each table maps a word, matched exactly and case-sensitively, to the device value it stands for.
const Table Booleans = {{"False", 0}, {"True", 1}};
const Table Comparisons = {{"Never", D3DCMP_NEVER},     {"Less", D3DCMP_LESS},
                           {"Equal", D3DCMP_EQUAL},     {"LessEqual", D3DCMP_LESSEQUAL},
                           {"Greater", D3DCMP_GREATER}, {"NotEqual", D3DCMP_NOTEQUAL},
                           {"GreaterEqual", D3DCMP_GREATEREQUAL}, {"Always", D3DCMP_ALWAYS}};
const Table BlendFactors = {{"Zero", D3DBLEND_ZERO},         {"One", D3DBLEND_ONE},
                            {"SrcColor", D3DBLEND_SRCCOLOR}, {"InvSrcColor", D3DBLEND_INVSRCCOLOR},
                            {"SrcAlpha", D3DBLEND_SRCALPHA}, {"InvSrcAlpha", D3DBLEND_INVSRCALPHA},
                            {"DestAlpha", D3DBLEND_DESTALPHA},
                            {"InvDestAlpha", D3DBLEND_INVDESTALPHA},
                            {"DestColor", D3DBLEND_DESTCOLOR},
                            {"InvDestColor", D3DBLEND_INVDESTCOLOR}};
const Table CullModes = {{"None", D3DCULL_NONE}, {"CW", D3DCULL_CW}, {"CCW", D3DCULL_CCW}};
const Table FillModes = {{"Point", D3DFILL_POINT}, {"Wireframe", D3DFILL_WIREFRAME},
                         {"Solid", D3DFILL_SOLID}};
const Table Filters = {{"None", D3DTEXF_NONE}, {"Point", D3DTEXF_POINT}, {"Linear", D3DTEXF_LINEAR}};
const Table Addresses = {{"Wrap", D3DTADDRESS_WRAP}, {"Mirror", D3DTADDRESS_MIRROR},
                         {"Clamp", D3DTADDRESS_CLAMP}};
const Table FvfParts = {{"XYZ", D3DFVF_XYZ}, {"XYZRHW", D3DFVF_XYZRHW}, {"NORMAL", D3DFVF_NORMAL},
                        {"DIFFUSE", D3DFVF_DIFFUSE}, {"TEX1", D3DFVF_TEX1}};

// A render state of a pass: its name, the state and the values it takes (no table: a number
// up to the limit).
struct StateRule {
    std::string_view Name;
    RenderStateType State;
    const Table* Values;
    DWORD Limit;
};
// A null Values means the value is a decimal number from 0 up to Limit, so AlphaRef takes 0 to 255
// and ColorWriteEnable 0 to 15.
const StateRule RenderStateRules[] = {
    {"ZEnable", D3DRS_ZENABLE, &Booleans, 0},
    {"ZWriteEnable", D3DRS_ZWRITEENABLE, &Booleans, 0},
    {"ZFunc", D3DRS_ZFUNC, &Comparisons, 0},
    {"AlphaBlendEnable", D3DRS_ALPHABLENDENABLE, &Booleans, 0},
    {"SrcBlend", D3DRS_SRCBLEND, &BlendFactors, 0},
    {"DestBlend", D3DRS_DESTBLEND, &BlendFactors, 0},
    {"AlphaTestEnable", D3DRS_ALPHATESTENABLE, &Booleans, 0},
    {"AlphaFunc", D3DRS_ALPHAFUNC, &Comparisons, 0},
    {"AlphaRef", D3DRS_ALPHAREF, nullptr, 255},
    {"CullMode", D3DRS_CULLMODE, &CullModes, 0},
    {"FillMode", D3DRS_FILLMODE, &FillModes, 0},
    {"StencilEnable", D3DRS_STENCILENABLE, &Booleans, 0},
    {"ColorWriteEnable", D3DRS_COLORWRITEENABLE, nullptr, 15},
};

struct SamplerRule {
    std::string_view Name;
    SamplerStateType State;
    const Table* Values;
};
const SamplerRule SamplerStateRules[] = {
    {"MinFilter", D3DSAMP_MINFILTER, &Filters}, {"MagFilter", D3DSAMP_MAGFILTER, &Filters},
    {"MipFilter", D3DSAMP_MIPFILTER, &Filters}, {"AddressU", D3DSAMP_ADDRESSU, &Addresses},
    {"AddressV", D3DSAMP_ADDRESSV, &Addresses},
};

// Keywords that begin a parameter declaration; the float kinds hold values, while "texture" is
// bound through SetTexture.
const std::pair<std::string_view, ParameterType> ParameterTypes[] = {
    {"float", ParameterType::Float},   {"float2", ParameterType::Float2},
    {"float3", ParameterType::Float3}, {"float4", ParameterType::Float4},
    {"float4x4", ParameterType::Float4x4}, {"texture", ParameterType::Texture},
};

std::string_view Trim(std::string_view s)
{
    // Carriage returns count as blank, so CRLF lines trim to the same content as LF lines.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> Words(std::string_view s)
{
    std::vector<std::string_view> words;
    // Trimming on each turn skips runs of blanks, so "a   b" gives two words and a line of blanks
    // gives none.
    while (!(s = Trim(s)).empty()) {
        std::size_t end = s.find_first_of(" \t");
        words.push_back(s.substr(0, end));
        s = end == std::string_view::npos ? std::string_view{} : s.substr(end);
    }
    return words;
}

bool IsName(std::string_view s)
{
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Names are 1 to 63 letters, digits and underscores, not starting with a digit; the "gl_"
    // prefix is reserved in GLSL, and these names become uniform and stage names. Example: "_x1"
    // passes, "1x" and "gl_Color" fail.
    return !s.empty() && s.size() <= MaxNameLength && letter(s.front()) &&
           std::ranges::all_of(s, [&](char c) { return letter(c) || digit(c); }) &&
           !s.starts_with("gl_");
}

std::optional<DWORD> Lookup(const Table& table, std::string_view word)
{
    for (const auto& [name, value] : table)
        if (name == word)
            return value;
    return std::nullopt;
}

std::optional<DWORD> Number(std::string_view word, DWORD limit)
{
    DWORD value = 0;
    // from_chars reads decimal digits only and the whole word must be consumed: "15" gives 15,
    // while "0x0F", "-1", "1.5", an empty word and any number above the limit are refused.
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size() || value > limit)
        return std::nullopt;
    return value;
}

class Parser {
public:
    explicit Parser(std::string_view text) : Text(text) {}

    ParseResult Run()
    {
        ParseResult result;
        if (Text.size() > MaxEffectFileBytes)
            Fail(0, "the file is larger than 1 MiB");
        else if (Text.find('\0') != std::string_view::npos)
            Fail(0, "the file holds a NUL character");
        while (Error.empty() && NextLine())
            Statement();
        if (Error.empty() && !SawHeader)
            Fail(LineNumber, "the file does not begin with \"effect 1\"");
        if (Error.empty() && Out.Techniques.empty())
            Fail(LineNumber, "the effect has no technique");
        // Closes the last pass and technique, which no later statement did.
        if (Error.empty()) {
            EndPass();
            EndTechnique();
        }
        if (!Error.empty()) {
            result.ErrorLine = ErrorLine;
            result.Error = Error;
            return result;
        }
        result.Effect = std::move(Out);
        return result;
    }

private:
    bool NextLine()
    {
        if (Position >= Text.size())
            return false;
        // A final newline leaves Position at Text.size(), so no empty line is read after it; a
        // last line without a newline is still read.
        std::size_t end = Text.find('\n', Position);
        if (end == std::string_view::npos)
            end = Text.size();
        Line = Text.substr(Position, end - Position);
        Position = end + 1;
        ++LineNumber;
        return true;
    }

    void Fail(int line, std::string message)
    {
        // Only the first failure is kept, so checks made after it cannot replace the message that
        // caused it.
        if (Error.empty()) {
            ErrorLine = line;
            Error = std::move(message);
        }
    }
    void Fail(std::string message) { Fail(LineNumber, std::move(message)); }

    void Statement()
    {
        std::string_view line = Trim(Line);
        // '#' comments are recognized only here; stage bodies are read by StageStatement directly,
        // so GLSL preprocessor lines inside them are kept.
        if (line.empty() || line.front() == '#')
            return;
        auto words = Words(line);
        std::string_view keyword = words.front();
        // Anything before the header other than blank and comment lines is an error.
        if (!SawHeader) {
            if (words.size() != 2 || keyword != "effect" || words[1] != "1")
                return Fail("the file must begin with \"effect 1\"");
            SawHeader = true;
            return;
        }
        if (keyword == "effect")
            return Fail("\"effect\" may appear only once, at the beginning");
        for (const auto& [name, type] : ParameterTypes)
            if (keyword == name)
                return ParameterStatement(words, type);
        if (keyword == "sampler")
            return SamplerStatement(words);
        if (keyword == "vertex" || keyword == "fragment")
            return StageStatement(words, keyword == "vertex");
        if (keyword == "technique")
            return TechniqueStatement(words);
        if (keyword == "pass")
            return PassStatement(words);
        // A line that matches no keyword but contains '=' is a pass state, such as "ZEnable =
        // True".
        if (line.find('=') != std::string_view::npos)
            return PassState(line);
        Fail("unknown statement \"" + std::string(keyword) + "\"");
    }

    bool NewUniformName(std::string_view name)
    {
        if (!IsName(name)) {
            Fail(Quoted(name) + " is not a valid name");
            return false;
        }
        // Parameters and samplers share one set of names because both are looked up as uniforms by
        // name in the same program.
        bool taken = std::ranges::any_of(Out.Parameters, [&](auto& p) { return p.Name == name; }) ||
                     std::ranges::any_of(Out.Samplers, [&](auto& s) { return s.Name == name; });
        if (taken)
            Fail(Quoted(name) + " is declared twice");
        return !taken;
    }

    void ParameterStatement(const std::vector<std::string_view>& words, ParameterType type)
    {
        if (InTechnique())
            return Fail("parameters are declared before the techniques");
        // Words split on blanks, so the colon needs blanks around it: "float4x4 World : WORLD" has
        // four words, while "World:WORLD" is one word that fails as a name.
        if (words.size() != 2 && !(words.size() == 4 && words[2] == ":"))
            return Fail("a parameter is \"<type> <name>\" or \"<type> <name> : <SEMANTIC>\"");
        if (Out.Parameters.size() >= MaxParameters)
            return Fail("too many parameters");
        if (!NewUniformName(words[1]))
            return;
        std::string semantic;
        if (words.size() == 4) {
            if (!IsName(words[3]))
                return Fail(Quoted(words[3]) + " is not a valid semantic");
            semantic = words[3];
        }
        Out.Parameters.push_back({std::string(words[1]), semantic, type});
    }

    void SamplerStatement(const std::vector<std::string_view>& words)
    {
        if (InTechnique())
            return Fail("samplers are declared before the techniques");
        if (words.size() < 3)
            return Fail("a sampler is \"sampler <name> <texture> [<State>=<Value>]...\"");
        if (Out.Samplers.size() >= MaxSamplers)
            return Fail("too many samplers");
        if (!NewUniformName(words[1]))
            return;
        // Only a texture parameter declared on an earlier line can be named.
        auto texture = std::ranges::find(Out.Parameters, words[2], &Parameter::Name);
        if (texture == Out.Parameters.end() || texture->Type != ParameterType::Texture)
            return Fail(Quoted(words[2]) + " is not a texture parameter declared above");
        Sampler sampler{std::string(words[1]), std::string(words[2]), {}};
        for (std::size_t i = 3; i < words.size(); ++i) {
            std::size_t equals = words[i].find('=');
            std::string_view key = words[i].substr(0, equals);
            // Each state is one word, "Key=Value" with no blanks; a word without '=' gives an
            // empty value, which no table holds.
            std::string_view value =
                equals == std::string_view::npos ? std::string_view{} : words[i].substr(equals + 1);
            auto rule = std::ranges::find(SamplerStateRules, key, &SamplerRule::Name);
            if (rule == std::end(SamplerStateRules))
                return Fail("unknown sampler state \"" + std::string(key) + "\"");
            auto parsed = Lookup(*rule->Values, value);
            if (!parsed)
                return Fail(Quoted(value) + " is not a value of " + std::string(key));
            sampler.States.emplace_back(rule->State, *parsed);
        }
        Out.Samplers.push_back(std::move(sampler));
    }

    void StageStatement(const std::vector<std::string_view>& words, bool vertex)
    {
        if (InTechnique())
            return Fail("stages are declared before the techniques");
        if (words.size() != 2 || !IsName(words[1]))
            return Fail("a stage begins with \"vertex <name>\" or \"fragment <name>\"");
        if (std::ranges::find(Out.Stages, words[1], &Stage::Name) != Out.Stages.end())
            return Fail("stage \"" + std::string(words[1]) + "\" is declared twice");
        if (Out.Stages.size() >= MaxStages)
            return Fail("too many stages");
        // start is the "vertex" or "fragment" line, used for errors about the whole stage;
        // FirstLine is the line after it, the first line of source.
        const int start = LineNumber;
        Stage stage{std::string(words[1]), vertex, {}, start + 1};
        while (NextLine()) {
            // The body ends at the first line that is "end" after trimming; every other line,
            // blank or not, is kept with a newline.
            if (Trim(Line) == "end") {
                if (Trim(stage.Source).empty())
                    return Fail(start, "stage \"" + stage.Name + "\" is empty");
                Out.Stages.push_back(std::move(stage));
                return;
            }
            if (Trim(Line).starts_with("#version"))
                return Fail("a stage has no \"#version\": GLSL 330 core is implied");
            stage.Source.append(Line).push_back('\n');
        }
        // Reached when the text runs out before "end".
        Fail(start, "stage \"" + stage.Name + "\" has no \"end\"");
    }

    // Declarations close as soon as any technique exists.
    bool InTechnique() const { return !Out.Techniques.empty(); }

    void EndTechnique()
    {
        // Reported at the technique's own line, kept in TechniqueLine.
        if (InTechnique() && Out.Techniques.back().Passes.empty())
            Fail(TechniqueLine, "technique \"" + Out.Techniques.back().Name + "\" has no pass");
    }

    void TechniqueStatement(const std::vector<std::string_view>& words)
    {
        if (words.size() != 2 || !IsName(words[1]))
            return Fail("a technique is \"technique <name>\"");
        // The previous pass and technique are finished before the new one starts, so their errors
        // carry their own lines.
        EndPass();
        EndTechnique();
        if (std::ranges::find(Out.Techniques, words[1], &Technique::Name) != Out.Techniques.end())
            return Fail("technique \"" + std::string(words[1]) + "\" is declared twice");
        if (Out.Techniques.size() >= MaxTechniques)
            return Fail("too many techniques");
        TechniqueLine = LineNumber;
        Out.Techniques.push_back({std::string(words[1]), {}});
    }

    void PassStatement(const std::vector<std::string_view>& words)
    {
        if (!InTechnique())
            return Fail("a pass belongs to a technique");
        if (words.size() != 2 || !IsName(words[1]))
            return Fail("a pass is \"pass <name>\"");
        // Finishes the previous pass of this technique before the new one starts.
        EndPass();
        auto& passes = Out.Techniques.back().Passes;
        if (std::ranges::find(passes, words[1], &Pass::Name) != passes.end())
            return Fail("pass \"" + std::string(words[1]) + "\" is declared twice");
        if (passes.size() >= MaxPasses)
            return Fail("too many passes");
        passes.push_back({std::string(words[1]), {}, {}, std::nullopt, {}});
        PassLine = LineNumber;
    }

    void PassState(std::string_view line)
    {
        // Statement only routes here lines that contain '=', so equals is always found.
        if (!InTechnique() || Out.Techniques.back().Passes.empty())
            return Fail("states belong to a pass");
        Pass& pass = Out.Techniques.back().Passes.back();
        std::size_t equals = line.find('=');
        std::string key(Trim(line.substr(0, equals)));
        // Key and value are trimmed, so "ZEnable = True" and "ZEnable=True" mean the same.
        std::string_view value = Trim(line.substr(equals + 1));
        if (key == "VertexShader" || key == "PixelShader")
            return PassStage(pass, key == "VertexShader", value);
        if (key == "FVF")
            return PassFvf(pass, value);
        auto rule = std::ranges::find(RenderStateRules, key, &StateRule::Name);
        if (rule == std::end(RenderStateRules))
            return Fail("unknown state \"" + key + "\"");
        // Example: "AlphaRef = 128" goes through Number with limit 255, while "ZFunc = LessEqual"
        // is looked up in Comparisons.
        auto parsed = rule->Values ? Lookup(*rule->Values, value) : Number(value, rule->Limit);
        if (!parsed)
            return Fail(Quoted(value) + " is not a value of " + key);
        if (pass.States.size() >= MaxStatesPerPass)
            return Fail("too many states in one pass");
        pass.States.emplace_back(rule->State, *parsed);
    }

    void PassStage(Pass& pass, bool vertex, std::string_view name)
    {
        auto stage = std::ranges::find(Out.Stages, name, &Stage::Name);
        // The stage must exist and be of the matching kind: a fragment stage named as VertexShader
        // is refused.
        if (stage == Out.Stages.end() || stage->Vertex != vertex)
            return Fail(Quoted(name) + " is not a " +
                        (vertex ? "vertex" : "fragment") + " stage declared above");
        std::string& slot = vertex ? pass.VertexStage : pass.FragmentStage;
        if (!slot.empty())
            return Fail("the pass names its " + std::string(vertex ? "vertex" : "pixel") +
                        " shader twice");
        slot = name;
    }

    void PassFvf(Pass& pass, std::string_view value)
    {
        DWORD fvf = 0;
        // Parts are blank-separated and OR'ed together, and a part named twice is refused; "XYZ
        // DIFFUSE TEX1" is accepted, while an empty value leaves 0 and fails the next check.
        for (std::string_view part : Words(value)) {
            auto bit = Lookup(FvfParts, part);
            if (!bit || (fvf & *bit))
                return Fail(Quoted(part) + " is not a vertex format part here");
            fvf |= *bit;
        }
        // Exactly one position part: "DIFFUSE" alone and "XYZ XYZRHW" are both refused.
        if (!(fvf & (D3DFVF_XYZ | D3DFVF_XYZRHW)) || (fvf & D3DFVF_XYZ && fvf & D3DFVF_XYZRHW))
            return Fail("a vertex format has exactly one of XYZ and XYZRHW");
        if (pass.Fvf)
            return Fail("the pass names its vertex format twice");
        pass.Fvf = fvf;
    }

    // A pass draws with both stages or sets states only; checked when the pass is complete.
    void EndPass()
    {
        if (!InTechnique() || Out.Techniques.back().Passes.empty())
            return;
        const Pass& pass = Out.Techniques.back().Passes.back();
        if (pass.VertexStage.empty() != pass.FragmentStage.empty())
            Fail(PassLine, "pass \"" + pass.Name + "\" names only one of VertexShader and PixelShader");
    }

    // Line and the parsed names are views into Text, which must outlive the parser; Position is
    // the offset of the next unread line.
    std::string_view Text;
    std::size_t Position = 0;
    std::string_view Line;
    // The 1-based number of Line, 0 before the first line is read.
    int LineNumber = 0;
    int TechniqueLine = 0;
    int PassLine = 0;
    bool SawHeader = false;
    Description Out;
    int ErrorLine = 0;
    std::string Error;
};

}  // namespace

ParseResult Parse(std::string_view text)
{
    // A fresh Parser for each call, since Run reads the text once.
    return Parser(text).Run();
}

}  // namespace platform::render::effect
