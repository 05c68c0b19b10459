/*
 * Draws seeded test pictures into ARGB bitmaps and collects them into a picture table. DrawPicture
 * builds each picture in a double-precision canvas from a gradient, soft shapes, an optional wave
 * texture and noise, and packs it to bytes only at the end. NearCopy derives a variant of an
 * existing bitmap. TGeneratedTable chooses between the two for each picture, and every step draws
 * from one TRandom, so the order of the draws fixes the output for a seed.
 */
#include "generator.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace qvx::bench {

namespace {

// Channels on the 0..255 scale that shapes, texture and noise may push outside that range until
// Pack clamps them.
struct TColour {
    double R, G, B;
};

TColour RandomColour(TRandom& rng) {
    return {rng.Unit() * 255.0, rng.Unit() * 255.0, rng.Unit() * 255.0};
}

// Rounds each colour channel and clamps it to 0..255, with alpha in the top byte; r = -3.4 gives 0
// and r = 300.2 gives 255.
uint32_t Pack(int a, double r, double g, double b) {
    const auto byte = [](double v) {
        return static_cast<uint32_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
    };
    return static_cast<uint32_t>(std::clamp(a, 0, 255)) << 24 | byte(r) << 16 | byte(g) << 8 |
           byte(b);
}

int ChannelOf(uint32_t pixel, int shift) {
    return static_cast<int>((pixel >> shift) & 0xFF);
}

} // namespace

TBitmap32 DrawPicture(TRandom& rng, int width, int height) {
    std::vector<TColour> canvas(static_cast<size_t>(width) * height);

    // Background: a linear or radial gradient between two colours, like sky, walls or studio
    // backdrops.
    const TColour from = RandomColour(rng);
    const TColour to = RandomColour(rng);
    const bool radial = rng.Range(0, 3) == 0;
    const double angle = rng.Unit() * 6.283185307179586;
    const double dx = std::cos(angle), dy = std::sin(angle);
    const double cx = rng.Unit() * width, cy = rng.Unit() * height;
    const double diagonal = std::hypot(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Radial backgrounds use the distance from (cx, cy) as a share of the diagonal. Linear
            // ones project onto the angle's direction with the centre at 0.5, so a 75 x 75 picture
            // at 45 degrees gives 0.5 + 53.0 / 106.1 = 1.0 at its bottom-right corner.
            double t = radial ? std::hypot(x - cx, y - cy) / diagonal
                              : 0.5 + ((x - width / 2.0) * dx + (y - height / 2.0) * dy) / diagonal;
            t = std::clamp(t, 0.0, 1.0);
            canvas[static_cast<size_t>(y) * width + x] = {from.R + (to.R - from.R) * t,
                                                          from.G + (to.G - from.G) * t,
                                                          from.B + (to.B - from.B) * t};
        }
    }

    // Shapes: ellipses and rectangles with soft edges, some of them shaded.
    const int shapes = rng.Range(1, 6);
    for (int s = 0; s < shapes; ++s) {
        const TColour colour = RandomColour(rng);
        const double sx = rng.Unit() * width, sy = rng.Unit() * height;
        // Radii start at 3, so the divisions below never divide by zero and every shape stays
        // visible.
        const double rx = 3 + rng.Unit() * width / 2.5, ry = 3 + rng.Unit() * height / 2.5;
        const bool ellipse = rng.Range(0, 1) == 0;
        const double shade = rng.Unit() * 0.6;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const double ux = (x - sx) / rx, uy = (y - sy) / ry;
                const double inside = ellipse ? 1.0 - std::sqrt(ux * ux + uy * uy)
                                              : 1.0 - std::max(std::abs(ux), std::abs(uy));
                if (inside <= 0)
                    continue;
                // Coverage reaches 1 once inside passes 1/6; at inside 0.1 the shape blends 60 %
                // over what lies beneath.
                const double cover = std::min(1.0, inside * 6.0); // soft edge
                // Shading brightens where ux + uy is negative (upper left) and darkens towards the
                // lower right; light above 1 can push a channel past 255, which Pack clamps.
                const double light = 1.0 - shade * (ux + uy) * 0.5;
                TColour& c = canvas[static_cast<size_t>(y) * width + x];
                c.R += (colour.R * light - c.R) * cover;
                c.G += (colour.G * light - c.G) * cover;
                c.B += (colour.B * light - c.B) * cover;
            }
        }
    }

    // Texture: a wave pattern (fabric, foliage, water) over part of the pictures.
    if (rng.Range(0, 1) == 0) {
        const double fx = 0.2 + rng.Unit() * 1.2, fy = 0.2 + rng.Unit() * 1.2;
        const double amplitude = 4 + rng.Unit() * 22;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const double w = amplitude * std::sin(x * fx) * std::cos(y * fy);
                TColour& c = canvas[static_cast<size_t>(y) * width + x];
                c.R += w;
                c.G += w;
                c.B += w;
            }
        }
    }

    // Sensor noise, and an alpha channel that a few formats carry.
    const int noise = rng.Range(0, 8);
    // One picture in twenty gets an alpha ramp along x + y: 255 at the top-left, and 255 - 148 *
    // 255 / 150 = 4 at the bottom-right of a 75 x 75 picture.
    const bool translucent = rng.Range(0, 19) == 0;
    TBitmap32 bitmap(width, height);
    for (int y = 0; y < height; ++y) {
        uint32_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const TColour& c = canvas[static_cast<size_t>(y) * width + x];
            // Draws nothing when noise is 0, so the number of draws, and with it every later
            // picture, depends on noise.
            const auto jitter = [&] { return noise == 0 ? 0 : rng.Range(-noise, noise); };
            const int alpha = translucent ? 255 - (x + y) * 255 / (width + height) : 255;
            row[x] = Pack(alpha, c.R + jitter(), c.G + jitter(), c.B + jitter());
        }
    }
    return bitmap;
}

