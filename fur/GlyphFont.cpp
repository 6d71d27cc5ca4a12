#include "GlyphFont.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>

#include <cmath>
#include <cstring>
#include <optional>

namespace fur {

namespace {

struct FontVertex {
    float X, Y, Z, Rhw;
    D3DCOLOR Colour;
    float U, V;
};
static_assert(sizeof(FontVertex) == 28);
constexpr DWORD FontFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

int LogPixelsY()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? int(std::lround(screen->logicalDotsPerInchY())) : 96;
}

// The character height in pixels for a size in points, rounded like the platform's MulDiv.
int PixelHeight(DWORD points, float scale)
{
    int dpi = int(LogPixelsY() * scale);
    return int(std::lround(double(points) * dpi / 72.0));
}

}  // namespace

GlyphFont::GlyphFont(const char* faceName, DWORD height, DWORD flags) : Height(height), Flags(flags)
{
    std::strncpy(FaceName, faceName ? faceName : "", sizeof FaceName - 1);
}

GlyphFont::~GlyphFont()
{
    ReleaseVideoResources();
    DestroyDeviceResources();
}

HRESULT GlyphFont::LayOutAlphabet(const QFontMetrics& metrics, QPainter* painter)
{
    const int height = metrics.height();
    Spacing = DWORD(std::ceil(0.3 * height));
    int x = int(Spacing), y = 0;
    for (int c = First; c <= Last; ++c) {
        const QChar character(c);
        const int width = metrics.horizontalAdvance(character);
        if (x + width + int(Spacing) > int(TextureWidth)) {
            x = int(Spacing);
            y += height + 1;
        }
        if (y + height > int(TextureHeight))
            return D3DERR_MOREDATA;
        if (painter) {
            painter->drawText(x, y + metrics.ascent(), QString(character));
            TexCoords[c - First] = {float(x - int(Spacing)) / TextureWidth, float(y) / TextureHeight,
                                    float(x + width + int(Spacing)) / TextureWidth,
                                    float(y + height) / TextureHeight};
        }
        x += width + 2 * int(Spacing);
    }
    return S_OK;
}

HRESULT GlyphFont::CreateDeviceResources(Device* device)
{
    if (!device)
        return E_FAIL;
    SafeRelease(FontTexture);
    Dev = device;
    Scale = 1.0f;
    auto makeFont = [&]() -> std::optional<QFont> {
        int pixels = PixelHeight(Height, Scale);
        if (pixels < 1)
            return std::nullopt;
        QFont font(QString::fromLatin1(FaceName));
        font.setPixelSize(pixels);
        font.setWeight((Flags & Bold) ? QFont::Bold : QFont::Normal);
        font.setItalic(Flags & Italic);
        font.setStyleStrategy(QFont::PreferAntialias);
        if (QFontInfo(font).family().isEmpty())
            return std::nullopt;
        return font;
    };
    std::optional<QFont> font = makeFont();
    if (!font)
        return E_FAIL;

    TextureWidth = TextureHeight = 128;
    while (LayOutAlphabet(QFontMetrics(*font), nullptr) == D3DERR_MOREDATA)
        TextureWidth = TextureHeight = TextureWidth * 2;

    Caps caps;
    HRESULT hr = Dev->GetDeviceCaps(&caps);
    if (FAILED(hr))
        return hr;
    if (TextureWidth > caps.MaxTextureWidth) {
        Scale = float(caps.MaxTextureWidth) / TextureWidth;
        TextureWidth = TextureHeight = caps.MaxTextureWidth;
        bool first = true;
        do {
            if (!first)
                Scale *= 0.9f;
            first = false;
            font = makeFont();
            if (!font)  // shrunk to nothing: no texture this small holds the alphabet
                return E_FAIL;
        } while (LayOutAlphabet(QFontMetrics(*font), nullptr) == D3DERR_MOREDATA);
    }
    return PaintTexture(*font);
}

