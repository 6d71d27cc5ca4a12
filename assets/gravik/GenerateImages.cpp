// Draws the clock utility's skin ".\Image\back.bmp" and the pictures of its image buttons into the
// folder given on the command line, as BMP files (skin::Save). Everything the skin cuts away is
// exactly fuchsia (the skin's tolerance is 0); no other pixel is.
#include "../common/SkinPainting.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRadialGradient>
#include <QtMath>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int SkinWidth = 699;
constexpr int SkinHeight = 468;
constexpr QRgb Fuchsia = 0xFFFF00FF;

using namespace skin;

enum class State { Normal, Hover, Pressed };
enum class Shape { Circle, Capsule, RockerLeft, RockerRight };
enum class Icon { Text, Power, Info, Globe };

struct Button {
    std::string Stem;       // file name before the state number, "Exit-", "GLeftB_"
    QRect Place;            // position and size on the skin
    Shape Form;
    QRectF Body;            // the button's body inside its picture
    std::string Label;
    Icon Symbol = Icon::Text;
    int LabelSize = 11;
};

// Bodies keep out of the places of neighbouring buttons (Auto and Test overlap, so do Test and
// Default, and the core rocker's halves), so a picture never hides part of another button.
const std::vector<Button> Buttons = {
    {"Exit-", {451, 209, 37, 36}, Shape::Circle, {2.5, 2, 32, 32}, "", Icon::Power},
    {"save-", {458, 260, 42, 41}, Shape::Circle, {2, 1.5, 38, 38}, "SAVE", Icon::Text, 9},
    {"open-", {407, 178, 34, 39}, Shape::Circle, {1.5, 4, 31, 31}, "OPEN", Icon::Text, 7},
    {"auto-", {274, 334, 67, 46}, Shape::Capsule, {2, 2, 63, 23}, "AUTO"},
    {"test-", {316, 361, 57, 45}, Shape::Capsule, {2, 21, 53, 22}, "TEST"},
    {"default-", {371, 373, 40, 47}, Shape::Circle, {4, 6, 34, 34}, "DEF", Icon::Text, 10},
    {"GLeftB_", {517, 283, 64, 49}, Shape::RockerLeft, {3, 4, 58, 41}, "+", Icon::Text, 22},
    {"GRightB_", {579, 283, 62, 49}, Shape::RockerRight, {3, 4, 56, 41}, "\u2212", Icon::Text, 22},
    {"MLeftB_", {442, 402, 67, 51}, Shape::RockerLeft, {3, 4, 63, 43}, "+", Icon::Text, 22},
    {"MRightB_", {509, 402, 65, 51}, Shape::RockerRight, {0, 4, 62, 43}, "\u2212", Icon::Text, 22},
    {"set-", {356, 82, 45, 29}, Shape::Capsule, {2, 3, 41, 23}, "BOOT", Icon::Text, 8},
    {"3drun-", {314, 134, 37, 36}, Shape::Circle, {2.5, 2, 32, 32}, "3D", Icon::Text, 12},
    {"Advan-", {266, 277, 55, 52}, Shape::Circle, {3.5, 2, 48, 48}, "ADV", Icon::Text, 12},
    {"About-", {196, 173, 37, 51}, Shape::Capsule, {4, 2, 29, 47}, "", Icon::Info},
};

const QRect CoreDisplay(546, 250, 63, 23);
const QRect MemoryDisplay(474, 376, 63, 25);
const QRect WebPlace(125, 88, 34, 30);
const QPointF HubCentre(400, 262);

// The outline of the skin: a round body with a pod for each clock and an arm to the web badge.
QPainterPath SkinOutline()
{
    QPainterPath body;
    body.addEllipse(HubCentre, 196, 196);
    body = body.united(RoundRect(QRectF(498, 234, 160, 110), 26));  // core clock pod
    body = body.united(RoundRect(QRectF(428, 358, 164, 106), 26));  // memory clock pod
    QPainterPath arm;
    arm.moveTo(142, 103);
    arm.lineTo(214, 199);
    arm.lineTo(262, 228);
    QPainterPathStroker stroker;
    stroker.setWidth(84);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    body = body.united(stroker.createStroke(arm));
    return body.simplified();
}

