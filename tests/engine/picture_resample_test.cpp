// Compare-size resampling: exact size, filters, constant pictures, the Lanczos3 helpers.

#include <QImage>

#include <string>

#include <gtest/gtest.h>

#include "picture/decoders.h"
#include "picture/resample.h"
#include "picture_fixtures.h"

namespace qvx::test {
namespace {

// Loads a 37x23 single-colour PNG through FILoadPictureResampled with every filter from rsBox to
// rsLanczos3 and at every size in the list, then counts the pixels that differ from the expected
// colour. Any rounding or edge handling that moves even one pixel off the colour gives a nonzero
// count.
TEST(PictureResample, ConstantPictureStaysConstantForEveryFilterAndSize) {
    QVX_REQUIRE_FREEIMAGE();
    TPictureDir dir;
    const struct {
        int Bpp;
        uint32_t Colour;
        uint32_t Expected;
    } pictures[] = {
        {24, 0x000AC882u, 0xFF0AC882u}, // 24 bits: alpha becomes 255
        {32, 0x4D0AC882u, 0x4D0AC882u}, // 32 bits: FreeImage's alpha is kept
    };
    // The sizes mix shrinking and stretching on each axis: 10x10000 shrinks the width 3.7 times
    // (37 to 10) while it stretches the height about 435 times (23 to 10000).
    const struct { int W, H; } sizes[] = {{75, 75}, {10, 10000}, {300, 7}, {10, 10}};
    for (const auto& p : pictures) {
        const std::string path = dir.Path("constant" + std::to_string(p.Bpp) + ".png");
        ASSERT_TRUE(SaveAndUnload(MakeConstant(37, 23, p.Bpp, p.Colour), FIF_PNG, path));
        for (int filter = rsBox; filter <= rsLanczos3; ++filter) {
            for (const auto& s : sizes) {
                TBitmap32 bitmap;
                int ow = 0, oh = 0, format = 0;
                ASSERT_TRUE(
                    FILoadPictureResampled(path.c_str(), bitmap, s.W, s.H, filter, ow, oh, format));
                // ow and oh give the source picture's size, not the requested size, so they stay
                // 37x23 for every target.
                EXPECT_EQ(ow, 37);
                EXPECT_EQ(oh, 23);
                ASSERT_EQ(bitmap.Width(), s.W);
                ASSERT_EQ(bitmap.Height(), s.H);
                int bad = 0;
                for (int y = 0; y < s.H; ++y)
                    for (int x = 0; x < s.W; ++x)
                        bad += bitmap.Pixel(x, y) != p.Expected;
                EXPECT_EQ(bad, 0) << "filter " << filter << " at " << s.W << "x" << s.H << " bpp "
                                  << p.Bpp;
            }
        }
    }
}

// Checks that each output matches FreeImage's own Rescale when the loop index is cast straight to
// FREE_IMAGE_FILTER, so the filter number must reach FreeImage with no remapping.
TEST(PictureResample, FilterGoesToFreeImageUnchanged) {
    QVX_REQUIRE_FREEIMAGE();
    TPictureDir dir;
    const std::string path = dir.Path("noise.bmp");
    // Noise tells the filters apart; enlarging shows each kernel's shape.
    FIBITMAP* noise = MakeConstant(32, 24, 24, 0);
    uint32_t seed = 12345;
    for (int row = 0; row < 24; ++row) {
        BYTE* line = TFreeImageWriter::Get().GetScanLine(noise, row);
        for (int i = 0; i < 32 * 3; ++i) {
            // A fixed-seed linear congruential step gives the same noise on every run. The shift
            // by 16 keeps the upper bits, because the low bits of a power-of-two generator repeat
            // after a short period.
            seed = seed * 1103515245u + 12345u;
            line[i] = static_cast<BYTE>(seed >> 16);
        }
    }
    ASSERT_TRUE(SaveAndUnload(noise, FIF_BMP, path));
    const TFreeImageApi& api = FreeImage().Api();
    constexpr int W = 77, H = 53;
    std::vector<std::vector<uint32_t>> outputs;
    for (int filter = rsBox; filter <= rsLanczos3; ++filter) {
        TBitmap32 ours;
        int ow = 0, oh = 0, format = 0;
        ASSERT_TRUE(FILoadPictureResampled(path.c_str(), ours, W, H, filter, ow, oh, format));

        // The same rescale done by hand on FreeImage's bitmap, rows turned top-first.
        FIBITMAP* full = api.Load(FIF_BMP, path.c_str(), 0);
        ASSERT_NE(full, nullptr);
        FIBITMAP* small = api.Rescale(full, W, H, static_cast<FREE_IMAGE_FILTER>(filter));
        api.Unload(full);
        ASSERT_NE(small, nullptr);
        // Requiring 24 bits makes the 3-byte pixel stride used in the loop below valid.
        ASSERT_EQ(api.GetBPP(small), 24u);
        std::vector<uint32_t> words;
        for (int y = 0; y < H; ++y) {
            const BYTE* line = TFreeImageWriter::Get().GetScanLine(small, H - 1 - y);
            for (int x = 0; x < W; ++x) {
                // The byte at x*3+2 goes to bits 16–23 and the byte at x*3 goes to bits 0–7. Alpha
                // is forced to 255, as the 24-bit case in the first test expects.
                const uint32_t want = 0xFF000000u | (uint32_t(line[x * 3 + 2]) << 16) |
                                      (uint32_t(line[x * 3 + 1]) << 8) | line[x * 3];
                ASSERT_EQ(ours.Pixel(x, y), want) << "filter " << filter << " at " << x << "," << y;
                words.push_back(want);
            }
        }
        api.Unload(small);
        outputs.push_back(words);
    }
    // Each filter leaves its own mark, so a wrong index would show.
    for (size_t a = 0; a < outputs.size(); ++a)
        for (size_t b = a + 1; b < outputs.size(); ++b)
            EXPECT_NE(outputs[a], outputs[b]) << "filters " << a << " and " << b;
}

// Sources from 1x1 up to 4000x1 and 1x4000 must all come out at exactly 75x60, so the aspect ratio
// is ignored here.
TEST(PictureResample, SizeIsAlwaysTheCompareSizeWhateverTheShape) {
    QVX_REQUIRE_FREEIMAGE();
    TPictureDir dir;
    const struct { int W, H; } shapes[] = {{1, 1}, {4000, 1}, {1, 4000}, {5, 3}};
    for (const auto& s : shapes) {
        const std::string path =
            dir.Path("shape" + std::to_string(s.W) + "x" + std::to_string(s.H) + ".png");
        ASSERT_TRUE(SaveAndUnload(MakeConstant(s.W, s.H, 24, 0x00336699u), FIF_PNG, path));
        for (int filter = rsBox; filter <= rsLanczos3; ++filter) {
            TBitmap32 bitmap;
            int ow = 0, oh = 0, format = 0;
            ASSERT_TRUE(
                FILoadPictureResampled(path.c_str(), bitmap, 75, 60, filter, ow, oh, format))
                << s.W << "x" << s.H << " filter " << filter;
            EXPECT_EQ(bitmap.Width(), 75);
            EXPECT_EQ(bitmap.Height(), 60);
            // The far corner must be filled too. It carries 0xFF alpha because the saved PNG is
            // 24-bit.
            EXPECT_EQ(bitmap.Pixel(74, 59), 0xFF336699u);
            EXPECT_EQ(ow, s.W);
            EXPECT_EQ(oh, s.H);
        }
    }
}

// Works on in-memory bitmaps only, so it needs no FreeImage check. The 0x80 alpha in the constant
// must come through unchanged, so alpha is resampled like the colour channels.
TEST(PictureResample, Lanczos3KeepsConstantsAndTheQuadrants) {
    TBitmap32 constant(37, 23);
    std::fill(constant.Bits(), constant.Bits() + 37 * 23, 0x800AC882u);
    // 37x23 is the source's own size, and 3x2 is a large reduction.
    for (const auto& [w, h] : {std::pair{75, 75}, {10, 100}, {3, 2}, {37, 23}}) {
        TBitmap32 out;
        ASSERT_TRUE(ResampleBitmap32(constant, w, h, out));
        ASSERT_EQ(out.Width(), w);
        ASSERT_EQ(out.Height(), h);
        for (int i = 0; i < w * h; ++i)
            ASSERT_EQ(out.Bits()[i], 0x800AC882u) << w << "x" << h;
    }
    // Downscaled quadrants keep their colour in the middle of each quadrant.
    QImage picture(FixtureWidth, FixtureHeight, QImage::Format_ARGB32);
    for (int y = 0; y < FixtureHeight; ++y)
        for (int x = 0; x < FixtureWidth; ++x)
            picture.setPixel(x, y, ExpectedPixel(TDepth::Rgb24, x, y));
    TBitmap32 small;
    // By this file's own case table, the two false arguments mean the aspect ratio is not kept and
    // enlarging is allowed.
    ASSERT_TRUE(ScaleBitmapTo32(picture, 16, 12, small, false, false));
    // Pixels more than the kernel's reach (3 pixels here) from a quadrant edge.
    EXPECT_EQ(small.Pixel(2, 2), ExpectedPixel(TDepth::Rgb24, 0, 0));
    EXPECT_EQ(small.Pixel(13, 2), ExpectedPixel(TDepth::Rgb24, FixtureWidth - 1, 0));
    EXPECT_EQ(small.Pixel(2, 9), ExpectedPixel(TDepth::Rgb24, 0, FixtureHeight - 1));
    TBitmap32 none;
    // An empty source and a zero target width each make ResampleBitmap32 return false rather than
    // an empty bitmap.
    EXPECT_FALSE(ResampleBitmap32(TBitmap32(), 10, 10, none));
    EXPECT_FALSE(ResampleBitmap32(constant, 0, 10, none));
}

TEST(PictureResample, ScaleBitmapAspectAndEnlargeRules) {
    QImage source(200, 100, QImage::Format_ARGB32);
    source.fill(0xFF204060u);
    // Traced for the 200x100 source with aspect kept: 160x120 takes min(0.8, 1.2) = 0.8 and gives
    // 160x80, and 400x300 takes min(2, 3) = 2 and gives 400x200. 100000x1 takes 0.01 and gives
    // 2x1, so the height rounds to 1, not 0.
    const struct {
        int W, H;
        bool KeepAspect, NoEnlarge;
        int ExpectedW, ExpectedH;
    } cases[] = {
        {160, 120, true, false, 160, 80},   // fitted inside, aspect kept
        {160, 120, false, false, 160, 120}, // stretched
        {400, 300, true, true, 200, 100},   // no enlarging: unchanged copy
        {400, 300, true, false, 400, 200},  // enlarged to fit
        {200, 100, false, false, 200, 100}, // already that size
        {100000, 1, true, false, 2, 1},     // never a side of 0
    };
    for (const auto& c : cases) {
        QImage out;
        ASSERT_TRUE(ScaleBitmap(source, c.W, c.H, out, c.KeepAspect, c.NoEnlarge));
        EXPECT_EQ(out.size(), QSize(c.ExpectedW, c.ExpectedH)) << c.W << "x" << c.H;
        // The centre pixel shows the fill colour survives every case, the unchanged copy included.
        EXPECT_EQ(out.pixel(out.width() / 2, out.height() / 2), 0xFF204060u);
        TBitmap32 out32;
        // ScaleBitmapTo32 must pick the same size as ScaleBitmap for the same rules.
        ASSERT_TRUE(ScaleBitmapTo32(source, c.W, c.H, out32, c.KeepAspect, c.NoEnlarge));
        EXPECT_EQ(out32.Width(), c.ExpectedW);
        EXPECT_EQ(out32.Height(), c.ExpectedH);
    }
    QImage out;
    // An empty QImage source makes ScaleBitmap return false.
    EXPECT_FALSE(ScaleBitmap(QImage(), 10, 10, out, false, false));
}

} // namespace
} // namespace qvx::test