HRESULT GlyphFont::PaintTexture(const QFont& font)
{
    HRESULT hr = Dev->CreateTexture(TextureWidth, TextureHeight, 1, 0, D3DFMT_A4R4G4B4,
                                    D3DPOOL_MANAGED, &FontTexture);
    if (FAILED(hr))
        return hr;

    QImage bitmap(int(TextureWidth), int(TextureHeight), QImage::Format_RGB32);
    bitmap.fill(Qt::black);
    {
        QPainter painter(&bitmap);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.setRenderHint(QPainter::TextAntialiasing);
        hr = LayOutAlphabet(QFontMetrics(font, &bitmap), &painter);
    }
    if (FAILED(hr))
        return hr;

    LockedRect locked;
    hr = FontTexture->LockRect(0, &locked, nullptr, 0);
    if (FAILED(hr))
        return hr;
    for (DWORD y = 0; y < TextureHeight; ++y) {
        auto* source = reinterpret_cast<const std::uint32_t*>(bitmap.constScanLine(int(y)));
        auto* target = reinterpret_cast<std::uint16_t*>(static_cast<std::uint8_t*>(locked.Bits) +
                                                         std::size_t(y) * locked.Pitch);
        for (DWORD x = 0; x < TextureWidth; ++x) {
            auto alpha = std::uint16_t((source[x] & 0xFF) >> 4);
            target[x] = alpha ? std::uint16_t(alpha << 12 | 0x0FFF) : 0;
        }
    }
    return FontTexture->UnlockRect(0);
}

HRESULT GlyphFont::RestoreDeviceResources()
{
    if (!Dev)
        return E_FAIL;
    HRESULT hr = Dev->CreateVertexBuffer(VertexBufferBytes, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC,
                                         0, D3DPOOL_DEFAULT, &Buffer);
    if (FAILED(hr))
        return hr;

    bool alphaBlending = true;
    Direct3D* d3d = nullptr;
    Caps caps;
    DisplayMode mode;
    Surface* backBuffer = nullptr;
    SurfaceDesc desc;
    if (SUCCEEDED(Dev->GetDirect3D(&d3d)) && SUCCEEDED(Dev->GetDeviceCaps(&caps)) &&
        SUCCEEDED(Dev->GetDisplayMode(0, &mode)) &&
        SUCCEEDED(Dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer)) &&
        SUCCEEDED(backBuffer->GetDesc(&desc)))
        alphaBlending = SUCCEEDED(d3d->CheckDeviceFormat(
            caps.AdapterOrdinal, caps.DeviceType, mode.Format,
            D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_SURFACE,
            desc.Format));
    SafeRelease(backBuffer);
    SafeRelease(d3d);

    for (StateBlock** block : {&SavedBlock, &DrawingBlock}) {
        Dev->BeginStateBlock();
        RecordStates(alphaBlending);
        hr = Dev->EndStateBlock(block);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

void GlyphFont::RecordStates(bool alphaBlending)
{
    Device& d = *Dev;
    d.SetTexture(0, FontTexture);
    d.SetRenderState(D3DRS_ZENABLE, (Flags & ZEnable) ? TRUE : FALSE);
    if (alphaBlending) {
        d.SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        d.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        d.SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    } else {
        d.SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    }
    d.SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    d.SetRenderState(D3DRS_ALPHAREF, 0x08);
    d.SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    d.SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
    d.SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    d.SetRenderState(D3DRS_STENCILENABLE, FALSE);
    d.SetRenderState(D3DRS_CLIPPING, TRUE);
    d.SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    d.SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_DISABLE);
    d.SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, FALSE);
    d.SetRenderState(D3DRS_FOGENABLE, FALSE);
    d.SetRenderState(D3DRS_COLORWRITEENABLE,
                     D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN |
                         D3DCOLORWRITEENABLE_BLUE | D3DCOLORWRITEENABLE_ALPHA);
    d.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d.SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    d.SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    d.SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d.SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    d.SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    d.SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    d.SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    d.SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    d.SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    d.SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    d.SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
}

