// Draws the advanced utility's pictures into the folder given on the command line, as BMP files
// (skin::Save): the main skin (cut away in exactly fuchsia), the two panel backgrounds (cut away
// in exactly green, RGB(0, 128, 0)), every image button in its normal, under-the-mouse and pressed
// look, the mode pictures and the row icons. The look is the clock utility's: gunmetal body,
// steel bezels, aqua light, amber press.
#include "../common/SkinPainting.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr QRgb Fuchsia = 0xFFFF00FF;
constexpr QRgb Green = 0xFF008000;

using namespace skin;

enum class Look { Normal, Hover, Pressed };

QPainterPath Circle(QPointF centre, qreal radius)
{
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

// ---------------------------------------------------------------------------------------------
// Main skin, 398 × 376: a round body around the discs' circle with a wing for the left buttons
// and a pod for DTM.

const QPointF DiscCentre(200, 240);

QPainterPath SkinOutline()
{
    QPainterPath body = Circle(QPointF(200, 232), 143);
    body = body.united(RoundRect(QRectF(14, 104, 104, 238), 40));
    body = body.united(RoundRect(QRectF(296, 246, 92, 96), 34));
    return body.simplified();
}

void DrawWell(QPainter& p, const QRectF& r)
{
    FillMetal(p, RoundRect(r.adjusted(-3, -3, 3, 3), 6), QColor(0x05, 0x06, 0x07),
              QColor(0x4A, 0x52, 0x5C));
    p.fillPath(RoundRect(r, 4), QColor(0xDC, 0xE4, 0xEC));
}

QImage Skin()
{
    QImage skin(398, 376, QImage::Format_RGB32);
    skin.fill(BodyDark);
    QPainter p(&skin);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath outline = SkinOutline();
    QRadialGradient body(QPointF(150, 150), 360);
    body.setColorAt(0, BodyLight);
    body.setColorAt(1, BodyDark);
    p.fillPath(outline, body);
    p.save();
    p.setClipPath(outline);
    for (int radius = 8; radius < 300; radius += 3) {
        p.setPen(QPen(QColor(255, 255, 255, (radius / 3) % 2 ? 6 : 0), 1));
        p.drawEllipse(DiscCentre, radius, radius);
    }
    p.restore();
    Bezel(p, outline, 5);
    // The discs' track.
    p.setPen(QPen(QColor(0x0A, 0x0C, 0x0F), 22));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(DiscCentre, 127, 127);
    p.setPen(QPen(AquaDim, 1));
    p.drawEllipse(DiscCentre, 138, 138);
    p.drawEllipse(DiscCentre, 116, 116);
    // Readout wells: clocks (white, the labels' navy and red show on it), voltages.
    DrawWell(p, QRectF(164, 188, 128, 40));
    DrawWell(p, QRectF(164, 229, 128, 38));
    for (const QRectF& r : {QRectF(164, 152, 128, 32), QRectF(164, 272, 128, 32)})
        FillMetal(p, RoundRect(r, 5), QColor(0x05, 0x06, 0x07), QColor(0x22, 0x28, 0x2E));
    Engrave(p, QRectF(120, 120, 160, 22), "VOLBRIN", 17, LabelSteel);
    Engrave(p, QRectF(120, 312, 160, 14), "ADVANCED VGA CONTROL", 8, Aqua);
    Engrave(p, QRectF(18, 330, 96, 10), "MODE", 8, Aqua);
    Engrave(p, QRectF(300, 330, 84, 10), "THERMAL", 8, Aqua);
    p.end();
    return skin;
}

// ---------------------------------------------------------------------------------------------
// Buttons and pictures

enum class Ground { Skin, ModePanel };

struct Button {
    std::string Names[3];  // normal, under the mouse, pressed ("" when there is none)
    Ground On;
    QPoint Place;
    QSize Size;
    QString Label;
    bool Round;
    int LabelSize;
};

const std::vector<Button> Buttons = {
    {{"OK-1.BMP", "OK-2.BMP", "OK-3.BMP"}, Ground::Skin, {46, 122}, {49, 45}, "OK", true, 13},
    {{"close-1.bmp", "close-2.bmp", "Close-3.bmp"}, Ground::Skin, {33, 164}, {41, 36}, "EXIT", true, 9},
    {{"Hide-1.bmp", "Hide-2.bmp", "Hide-3.bmp"}, Ground::Skin, {30, 208}, {33, 28}, "\u2013", true, 14},
    {{"dem-1.bmp", "dem-2.bmp", "dem-3.bmp"}, Ground::Skin, {24, 257}, {68, 75}, "DEM", true, 14},
    {{"dtm-1.bmp", "dtm-2.bmp", "dtm-3.bmp"}, Ground::Skin, {308, 257}, {70, 75}, "DTM", true, 14},
    {{"dem-test-01.bmp", "dem-test-02.bmp", "dem-test-03.bmp"}, Ground::ModePanel, {359, 205}, {51, 51}, "APPLY", true, 10},
    {{"dem-default-01.bmp", "dem-default-02.bmp", "dem-default-03.bmp"}, Ground::ModePanel, {336, 275}, {45, 45}, "RESET", true, 9},
    {{"user01.bmp", "user02.bmp", ""}, Ground::ModePanel, {60, 97}, {39, 31}, "USER", false, 9},
    {{"Fuzzy01.bmp", "Fuzzy02.bmp", ""}, Ground::ModePanel, {35, 152}, {46, 26}, "FUZZY", false, 9},
    {{"Default01.bmp", "Default02.bmp", ""}, Ground::ModePanel, {24, 207}, {54, 22}, "DEFAULT", false, 9},
    {{"Saving01.bmp", "Saving02.bmp", ""}, Ground::ModePanel, {36, 258}, {54, 30}, "SAVING", false, 9},
};

// A button over the part of its window's picture that it covers, so no square shows around it.
QImage ButtonPicture(const Button& b, Look look, const QImage& skin, const QImage& modePanel)
{
    const QImage& ground = b.On == Ground::Skin ? skin : modePanel;
    QImage image = ground.copy(QRect(b.Place, b.Size)).convertToFormat(QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(QPointF(0, 0), QSizeF(b.Size)).adjusted(2, 2, -3, -3);
    const QPainterPath path = b.Round ? [&] {
        const qreal side = std::min(r.width(), r.height());
        QPainterPath circle;
        circle.addEllipse(QRectF(r.center() - QPointF(side / 2, side / 2), QSizeF(side, side)));
        return circle;
    }()
                                      : RoundRect(r, std::min(r.width(), r.height()) / 2);
    const QPointF shift = look == Look::Pressed ? QPointF(1, 1) : QPointF(0, 0);
    if (look != Look::Pressed)
        p.fillPath(path.translated(1.5, 2), QColor(0, 0, 0, 120));
    switch (look) {
    case Look::Normal: FillMetal(p, path, QColor(0x64, 0x6C, 0x77), QColor(0x25, 0x2A, 0x31)); break;
    case Look::Hover: FillMetal(p, path, QColor(0x7E, 0x88, 0x94), QColor(0x33, 0x3A, 0x43)); break;
    case Look::Pressed: FillMetal(p, path, QColor(0x15, 0x18, 0x1C), QColor(0x3A, 0x41, 0x4A)); break;
    }
    const QColor rim = look == Look::Normal ? QColor(0xA8, 0xB2, 0xBD) : look == Look::Hover ? Aqua : Amber;
    p.save();
    p.setClipPath(path);
    p.strokePath(path, QPen(rim, look == Look::Normal ? 2 : 3));
    p.restore();
    const QColor label = look == Look::Normal ? LabelSteel : look == Look::Hover ? Aqua : Amber;
    Engrave(p, path.boundingRect().translated(shift), b.Label, b.LabelSize, label);
    return image;
}

// Row icons (35 × 35 or the main window's sizes) and the lock picture (32 × 32).
QImage Icon(QSize size, const QString& text, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(BodyDark);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(1, 1, -2, -2);
    FillMetal(p, RoundRect(r, 6), QColor(0x2A, 0x30, 0x37), QColor(0x16, 0x19, 0x1D));
    Bezel(p, RoundRect(r, 6), 1.5);
    Engrave(p, r, text, std::min<int>(size.height() / 2, size.width() / (static_cast<int>(text.size()) + 1)), colour);
    return image;
}

QImage Lock()
{
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(BodyDark);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    FillMetal(p, RoundRect(QRectF(1, 1, 29, 29), 6), QColor(0x2A, 0x30, 0x37), QColor(0x16, 0x19, 0x1D));
    p.setPen(QPen(Amber, 3));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(10, 5, 12, 14), 0, 180 * 16);
    p.drawLine(QPointF(10, 12), QPointF(10, 15));
    p.drawLine(QPointF(22, 12), QPointF(22, 15));
    p.setPen(Qt::NoPen);
    p.setBrush(Amber);
    p.drawRoundedRect(QRectF(7, 14, 18, 13), 2, 2);
    p.setBrush(BodyDark);
    p.drawEllipse(QPointF(16, 20), 2, 2);
    return image;
}

// ---------------------------------------------------------------------------------------------
// Panels: a steel plate on a green key.

QImage Panel(QSize size, const QPainterPath& outline, const QString& title,
             const std::vector<QRectF>& wells)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(BodyDark);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient body(QPointF(size.width() / 3.0, size.height() / 4.0), size.width());
    body.setColorAt(0, BodyLight);
    body.setColorAt(1, BodyDark);
    p.fillPath(outline, body);
    Bezel(p, outline, 4);
    for (const QRectF& r : wells) {
        FillMetal(p, RoundRect(r, 8), QColor(0x0B, 0x0D, 0x10), QColor(0x1F, 0x24, 0x2A));
        p.strokePath(RoundRect(r, 8), QPen(AquaDim, 1));
    }
    Engrave(p, QRectF(outline.boundingRect().left(), outline.boundingRect().top() + 14,
                      outline.boundingRect().width(), 20),
            title, 13, LabelSteel);
    p.end();
    return image;
}