TBitmap32 NearCopy(const TBitmap32& source, TRandom& rng) {
    TBitmap32 copy(source.Width(), source.Height());
    // The shift is shared by the three colour channels while noise is drawn per channel; alpha is
    // copied unchanged.
    const int noise = rng.Range(0, 12);
    const int shift = rng.Range(-12, 12);
    for (int y = 0; y < source.Height(); ++y) {
        const uint32_t* from = source.ScanLine(y);
        uint32_t* to = copy.ScanLine(y);
        for (int x = 0; x < source.Width(); ++x) {
            const uint32_t p = from[x];
            const auto moved = [&](int channelShift) {
                return ChannelOf(p, channelShift) + shift +
                       (noise == 0 ? 0 : rng.Range(-noise, noise));
            };
            to[x] = Pack(ChannelOf(p, 24), moved(16), moved(8), moved(0));
        }
    }
    // A small edit (a logo, a date stamp, a crop edge) in a third of the copies.
    if (rng.Range(0, 2) == 0) {
        // Patch sides run from 3 to a third of the side (3..25 on 75 pixels); the origin range
        // keeps the patch inside, and the loop bounds clip it on pictures narrower than 3.
        const int w = rng.Range(3, std::max(3, source.Width() / 3));
        const int h = rng.Range(3, std::max(3, source.Height() / 3));
        const int x0 = rng.Range(0, source.Width() - std::min(w, source.Width()));
        const int y0 = rng.Range(0, source.Height() - std::min(h, source.Height()));
        const uint32_t stamp = Pack(255, rng.Unit() * 255, rng.Unit() * 255, rng.Unit() * 255);
        for (int y = y0; y < std::min(source.Height(), y0 + h); ++y) {
            for (int x = x0; x < std::min(source.Width(), x0 + w); ++x)
                copy.ScanLine(y)[x] = stamp;
        }
    }
    return copy;
}

TGeneratedTable::TGeneratedTable(const TGeneratorOptions& options) {
    TRandom rng(options.Seed);
    // All names are built before any object takes c_str from them, and fNames never changes
    // afterwards, so those pointers stay valid for the table's life.
    fNames.reserve(static_cast<size_t>(options.Count));
    for (int k = 0; k < options.Count; ++k)
        fNames.push_back("/home/user/Pictures/" + std::to_string(2000 + k % 25) + "/IMG_" +
                         std::to_string(100000 + k) + ".jpg");
    fImages.reserve(static_cast<size_t>(options.Count));
    for (int k = 0; k < options.Count; ++k) {
        auto image = std::make_unique<TCVImageObject>();
        // The first picture is always drawn, because the k > 0 check short-circuits before any
        // draw. Later pictures become near-copies with a chance of NearCopyPercent in 100, copying
        // a uniformly chosen earlier picture, which may itself be a near-copy.
        if (k > 0 && rng.Range(0, 99) < options.NearCopyPercent) {
            const int source = rng.Range(0, k - 1);
            image->Bitmap = NearCopy(fImages[static_cast<size_t>(source)]->Bitmap, rng);
            ++fNearCopies;
        } else {
            image->Bitmap = DrawPicture(rng, options.Width, options.Height);
        }
        TCVObject object;
        object.FileName = fNames[static_cast<size_t>(k)].c_str();
        // Stays valid after image moves into fImages, because moving a unique_ptr keeps the object
        // it owns in place.
        object.ImageObject = image.get();
        object.OriginalDimensions = {rng.Range(640, 6000), rng.Range(480, 4000)};
        object.ProcessedDimensions = {options.Width, options.Height};
        fObjects.push_back(object);
        fImages.push_back(std::move(image));
    }
}

// Keeps one table per count for the rest of the process. operator[] inserts a null entry on first
// use, and map nodes never move, so references returned earlier survive later calls with other
// counts.
const TGeneratedTable& SharedGeneratedTable(int count) {
    static std::map<int, std::unique_ptr<TGeneratedTable>> tables;
    auto& table = tables[count];
    if (!table) {
        TGeneratorOptions options;
        options.Count = count;
        table = std::make_unique<TGeneratedTable>(options);
    }
    return *table;
}

} // namespace qvx::bench
