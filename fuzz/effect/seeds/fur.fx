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
out vec3 SurfaceNormal;
out vec4 SurfaceColor;
void main()
{
    SurfaceNormal = mat3(World) * Normal;
    SurfaceColor = Color;
    gl_Position = Projection * View * World * vec4(Position, 1.0);
}
end

fragment SkinFragment
in vec3 SurfaceNormal;
in vec4 SurfaceColor;
out vec4 FragColor;
const vec3 ToLight = normalize(vec3(-0.5, 0.7, -0.6));
void main()
{
    float light = 0.35 + 0.45 * max(dot(normalize(SurfaceNormal), ToLight), 0.0);
    vec3 skin = mix(vec3(0.20, 0.12, 0.06), SurfaceColor.rgb, 0.12);
    FragColor = vec4(skin * light, 1.0);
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
out vec3 FurNormal;
out vec3 ToEye;
out float Height;
const float FurDepth = 0.22;
void main()
{
    vec4 world = World * vec4(Position + Normal * (FurDepth * ShellScalingFactor), 1.0);
    FurCoord = TexCoord;
    FurNormal = mat3(World) * Normal;
    ToEye = Eye - world.xyz;
    Height = ShellScalingFactor;
    gl_Position = Projection * View * world;
}
end

fragment ShellFragment
in vec2 FurCoord;
in vec3 FurNormal;
in vec3 ToEye;
in float Height;
uniform sampler2D ShellSampler;
out vec4 FragColor;
const vec3 ToLight = normalize(vec3(-0.5, 0.7, -0.6));
void main()
{
    vec4 strand = texture(ShellSampler, FurCoord);
    if (strand.a < 0.02)
        discard;
    vec3 n = normalize(FurNormal);
    vec3 e = normalize(ToEye);
    // Hair scatters light round the strand: a soft wrap-around diffuse, a sheen along the
    // light's half vector and a rim where the fur is seen edge-on.
    float diffuse = 0.45 + 0.55 * clamp(dot(n, ToLight) * 0.6 + 0.4, 0.0, 1.0);
    float sheen = pow(max(dot(n, normalize(ToLight + e)), 0.0), 12.0) * 0.25 * Height;
    float rim = pow(1.0 - abs(dot(n, e)), 3.0) * 0.2;
    FragColor = vec4(strand.rgb * diffuse + vec3(sheen + rim), strand.a);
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
out vec3 FinNormal;
out float Edgewise;
const float FurDepth = 0.22;
void main()
{
    vec4 world = World * vec4(Position + Normal * (FurDepth * TexCoord.y), 1.0);
    FinCoord = TexCoord;
    FinNormal = mat3(World) * Normal;
    Edgewise = 1.0 - abs(dot(normalize(FinNormal), normalize(Eye - world.xyz)));
    gl_Position = Projection * View * world;
}
end

fragment FinFragment
in vec2 FinCoord;
in vec3 FinNormal;
in float Edgewise;
uniform sampler2D FinSampler;
out vec4 FragColor;
const vec3 ToLight = normalize(vec3(-0.5, 0.7, -0.6));
void main()
{
    vec4 strand = texture(FinSampler, FinCoord);
    float alpha = strand.a * smoothstep(0.25, 0.75, Edgewise);
    if (alpha < 0.02)
        discard;
    float diffuse = 0.45 + 0.55 * clamp(dot(normalize(FinNormal), ToLight) * 0.6 + 0.4, 0.0, 1.0);
    FragColor = vec4(strand.rgb * diffuse, alpha);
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