// A recessed black well for a seven-segment display, what it shows on its left, the unit on its
// right.
void DisplayWell(QPainter& p, const QRect& place, const QString& name)
{
    const QRectF outer = QRectF(place).adjusted(-4, -4, 4, 4);
    FillMetal(p, RoundRect(outer, 4), QColor(0x05, 0x06, 0x07), QColor(0x4A, 0x52, 0x5C));
    p.fillRect(place, Qt::black);
    Engrave(p, QRectF(place.left() - 40, place.top(), 34, place.height()), name, 10, LabelSteel,
            Qt::AlignRight | Qt::AlignVCenter);
    Engrave(p, QRectF(place.right() + 7, place.top(), 40, place.height()), "MHz", 10, Aqua,
            Qt::AlignLeft | Qt::AlignVCenter);
}

void DrawWebBadge(QPainter& p)
{
    const QRectF r = QRectF(WebPlace).adjusted(3, 1, -3, -1);
    const QPointF c = r.center();
    const qreal radius = 13;
    QRadialGradient glow(c, radius);
    glow.setColorAt(0, QColor(0x10, 0x40, 0x48));
    glow.setColorAt(1, QColor(0x06, 0x12, 0x16));
    p.setBrush(glow);
    p.setPen(QPen(Aqua, 1.6));
    p.drawEllipse(c, radius, radius);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Aqua, 1.1));
    p.drawEllipse(c, radius * 0.45, radius);
    p.drawLine(QPointF(c.x(), c.y() - radius), QPointF(c.x(), c.y() + radius));
    p.drawLine(QPointF(c.x() - radius, c.y()), QPointF(c.x() + radius, c.y()));
    p.drawLine(QPointF(c.x() - radius * 0.87, c.y() - 6), QPointF(c.x() + radius * 0.87, c.y() - 6));
    p.drawLine(QPointF(c.x() - radius * 0.87, c.y() + 6), QPointF(c.x() + radius * 0.87, c.y() + 6));
}

void DrawHub(QPainter& p)
{
    // Gauge ticks around the rim.
    for (int i = 0; i < 72; ++i) {
        const qreal a = qDegreesToRadians(i * 5.0);
        const qreal inner = (i % 6 == 0) ? 176 : 181;
        const QPointF dir(std::cos(a), std::sin(a));
        p.setPen(QPen(i % 6 == 0 ? QColor(0x6F, 0x7A, 0x86) : QColor(0x3C, 0x44, 0x4D), i % 6 == 0 ? 2 : 1));
        p.drawLine(HubCentre + dir * inner, HubCentre + dir * 187);
    }
    // Centre plate with the product name.
    QPainterPath plate;
    plate.addEllipse(HubCentre, 54, 54);
    QRadialGradient face(HubCentre - QPointF(15, 20), 80);
    face.setColorAt(0, QColor(0x3A, 0x42, 0x4C));
    face.setColorAt(1, QColor(0x15, 0x18, 0x1C));
    p.fillPath(plate, face);
    Bezel(p, plate, 3);
    p.setPen(QPen(AquaDim, 1));
    p.drawEllipse(HubCentre, 47, 47);
    Engrave(p, QRectF(HubCentre.x() - 52, HubCentre.y() - 20, 104, 24), "GRAVIK", 19, LabelSteel);
    Engrave(p, QRectF(HubCentre.x() - 50, HubCentre.y() + 6, 100, 14), "VGA CLOCK", 9, Aqua);
}