void GlyphFont::ReleaseVideoResources()
{
    SafeRelease(Buffer);
    SafeRelease(SavedBlock);
    SafeRelease(DrawingBlock);
}

void GlyphFont::DestroyDeviceResources()
{
    SafeRelease(FontTexture);
    Dev = nullptr;
}

float GlyphFont::GlyphWidth(char c) const
{
    const GlyphRect& r = TexCoords[c - First];
    return (r.Right - r.Left) * TextureWidth / Scale;
}

// Spacing and line height are texture pixels of a possibly shrunk font; on the screen they
// grow back with the text scale like the glyphs do.
float GlyphFont::LineHeight() const
{
    const GlyphRect& space = TexCoords[0];
    return (space.Bottom - space.Top) * TextureHeight / Scale;
}

float GlyphFont::TextAdvance(std::string_view text) const
{
    float advance = 0.0f;
    for (char c : text)
        if (Drawable(c))
            advance += GlyphWidth(c) - 2 * ScreenSpacing();
    return advance;
}

HRESULT GlyphFont::DrawText(float x, float y, D3DCOLOR colour, std::string_view text,
                            DWORD flags)
{
    if (!Dev)
        return E_FAIL;
    // A font whose set-up or restore failed draws nothing.
    if (!FontTexture || !Buffer || !SavedBlock || !DrawingBlock)
        return E_FAIL;

    SavedBlock->Capture();
    DrawingBlock->Apply();
    Dev->SetFVF(FontFvf);
    Dev->SetPixelShader(nullptr);
    Dev->SetStreamSource(0, Buffer, 0, sizeof(FontVertex));
    if (flags & Filtered) {
        Dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        Dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    }

    if (flags & (CenteredX | CenteredY)) {
        Viewport viewport;
        Dev->GetViewport(&viewport);
        if (flags & CenteredX)
            x = (float(viewport.Width) - TextAdvance(text.substr(0, text.find('\n')))) / 2.0f;
        if (flags & CenteredY)
            y = (float(viewport.Height) - LineHeight()) / 2.0f;
    }

    x -= ScreenSpacing();
    const float lineStart = x;
    FontVertex* vertices = nullptr;
    HRESULT hr = Buffer->Lock(0, 0, reinterpret_cast<void**>(&vertices), D3DLOCK_DISCARD);
    if (FAILED(hr)) {
        SavedBlock->Apply();
        return hr;
    }
    UINT triangles = 0;
    for (char c : text) {
        if (c == '\n') {
            x = lineStart;
            y += LineHeight();
            continue;
        }
        if (!Drawable(c))
            continue;
        const GlyphRect& r = TexCoords[c - First];
        const float w = GlyphWidth(c);
        const float h = (r.Bottom - r.Top) * TextureHeight / Scale;
        if (c != ' ') {
            const float left = x - 0.5f, top = y - 0.5f, right = x + w - 0.5f, bottom = y + h - 0.5f;
            *vertices++ = {left, bottom, 0.9f, 1.0f, colour, r.Left, r.Bottom};
            *vertices++ = {left, top, 0.9f, 1.0f, colour, r.Left, r.Top};
            *vertices++ = {right, bottom, 0.9f, 1.0f, colour, r.Right, r.Bottom};
            *vertices++ = {right, top, 0.9f, 1.0f, colour, r.Right, r.Top};
            *vertices++ = {right, bottom, 0.9f, 1.0f, colour, r.Right, r.Bottom};
            *vertices++ = {left, top, 0.9f, 1.0f, colour, r.Left, r.Top};
            triangles += 2;
        }
        if (triangles * 3 > MaxVertices - 6) {
            Buffer->Unlock();
            Dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, triangles);
            Buffer->Lock(0, 0, reinterpret_cast<void**>(&vertices), D3DLOCK_DISCARD);
            triangles = 0;
        }
        x += w - 2 * ScreenSpacing();
    }
    Buffer->Unlock();
    if (triangles > 0)
        Dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, triangles);
    SavedBlock->Apply();
    return S_OK;
}

}  // namespace fur