const QPainterPath ModeOutline = RoundRect(QRectF(6, 40, 416, 300), 40);

QImage ModePanel()
{
    const QPainterPath& outline = ModeOutline;
    return Panel({428, 411}, outline, "OPERATING MODE",
                 {QRectF(16, 76, 96, 232), QRectF(108, 108, 214, 196), QRectF(326, 196, 92, 132)});
}

const QPainterPath DTMOutline = RoundRect(QRectF(96, 16, 326, 310), 40);

QImage DTMPanel()
{
    return Panel({428, 405}, DTMOutline, "THERMAL MANAGEMENT",
                 {QRectF(110, 134, 150, 64), QRectF(110, 206, 150, 108), QRectF(270, 40, 146, 266)});
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <image folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = true;
    QImage skin = Skin();
    QImage modePanel = ModePanel();
    QImage dtmPanel = DTMPanel();
    for (const Button& b : Buttons)
        for (int look = 0; look < 3; ++look)
            if (!b.Names[look].empty())
                ok &= Save(ButtonPicture(b, static_cast<Look>(look), skin, modePanel), folder,
                           b.Names[look]);
    CutAway(skin, SkinOutline(), Fuchsia);
    CutAway(modePanel, ModeOutline, Green);
    CutAway(dtmPanel, DTMOutline, Green);
    ok &= Save(Icon({41, 41}, "GPU", Aqua), folder, "volbrin-core.bmp");
    ok &= Save(Icon({42, 25}, "MEM", QColor(0xFF, 0x60, 0x50)), folder, "volbrin-memory.bmp");
    ok &= Save(Icon({41, 41}, "V", Amber), folder, "volbrin-volt.bmp");
    ok &= Save(Icon({35, 35}, "V", Amber), folder, "volbrin-row-volt.bmp");
    ok &= Save(Icon({35, 35}, "GPU", Aqua), folder, "volbrin-row-core.bmp");
    ok &= Save(Icon({35, 35}, "MEM", QColor(0xFF, 0x60, 0x50)), folder, "volbrin-row-memory.bmp");
    ok &= Save(Lock(), folder, "volbrin-lock.bmp");
    ok &= Save(modePanel, folder, "volbrin-mode.bmp");
    ok &= Save(dtmPanel, folder, "volbrin-dtm.bmp");
    // The skin last: the build waits for it as the sign that every picture is there.
    ok &= Save(skin, folder, "volbrin-skin.bmp");
    return ok ? 0 : 1;
}