QPainterPath ButtonPath(const Button& b)
{
    const QRectF r = b.Body;
    QPainterPath path;
    switch (b.Form) {
    case Shape::Circle:
        path.addEllipse(r);
        break;
    case Shape::Capsule: {
        const qreal radius = std::min(r.width(), r.height()) / 2;
        path.addRoundedRect(r, radius, radius);
        break;
    }
    case Shape::RockerLeft:
    case Shape::RockerRight: {
        // One half of a split rocker: round on the outer end, nearly square where the halves meet.
        const qreal round = r.height() / 2, square = 4;
        const bool left = b.Form == Shape::RockerLeft;
        path.addRoundedRect(r, round, round);
        const QRectF inner = left ? QRectF(r.center().x(), r.top(), r.width() / 2, r.height())
                                  : QRectF(r.left(), r.top(), r.width() / 2, r.height());
        path = path.united(RoundRect(inner, square)).simplified();
        break;
    }
    }
    return path;
}

void DrawSymbol(QPainter& p, const Button& b, QColor color, QPointF shift)
{
    const QRectF r = b.Body.translated(shift);
    const QPointF c = r.center();
    switch (b.Symbol) {
    case Icon::Text:
        p.setFont(LabelFont(b.LabelSize));
        p.setPen(QColor(0, 0, 0, 180));
        p.drawText(r.translated(0, 1), Qt::AlignCenter, QString::fromStdString(b.Label));
        p.setPen(color);
        p.drawText(r, Qt::AlignCenter, QString::fromStdString(b.Label));
        break;
    case Icon::Power: {
        p.setPen(QPen(color, 2.4, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        const qreal radius = 8;
        p.drawArc(QRectF(c.x() - radius, c.y() - radius + 1, 2 * radius, 2 * radius), 60 * 16, -300 * 16);
        p.drawLine(QPointF(c.x(), c.y() - radius - 2), QPointF(c.x(), c.y() + 1));
        break;
    }
    case Icon::Info:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(c.x(), c.y() - 11), 2.6, 2.6);
        p.drawRoundedRect(QRectF(c.x() - 2.4, c.y() - 5, 4.8, 17), 1.5, 1.5);
        break;
    case Icon::Globe:
        break;
    }
}

// The boot button's lamp: lit while the start-up registration is on (picture 1).
void DrawBootLamp(QPainter& p, const Button& b, bool lit, QPointF shift)
{
    const QPointF c(b.Body.left() + 7 + shift.x(), b.Body.center().y() + shift.y());
    QRadialGradient lamp(c, 4);
    lamp.setColorAt(0, lit ? QColor(0xB8, 0xFF, 0x9A) : QColor(0x30, 0x38, 0x30));
    lamp.setColorAt(1, lit ? QColor(0x2E, 0xC8, 0x3A) : QColor(0x14, 0x18, 0x14));
    p.setPen(QPen(QColor(0x05, 0x06, 0x07), 1));
    p.setBrush(lamp);
    p.drawEllipse(c, 3.5, 3.5);
}

// One button picture over the bare skin beneath it.
void DrawButton(QPainter& p, const Button& b, State state, bool bootLit)
{
    const QPainterPath path = ButtonPath(b);
    const QPointF shift = state == State::Pressed ? QPointF(1, 1) : QPointF(0, 0);
    // Drop shadow, then the body.
    if (state != State::Pressed)
        p.fillPath(path.translated(1.5, 2), QColor(0, 0, 0, 120));
    switch (state) {
    case State::Normal: FillMetal(p, path, QColor(0x64, 0x6C, 0x77), QColor(0x25, 0x2A, 0x31)); break;
    case State::Hover: FillMetal(p, path, QColor(0x7E, 0x88, 0x94), QColor(0x33, 0x3A, 0x43)); break;
    case State::Pressed: FillMetal(p, path, QColor(0x15, 0x18, 0x1C), QColor(0x3A, 0x41, 0x4A)); break;
    }
    // Rim: a top highlight at rest, an aqua ring under the mouse, an amber ring when pressed.
    const QColor rim = state == State::Normal ? QColor(0xA8, 0xB2, 0xBD)
                     : state == State::Hover  ? Aqua
                                              : Amber;
    p.save();
    p.setClipPath(path);
    p.strokePath(path, QPen(rim, state == State::Normal ? 2 : 3));
    p.restore();
    p.strokePath(path, QPen(QColor(0x05, 0x06, 0x07), 1));

    QColor label = state == State::Normal ? LabelSteel : state == State::Hover ? Aqua : Amber;
    if (b.Symbol == Icon::Power && state == State::Normal)
        label = QColor(0xFF, 0x6E, 0x64);  // Exit stands apart at rest
    if (b.Stem == "set-") {
        DrawBootLamp(p, b, bootLit, shift);
        Button text = b;
        text.Body.adjust(11, 0, 0, 0);
        DrawSymbol(p, text, label, shift);
    } else {
        DrawSymbol(p, b, label, shift);
    }
}

// The skin without buttons: what lies beneath every button picture.
QImage BareSkin(const QPainterPath& outline)
{
    QImage skin(SkinWidth, SkinHeight, QImage::Format_RGB32);
    skin.fill(BodyDark);
    QPainter p(&skin);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    QRadialGradient body(HubCentre - QPointF(60, 80), 420);
    body.setColorAt(0, BodyLight);
    body.setColorAt(1, BodyDark);
    p.fillPath(outline, body);
    // Brushed texture: faint concentric rings on the body.
    p.save();
    p.setClipPath(outline);
    for (int radius = 8; radius < 420; radius += 3) {
        p.setPen(QPen(QColor(255, 255, 255, (radius / 3) % 2 ? 6 : 0), 1));
        p.drawEllipse(HubCentre, radius, radius);
    }
    p.restore();
    Bezel(p, outline, 5);

    // Plates of the two clock pods.
    const QPainterPath corePlate = RoundRect(QRectF(505, 238, 146, 100), 18);
    const QPainterPath memoryPlate = RoundRect(QRectF(436, 362, 150, 96), 18);
    for (const QPainterPath& plate : {corePlate, memoryPlate}) {
        FillMetal(p, plate, QColor(0x2A, 0x30, 0x37), QColor(0x16, 0x19, 0x1D));
        Bezel(p, plate, 2.5);
    }
    DrawHub(p);
    DisplayWell(p, CoreDisplay, "CORE");
    DisplayWell(p, MemoryDisplay, "MEM");
    DrawWebBadge(p);
    return skin;
}

struct Picture {
    std::string Suffix;
    State Look;
    bool BootLit;
};

std::vector<Picture> PicturesOf(const Button& b)
{
    if (b.Stem == "set-")  // 1 registered, 2 not registered, 3 pressed, 4 under the mouse
        return {{"1", State::Normal, true}, {"2", State::Normal, false},
                {"3", State::Pressed, false}, {"4", State::Hover, false}};
    return {{"1", State::Normal, false}, {"2", State::Hover, false}, {"3", State::Pressed, false}};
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
    const QPainterPath outline = SkinOutline();
    QImage bare = BareSkin(outline);
    CutAway(bare, outline, Fuchsia);

    QImage skin = bare.copy();
    bool written = true;
    for (const Button& b : Buttons) {
        for (const Picture& picture : PicturesOf(b)) {
            QImage image = bare.copy(b.Place);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::TextAntialiasing);
            DrawButton(p, b, picture.Look, picture.BootLit);
            p.end();
            written &= Save(image, folder, b.Stem + picture.Suffix + ".bmp");
            // The skin shows every button at rest (boot off) until its picture is loaded.
            if (picture.Suffix == (b.Stem == "set-" ? "2" : "1")) {
                QPainter s(&skin);
                s.drawImage(b.Place.topLeft(), image);
            }
        }
    }
    // The skin is written last: the build takes it as the sign that all pictures are there.
    written &= Save(skin, folder, "back.bmp");
    return written ? 0 : 1;
}
