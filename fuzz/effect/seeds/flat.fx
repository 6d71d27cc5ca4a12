effect 1
float4 Colour
vertex V
layout(location = 0) in vec3 Position;
void main() { gl_Position = vec4(Position, 1.0); }
end
fragment F
uniform vec4 Colour;
out vec4 FragColor;
void main() { FragColor = Colour; }
end
technique Flat
pass P
FVF = XYZ
VertexShader = V
PixelShader = F
CullMode = None
