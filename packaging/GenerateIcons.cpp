// Draws the desktop icons of the three programs into a hicolor icon theme folder: PNG pictures in
// the usual sizes and a scalable SVG of the same design. Each design is a short list of shapes in
// a 64 × 64 unit square, so the pictures and the SVG cannot drift apart.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Design {
    std::string Name;
    QColor Accent;
    // The program's sign, in units of the 64 × 64 square: closed polygons, filled with Accent.
    std::vector<std::vector<QPointF>> Sign;
};

const std::vector<Design>& Designs()
{
    static const std::vector<Design> designs{
        // A dial needle over a scale mark: the clock utility.
        {"gravik", QColor(0x4f, 0xe3, 0xf0),
         {{{30, 34}, {44, 16}, {46, 18}, {34, 38}},
          {{14, 40}, {20, 40}, {20, 43}, {14, 43}},
          {{44, 40}, {50, 40}, {50, 43}, {44, 43}},
          {{29, 46}, {35, 46}, {35, 49}, {29, 49}}}},
        // A lightning bolt: the voltage and mode utility.
        {"volbrin", QColor(0xff, 0xb3, 0x3b),
         {{{36, 10}, {20, 36}, {31, 36}, {26, 54}, {44, 26}, {33, 26}}}},
        // A cube: the 3D load renderer.
        {"fur", QColor(0x8c, 0xe0, 0x5a),
         {{{32, 12}, {50, 22}, {32, 32}, {14, 22}},
          {{14, 25}, {30, 34}, {30, 52}, {14, 43}},
          {{34, 34}, {50, 25}, {50, 43}, {34, 52}}}},
    };
    return designs;
}

constexpr QColor Face(0x25, 0x2b, 0x33);
constexpr QColor Rim(0x8a, 0x96, 0xa3);

void Paint(QPainter& p, const Design& design, double scale)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    p.setPen(QPen(Rim, 3));
    p.setBrush(Face);
    p.drawEllipse(QPointF(32, 32), 29, 29);
    p.setPen(Qt::NoPen);
    p.setBrush(design.Accent);
    for (const auto& polygon : design.Sign)
        p.drawPolygon(polygon.data(), static_cast<int>(polygon.size()));
}

std::string Svg(const Design& design)
{
    std::string svg =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">\n"
        "  <circle cx=\"32\" cy=\"32\" r=\"29\" fill=\"" + Face.name().toStdString() +
        "\" stroke=\"" + Rim.name().toStdString() + "\" stroke-width=\"3\"/>\n";
    for (const auto& polygon : design.Sign) {
        svg += "  <polygon fill=\"" + design.Accent.name().toStdString() + "\" points=\"";
        for (const QPointF& point : polygon)
            svg += std::to_string(static_cast<int>(point.x())) + "," +
                   std::to_string(static_cast<int>(point.y())) + " ";
        svg.back() = '"';
        svg += "/>\n";
    }
    return svg + "</svg>\n";
}

bool Write(const Design& design, const fs::path& theme)
{
    bool written = true;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const fs::path folder = theme / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
        fs::create_directories(folder);
        QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
        icon.fill(Qt::transparent);
        {
            QPainter p(&icon);
            Paint(p, design, size / 64.0);
        }
        const fs::path file = folder / (design.Name + ".png");
        written &= icon.save(QString::fromStdString(file.string()), "PNG");
    }
    const fs::path scalable = theme / "scalable" / "apps";
    fs::create_directories(scalable);
    std::ofstream svg(scalable / (design.Name + ".svg"), std::ios::binary);
    svg << Svg(design);
    return written && static_cast<bool>(svg);
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <hicolor folder>\n", argv[0]);
        return 2;
    }
    bool written = true;
    for (const Design& design : Designs())
        written &= Write(design, argv[1]);
    if (!written)
        std::fprintf(stderr, "cannot write the icons into %s\n", argv[1]);
    return written ? 0 : 1;
}
