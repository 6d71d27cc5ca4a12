effect 1
texture T
sampler S T MinFilter=Point AddressU=Clamp
technique States
pass Only
ZEnable = False
AlphaRef = 8
