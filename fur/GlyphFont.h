// Draws short lines of ASCII text over the scene from one texture holding the printable
// characters, two triangles per character, with its states kept in state blocks.
#pragma once

#include "fur/RenderTypes.h"

#include <array>
#include <string_view>

class QFont;
class QFontMetrics;
class QPainter;

namespace fur {

class GlyphFont {
public:
    static constexpr DWORD Bold = 0x1;
    static constexpr DWORD Italic = 0x2;
    static constexpr DWORD ZEnable = 0x4;

    static constexpr DWORD CenteredX = 0x1;
    static constexpr DWORD CenteredY = 0x2;
    static constexpr DWORD Filtered = 0x8;

    GlyphFont(const char* faceName, DWORD height, DWORD flags = 0);
    ~GlyphFont();
    GlyphFont(const GlyphFont&) = delete;
    GlyphFont& operator=(const GlyphFont&) = delete;

    // Builds the font texture for the device.
    HRESULT CreateDeviceResources(Device* device);
    // After each device creation or reset: the vertex buffer and the state blocks.
    HRESULT RestoreDeviceResources();
    void ReleaseVideoResources();
    void DestroyDeviceResources();

    HRESULT DrawText(float x, float y, D3DCOLOR colour, std::string_view text, DWORD flags = 0);

    // How far DrawText moves along a line for this text; newlines and skipped characters
    // count nothing.
    float TextAdvance(std::string_view text) const;
    float TextScale() const { return Scale; }

private:
    struct GlyphRect {
        float Left, Top, Right, Bottom;
    };
    static constexpr int First = 32;
    static constexpr int Last = 126;
    static constexpr UINT MaxVertices = 300;
    static constexpr UINT VertexBufferBytes = MaxVertices * 32;

    HRESULT LayOutAlphabet(const QFontMetrics& metrics, QPainter* painter);
    HRESULT PaintTexture(const QFont& font);
    static bool Drawable(char c) { return c >= First && c <= Last; }
    float GlyphWidth(char c) const;
    float ScreenSpacing() const { return float(Spacing) / Scale; }
    float LineHeight() const;
    void RecordStates(bool alphaBlending);

    char FaceName[80] = {};
    DWORD Height;
    DWORD Flags;

    Device* Dev = nullptr;
    Texture* FontTexture = nullptr;
    VertexBuffer* Buffer = nullptr;

    DWORD TextureWidth = 0;
    DWORD TextureHeight = 0;
    float Scale = 1.0f;
    std::array<GlyphRect, Last - First + 1> TexCoords{};
    DWORD Spacing = 0;

    StateBlock* SavedBlock = nullptr;
    StateBlock* DrawingBlock = nullptr;
};

}  // namespace fur
