effect 1
# The fur renderer's effect: the skin, sixteen shells and the fins of a fur-covered cube.
# Format: docs/effect-format.md.

float4x4 World : WORLD
float4x4 View : VIEW
float4x4 Projection : PROJECTION
float3 Eye
float ShellScalingFactor
texture ShellTex
texture FinTex

sampler ShellSampler ShellTex MinFilter=Linear MagFilter=Linear MipFilter=Linear AddressU=Wrap AddressV=Wrap
sampler FinSampler FinTex MinFilter=Linear MagFilter=Linear MipFilter=Linear AddressU=Wrap AddressV=Clamp

# The skin under the fur, seen between the strands.
vertex SkinVertex
layout(location = 0) in vec3 Position;
layout(location = 1) in vec3 Normal;
layout(location = 2) in vec4 Color;
uniform mat4 World, View, Projection;
out vec3 SkinColor;
const vec3 ToLight = normalize(vec3(-0.5, 0.7, -0.6));
void main()
{
    float light = 0.35 + 0.45 * max(dot(normalize(mat3(World) * Normal), ToLight), 0.0);
    SkinColor = mix(vec3(0.20, 0.12, 0.06), Color.rgb, 0.12) * light;
    gl_Position = Projection * View * World * vec4(Position, 1.0);
}
end

fragment SkinFragment
in vec3 SkinColor;
out vec4 FragColor;
void main()
{
    FragColor = vec4(SkinColor, 1.0);
}
end

# A shell: the surface pushed out along its normal by its share of the fur's depth.
vertex ShellVertex
layout(location = 0) in vec3 Position;
layout(location = 1) in vec3 Normal;
layout(location = 3) in vec2 TexCoord;
uniform mat4 World, View, Projection;
uniform vec3 Eye;
uniform float ShellScalingFactor;
out vec2 FurCoord;
out vec3 Light;   // how much of the strand's colour comes back
out vec3 Gloss;   // light scattered off the strands, added
const float FurDepth = 0.22;
const vec3 ToLight = normalize(vec3(-0.5, 0.7, -0.6));
void main()
{
    vec4 world = World * vec4(Position + Normal * (FurDepth * ShellScalingFactor), 1.0);
    // Hair scatters light round the strand: a soft wrap-around diffuse, a sheen along the
    // light's half vector and a rim where the fur is seen edge-on. The lighting changes
    // slowly over the surface, so it is worked out per vertex.
    vec3 n = normalize(mat3(World) * Normal);
    vec3 e = normalize(Eye - world.xyz);
    float diffuse = 0.45 + 0.55 * clamp(dot(n, ToLight) * 0.6 + 0.4, 0.0, 1.0);
    float sheen = pow(max(dot(n, normalize(ToLight + e)), 0.0), 12.0) * 0.25 * ShellScalingFactor;
    float rim = pow(1.0 - abs(dot(n, e)), 3.0) * 0.2;
    FurCoord = TexCoord;
    Light = vec3(diffuse);
    Gloss = vec3(sheen + rim);
    gl_Position = Projection * View * world;
}
end

fragment ShellFragment
in vec2 FurCoord;
in vec3 Light;
in vec3 Gloss;
uniform sampler2D ShellSampler;
out vec4 FragColor;
void main()
{
    vec4 strand = texture(ShellSampler, FurCoord);
    FragColor = vec4(strand.rgb * Light + Gloss, strand.a);
}
end

# A fin: a strip standing on a grid edge, its tips (v = 1) raised off the surface. Fins show
# where the fur is seen from the side, at the cube's outline, and fade where it faces the eye.
vertex FinVertex
layout(location = 0) in vec3 Position;
layout(location = 1) in vec3 Normal;
layout(location = 3) in vec2 TexCoord;
uniform mat4 World, View, Projection;
uniform vec3 Eye;
out vec2 FinCoord;
out float Light;
out float Edgewise;
const float FurDepth = 0.22;
const vec3 ToLight = normalize(vec3(-0.5, 0.7, -0.6));
void main()
{
    vec4 world = World * vec4(Position + Normal * (FurDepth * TexCoord.y), 1.0);
    vec3 n = normalize(mat3(World) * Normal);
    FinCoord = TexCoord;
    Light = 0.45 + 0.55 * clamp(dot(n, ToLight) * 0.6 + 0.4, 0.0, 1.0);
    Edgewise = smoothstep(0.25, 0.75, 1.0 - abs(dot(n, normalize(Eye - world.xyz))));
    gl_Position = Projection * View * world;
}
end

fragment FinFragment
in vec2 FinCoord;
in float Light;
in float Edgewise;
uniform sampler2D FinSampler;
out vec4 FragColor;
void main()
{
    vec4 strand = texture(FinSampler, FinCoord);
    FragColor = vec4(strand.rgb * Light, strand.a * Edgewise);
}
end

# Set once after each restore: depth buffering as the passes expect it.
technique Init
pass Defaults
ZEnable = True
ZFunc = LessEqual
FillMode = Solid
StencilEnable = False
ColorWriteEnable = 15

technique Base
pass Skin
FVF = XYZ NORMAL DIFFUSE
VertexShader = SkinVertex
PixelShader = SkinFragment
ZWriteEnable = True
AlphaBlendEnable = False
CullMode = CCW

technique Fins
pass Strips
VertexShader = FinVertex
PixelShader = FinFragment
ZWriteEnable = False
AlphaBlendEnable = True
SrcBlend = SrcAlpha
DestBlend = InvSrcAlpha
CullMode = None

technique Shells
pass Layers
VertexShader = ShellVertex
PixelShader = ShellFragment
ZWriteEnable = False
AlphaBlendEnable = True
SrcBlend = SrcAlpha
DestBlend = InvSrcAlpha
CullMode = CCW
