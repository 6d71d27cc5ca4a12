// Draws the fur renderer's textures at build time: sixteen shell layers fur_00.dds … fur_15.dds
// and the fin strip fur_fin_00.dds, uncompressed 32-bit DDS files with every mip level.
//
// A shell layer holds the cross-sections of the strands at its height: every strand has a root
// texel and a length, and layer s (at height (s + 1)/16) shows the strands that reach it, so the
// strands thin out from the inner to the outer layer. Strands darken towards their roots, where
// the neighbours shade them, and thin (fade) towards their tips.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int ShellSize = 128;
constexpr int ShellCount = 16;
constexpr int FinWidth = 256;
constexpr int FinHeight = 64;

// A small fixed generator, so every build draws the same fur.
class Random {
public:
    explicit Random(std::uint32_t seed) : State(seed) {}
    float Next()
    {
        State ^= State << 13;
        State ^= State >> 17;
        State ^= State << 5;
        return float(State & 0xFFFFFF) / float(0x1000000);
    }

private:
    std::uint32_t State;
};

struct Pixel {
    float R = 0, G = 0, B = 0, A = 0;  // colour not premultiplied
};

using Image = std::vector<Pixel>;

struct Strand {
    float Length;  // 0…1 of the fur's depth
    float Tint;    // -1…1: lighter or darker than the coat
};

// The coat: a warm brown with lighter tips.
Pixel StrandColour(const Strand& strand, float height)
{
    float shade = 0.30f + 0.70f * std::pow(height, 0.8f);  // shadowed near the skin
    float tint = 1.0f + 0.18f * strand.Tint;
    float tipLight = 0.25f * std::max(0.0f, height / strand.Length - 0.6f);
    auto channel = [&](float base) { return std::clamp((base * tint + tipLight) * shade, 0.0f, 1.0f); };
    return {channel(0.78f), channel(0.55f), channel(0.32f), 1.0f};
}

std::vector<Strand> PlantStrands(Random& random)
{
    std::vector<Strand> strands(ShellSize * ShellSize, Strand{0.0f, 0.0f});
    for (auto& strand : strands) {
        if (random.Next() > 0.55f)
            continue;  // bare skin between the strands
        strand.Length = 0.25f + 0.75f * std::sqrt(random.Next());
        strand.Tint = random.Next() * 2.0f - 1.0f;
    }
    return strands;
}

Image ShellLayer(const std::vector<Strand>& strands, int layer)
{
    const float height = float(layer + 1) / ShellCount;
    Image image(strands.size());
    for (std::size_t i = 0; i < strands.size(); ++i) {
        const Strand& strand = strands[i];
        if (strand.Length < height)
            continue;
        Pixel pixel = StrandColour(strand, height);
        float toTip = height / strand.Length;
        pixel.A = 1.0f - 0.6f * toTip * toTip;  // the strand thins towards its tip
        image[i] = pixel;
    }
    return image;
}

// Fins: strands seen from the side, rooted in the first row and leaning a little.
Image FinStrip(Random& random)
{
    Image image(FinWidth * FinHeight);
    for (int strandIndex = 0; strandIndex < FinWidth * 3 / 4; ++strandIndex) {
        Strand strand{0.35f + 0.65f * std::sqrt(random.Next()), random.Next() * 2.0f - 1.0f};
        float x = random.Next() * FinWidth;
        float lean = (random.Next() - 0.5f) * 0.5f;
        int top = int(strand.Length * (FinHeight - 1));
        for (int y = 0; y <= top; ++y) {
            float height = float(y) / (FinHeight - 1);
            int column = (int(x + lean * y) % FinWidth + FinWidth) % FinWidth;
            Pixel pixel = StrandColour(strand, height);
            float toTip = height / strand.Length;
            pixel.A = 0.9f * (1.0f - 0.7f * toTip * toTip);
            Pixel& target = image[std::size_t(y) * FinWidth + std::size_t(column)];
            if (pixel.A > target.A)
                target = pixel;
        }
    }
    return image;
}

// The next level: each texel averages four, colours weighted by their coverage so that bare
// texels do not darken the strands.
Image HalfSize(const Image& image, int width, int height)
{
    const int w = std::max(1, width / 2), h = std::max(1, height / 2);
    Image half(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Pixel sum;
            int count = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    int sx = std::min(width - 1, 2 * x + dx), sy = std::min(height - 1, 2 * y + dy);
                    const Pixel& p = image[std::size_t(sy) * width + sx];
                    sum.R += p.R * p.A;
                    sum.G += p.G * p.A;
                    sum.B += p.B * p.A;
                    sum.A += p.A;
                    ++count;
                }
            Pixel& out = half[std::size_t(y) * w + x];
            if (sum.A > 0.0f)
                out = {sum.R / sum.A, sum.G / sum.A, sum.B / sum.A, sum.A / float(count)};
        }
    return half;
}

void Put(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(value >> (8 * i)));
}

std::uint32_t Argb(const Pixel& p)
{
    auto byte = [](float v) { return std::uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return byte(p.A) << 24 | byte(p.R) << 16 | byte(p.G) << 8 | byte(p.B);
}

// A DDS file: the header with the mip count, then every level, rows top first.
std::vector<std::uint8_t> Dds(Image image, int width, int height)
{
    int levels = 1;
    while ((width >> (levels - 1)) > 1 || (height >> (levels - 1)) > 1)
        ++levels;
    std::vector<std::uint8_t> out;
    Put(out, 0x20534444);  // "DDS "
    Put(out, 124);
    Put(out, 0x1 | 0x2 | 0x4 | 0x1000 | 0x8 | 0x20000);  // caps, size, pitch, format, mip count
    Put(out, std::uint32_t(height));
    Put(out, std::uint32_t(width));
    Put(out, std::uint32_t(width * 4));
    Put(out, 0);
    Put(out, std::uint32_t(levels));
    for (int i = 0; i < 11; ++i)
        Put(out, 0);
    Put(out, 32);
    Put(out, 0x41);  // RGB with alpha
    Put(out, 0);
    Put(out, 32);
    for (std::uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u})
        Put(out, mask);
    Put(out, 0x1000 | 0x8 | 0x400000);  // texture, complex, mip map
    for (int i = 0; i < 4; ++i)
        Put(out, 0);
    for (int level = 0; level < levels; ++level) {
        for (const Pixel& p : image)
            Put(out, Argb(p));
        image = HalfSize(image, width, height);
        width = std::max(1, width / 2);
        height = std::max(1, height / 2);
    }
    return out;
}

bool Write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(file);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <Media folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    Random random(0x46757221);
    const auto strands = PlantStrands(random);
    for (int layer = 0; layer < ShellCount; ++layer) {
        char name[32];
        std::snprintf(name, sizeof name, "fur_%02d.dds", layer);
        if (!Write(folder / name, Dds(ShellLayer(strands, layer), ShellSize, ShellSize)))
            return 1;
    }
    return Write(folder / "fur_fin_00.dds", Dds(FinStrip(random), FinWidth, FinHeight)) ? 0 : 1;
}
