// Decoding pictures into 32-bit bitmaps: formats, bit depths, alpha, layout, bad input.

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "picture/cvfunctions.h"
#include "picture/decoders.h"
#include "picture/freeimagebinding.h"
#include "picture/resample.h"
#include "picture_fixtures.h"

namespace qvx::test {
namespace {

/// Compares bitmap with the fixture of depth. tolerance 0 checks every pixel; a lossy format
/// is checked away from the quadrant edges, where its artefacts are.
void ExpectFixture(const TBitmap32& bitmap, TDepth depth, int tolerance, const std::string& what) {
    // The size must match before any pixel is read; ASSERT stops here on a mismatch.
    ASSERT_EQ(bitmap.Width(), FixtureWidth) << what;
    ASSERT_EQ(bitmap.Height(), FixtureHeight) << what;
    int bad = 0;
    for (int y = 0; y < FixtureHeight; ++y) {
        for (int x = 0; x < FixtureWidth; ++x) {
            // qx and qy are positions inside the pixel's quadrant. With a nonzero tolerance,
            // anything within 3 pixels of a quadrant edge is skipped.
            const int qx = x % (FixtureWidth / 2), qy = y % (FixtureHeight / 2);
            if (tolerance > 0 &&
                (qx < 3 || qx >= FixtureWidth / 2 - 3 || qy < 3 || qy >= FixtureHeight / 2 - 3))
                continue;
            const uint32_t want = ExpectedPixel(depth, x, y);
            const uint32_t got = bitmap.Pixel(x, y);
            // Alpha must match exactly even when a tolerance is given; only the three colour bytes
            // may differ by up to tolerance.
            bool same = (got >> 24) == (want >> 24);
            for (int shift = 0; shift < 24; shift += 8)
                same = same && std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) <=
                                   tolerance;
            // Every mismatch fails the test, but only the first three are reported, to keep the
            // output short.
            if (!same && bad++ < 3)
                ADD_FAILURE() << what << " pixel (" << x << "," << y << ") is " << std::hex << got
                              << ", expected " << want;
        }
    }
}

struct TFormatCase {
    // The file extension to save under. Aliases repeat a format with a different extension.
    const char* Extension;
    FREE_IMAGE_FORMAT Format;
    FREE_IMAGE_FORMAT Detected; // the PNM family is told apart by one plugin
    TDepth Depth;
    // Flags passed to the save call, such as the JPEG quality or ASCII output for PNM.
    int Flags;
    // The per-channel difference allowed by ExpectFixture. A value of 0 also checks the quadrant
    // edges.
    int Tolerance;
};

// Every type of the search's file-type table that FreeImage can write, with each alias.
const TFormatCase FormatCases[] = {
    {"bmp", FIF_BMP, FIF_BMP, TDepth::Rgb24, 0, 0},
    {"jpg", FIF_JPEG, FIF_JPEG, TDepth::Rgb24, JPEG_QUALITYSUPERB | JPEG_SUBSAMPLING_444, 6},
    {"jpeg", FIF_JPEG, FIF_JPEG, TDepth::Rgb24, JPEG_QUALITYSUPERB | JPEG_SUBSAMPLING_444, 6},
    {"jpe", FIF_JPEG, FIF_JPEG, TDepth::Rgb24, JPEG_QUALITYSUPERB | JPEG_SUBSAMPLING_444, 6},
    {"jif", FIF_JPEG, FIF_JPEG, TDepth::Rgb24, JPEG_QUALITYSUPERB | JPEG_SUBSAMPLING_444, 6},
    {"jng", FIF_JNG, FIF_JNG, TDepth::Rgb24, JPEG_QUALITYSUPERB | JPEG_SUBSAMPLING_444, 10},
    {"png", FIF_PNG, FIF_PNG, TDepth::Rgb24, 0, 0},
    {"tif", FIF_TIFF, FIF_TIFF, TDepth::Rgb24, 0, 0},
    {"tiff", FIF_TIFF, FIF_TIFF, TDepth::Rgb24, 0, 0},
    {"tga", FIF_TARGA, FIF_TARGA, TDepth::Rgb24, 0, 0},
    {"targa", FIF_TARGA, FIF_TARGA, TDepth::Rgb24, 0, 0},
    {"ppm", FIF_PPMRAW, FIF_PBM, TDepth::Rgb24, 0, 0},
    {"ppm", FIF_PPM, FIF_PBM, TDepth::Rgb24, PNM_SAVE_ASCII, 0},
    {"pgm", FIF_PGMRAW, FIF_PBM, TDepth::Grey8, 0, 0},
    {"pbm", FIF_PBM, FIF_PBM, TDepth::Mono1White0, PNM_SAVE_ASCII, 0},
    {"psd", FIF_PSD, FIF_PSD, TDepth::Rgb24, 0, 0},
    {"xpm", FIF_XPM, FIF_XPM, TDepth::Rgb24, 0, 0},
    {"gif", FIF_GIF, FIF_GIF, TDepth::Pal8, 0, 0},
    {"wbmp", FIF_WBMP, FIF_WBMP, TDepth::Mono1, 0, 0},
    {"j2k", FIF_J2K, FIF_J2K, TDepth::Rgb24, 1, 4},
    {"j2c", FIF_J2K, FIF_J2K, TDepth::Rgb24, 1, 4},
    {"jp2", FIF_JP2, FIF_JP2, TDepth::Rgb24, 1, 4},
    {"hdr", FIF_HDR, FIF_HDR, TDepth::RgbF, 0, 1},
    {"exr", FIF_EXR, FIF_EXR, TDepth::RgbF, 0, 1},
    {"pfm", FIF_PFM, FIF_PFM, TDepth::RgbF, 0, 1},
};

TEST(PictureDecoders, EveryWritableTypeKeepsPixelsAndLayout) {
    QVX_REQUIRE_FREEIMAGE();
    TPictureDir dir;
    ASSERT_TRUE(dir.IsValid());
    for (const TFormatCase& c : FormatCases) {
        const std::string path =
            dir.Path(std::string("fixture-") + std::to_string(c.Format) + "." + c.Extension);
        ASSERT_TRUE(SaveAndUnload(MakeFixture(c.Depth), c.Format, path, c.Flags)) << path;

        int format = -2, ow = 0, oh = 0;
        // Detection must name the plugin that reads the file, which for the PNM family is the one
        // that tells them apart.
        EXPECT_EQ(FIGetFileFormat(path.c_str()), c.Detected) << path;

        TBitmap32 full;
        EXPECT_TRUE(FILoadPicture(path.c_str(), full, format, ow, oh)) << path;
        ExpectFixture(full, c.Depth, c.Tolerance, path + " (full size)");

        // At its own size the box filter copies pixels, so the compare bitmap shows layout.
        TBitmap32 compare;
        // Resampling with the box filter to the fixture's own size must give the same pixels as
        // the full load.
        ASSERT_TRUE(FILoadPictureResampled(path.c_str(), compare, FixtureWidth, FixtureHeight,
                                           rsBox, ow, oh, format))
            << path;
        // The original size is reported as well.
        EXPECT_EQ(ow, FixtureWidth);
        EXPECT_EQ(oh, FixtureHeight);
        ExpectFixture(compare, c.Depth, c.Tolerance, path + " (compare size)");
    }
}

TEST(PictureDecoders, QtWrittenXbmIsRead) {
    QVX_REQUIRE_FREEIMAGE();
    TPictureDir dir;
    QImage image(FixtureWidth, FixtureHeight, QImage::Format_RGB32);
    for (int y = 0; y < FixtureHeight; ++y)
        for (int x = 0; x < FixtureWidth; ++x)
            image.setPixel(x, y, ExpectedPixel(TDepth::Mono1, x, y));
    const std::string path = dir.Path("fixture.xbm");
    // The XBM file is written by Qt from a 1-bit image and then read back through FreeImage.
    ASSERT_TRUE(
        image.convertToFormat(QImage::Format_Mono).save(QString::fromStdString(path), "xbm"));
    TBitmap32 compare;
    int ow = 0, oh = 0, format = 0;
    ASSERT_TRUE(FILoadPictureResampled(path.c_str(), compare, FixtureWidth, FixtureHeight, rsBox,
                                       ow, oh, format));
    // The format is reported through the last out-parameter.
    EXPECT_EQ(format, FIF_XBM);
    ExpectFixture(compare, TDepth::Mono1, 0, path);
}

struct TDepthCase {
    const char* Name;
    TDepth Depth;
    FREE_IMAGE_FORMAT Format;
    const char* Extension;
    // 16-bit 565 and 555 use 8 because a 5-bit channel drops 3 low bits, so values can differ by
    // up to 7.
    int Tolerance;
};

// Palettes and greys expand to colours, 16-bit channels keep their high byte, and only the
// 32-bit picture keeps its alpha.
const TDepthCase DepthCases[] = {
    {"1-bit", TDepth::Mono1, FIF_BMP, "bmp", 0},
    {"4-bit palette", TDepth::Pal4, FIF_BMP, "bmp", 0},
    {"8-bit palette", TDepth::Pal8, FIF_BMP, "bmp", 0},
    {"8-bit grey", TDepth::Grey8, FIF_PNG, "png", 0},
    {"16-bit 565", TDepth::Rgb565, FIF_BMP, "bmp", 8},
    {"16-bit 555", TDepth::Rgb555, FIF_BMP, "bmp", 8},
    {"24-bit", TDepth::Rgb24, FIF_BMP, "bmp", 0},
    {"32-bit bmp", TDepth::Rgba32, FIF_BMP, "bmp", 0},
    {"32-bit png", TDepth::Rgba32, FIF_PNG, "png", 0},
    {"32-bit tiff", TDepth::Rgba32, FIF_TIFF, "tif", 0},
    {"32-bit targa", TDepth::Rgba32, FIF_TARGA, "tga", 0},
    {"48-bit", TDepth::Rgb48, FIF_PNG, "png", 0},
    {"16-bit grey", TDepth::Grey16, FIF_TIFF, "tif", 0},
    {"float grey", TDepth::GreyF, FIF_PFM, "pfm", 1},
};

TEST(PictureDecoders, BitDepthsExpandToColoursAndOnlyThirtyTwoBitsKeepAlpha) {
    QVX_REQUIRE_FREEIMAGE();
    TPictureDir dir;
    for (const TDepthCase& c : DepthCases) {
        const std::string path = dir.Path(std::string(c.Name) + "." + c.Extension);
        ASSERT_TRUE(SaveAndUnload(MakeFixture(c.Depth), c.Format, path)) << c.Name;
        TBitmap32 compare;
        int ow = 0, oh = 0, format = 0;
        ASSERT_TRUE(FILoadPictureResampled(path.c_str(), compare, FixtureWidth, FixtureHeight,
                                           rsBox, ow, oh, format))
            << c.Name;
        // Every depth is compared with its own fixture, so a palette, grey or float picture must
        // come out as the colours ExpectedPixel gives for that depth.
        ExpectFixture(compare, c.Depth, c.Tolerance, c.Name);
    }
}

// Palette transparency: kept for display, dropped for compare bitmaps, colours the same.
TEST(PictureDecoders, PaletteTransparencyIsKeptForDisplayOnly) {
    QVX_REQUIRE_FREEIMAGE();
    TPictureDir dir;
    const struct {
        FREE_IMAGE_FORMAT Format;
        const char* Name;
        // Alpha for palette entries 0 to 3; entry q holds quadrant q's colour.
        BYTE Table[4];
    } cases[] = {
        {FIF_PNG, "pal.png", {255, 128, 0, 64}},  // PNG takes any alpha per entry
        {FIF_GIF, "pal.gif", {255, 255, 0, 255}}, // GIF one transparent entry
    };
    for (const auto& c : cases) {
        FIBITMAP* dib = MakeFixture(TDepth::Pal8);
        // The setter takes a non-const table, hence the cast.
        TFreeImageWriter::Get().SetTransparencyTable(dib, const_cast<BYTE*>(c.Table), 4);
        const std::string path = dir.Path(c.Name);
        ASSERT_TRUE(SaveAndUnload(dib, c.Format, path)) << c.Name;
        TBitmap32 shown, compared;
        int format = 0, w = 0, h = 0;
        ASSERT_TRUE(FILoadPicture(path.c_str(), shown, format, w, h, TAlphaMode::Display));
        ASSERT_TRUE(FILoadPicture(path.c_str(), compared, format, w, h));
        // Each point lies two pixels in from a corner, so each one falls in exactly one quadrant.
        for (const auto& [x, y] : {std::pair{2, 2},
                                   {FixtureWidth - 3, 2},
                                   {2, FixtureHeight - 3},
                                   {FixtureWidth - 3, FixtureHeight - 3}}) {
            const int q = Quadrant(x, y);
            // For display, a quadrant takes its entry's alpha with its colour unchanged. For
            // example, PNG quadrant 2 gets alpha 0 on top of QuadrantColours[2].
            EXPECT_EQ(shown.Pixel(x, y), (uint32_t(c.Table[q]) << 24) | QuadrantColours[q])
                << c.Name << " quadrant " << q;
            // For compare bitmaps, alpha is forced to 0xFF and the colours stay the same.
            EXPECT_EQ(compared.Pixel(x, y), 0xFF000000u | QuadrantColours[q])
                << c.Name << " quadrant " << q;
        }
    }
}

TEST(PictureDecoders, FormatDetectionFollowsContentThenName) {
    QVX_REQUIRE_FREEIMAGE();
    TPictureDir dir;
    const std::string png = dir.Path("real.png");
    ASSERT_TRUE(SaveAndUnload(MakeFixture(TDepth::Rgb24), FIF_PNG, png));
    const QByteArray pngBytes = ReadBytes(png);
    // 300 bytes of 0x07 match no signature, so detection falls back to the extension.
    const QByteArray garbage(300, '\x07');
    struct {
        const char* Name;
        const QByteArray* Bytes;
        // Upper-case extensions in the cases show the name match ignores case.
        int Expected;
    } cases[] = {
        {"png-named.jpg", &pngBytes, FIF_PNG},     // content wins over the name
        {"png-named.ico", &pngBytes, FIF_UNKNOWN}, // icons go to other loaders
        {"png-named.ANI", &pngBytes, FIF_UNKNOWN},
        {"garbage.jpg", &garbage, FIF_JPEG}, // then the name
        {"garbage.TARGA", &garbage, FIF_TARGA},
        {"garbage.tga", &garbage, FIF_TARGA},
        {"garbage.mng", &garbage, FIF_MNG},
        {"garbage.pcd", &garbage, FIF_PCD},
        {"garbage.wbmp", &garbage, FIF_WBMP},
        {"garbage.CUT", &garbage, FIF_CUT},
        {"garbage.xyz", &garbage, FIF_UNKNOWN},
        {"garbage", &garbage, FIF_UNKNOWN},
    };
    for (const auto& c : cases) {
        const std::string path = dir.Path(c.Name);
        ASSERT_TRUE(WriteBytes(path, *c.Bytes));
        EXPECT_EQ(FIGetFileFormat(path.c_str()), c.Expected) << c.Name;
    }
    TBitmap32 bitmap;
    int format = 0, ow = 0, oh = 0;
    // A file detected as unknown is not loaded, and the bitmap is left empty.
    EXPECT_FALSE(FILoadPicture(dir.Path("png-named.ico").c_str(), bitmap, format, ow, oh));
    EXPECT_TRUE(bitmap.Empty());
}

TEST(PictureDecoders, LoadsFromMemory) {
    QVX_REQUIRE_FREEIMAGE();
    TPictureDir dir;
    const std::string path = dir.Path("alpha.png");
    ASSERT_TRUE(SaveAndUnload(MakeFixture(TDepth::Rgba32), FIF_PNG, path));
    const QByteArray bytes = ReadBytes(path);
    TBitmap32 bitmap;
    ASSERT_TRUE(FILoadPictureFromMemory(bytes.constData(), bytes.size(), bitmap));
    ExpectFixture(bitmap, TDepth::Rgba32, 0, "memory");
    // Only the first 40 bytes are given, so the load fails and also empties the bitmap filled just
    // before.
    EXPECT_FALSE(FILoadPictureFromMemory(bytes.constData(), 40, bitmap));
    EXPECT_TRUE(bitmap.Empty());
    // A null buffer with zero length also fails without touching memory.
    EXPECT_FALSE(FILoadPictureFromMemory(nullptr, 0, bitmap));
}

TEST(PictureDecoders, BuiltinReadersTryJpegPngGifBmpWhateverTheName) {
    TPictureDir dir;
    QImage rgba(FixtureWidth, FixtureHeight, QImage::Format_ARGB32);
    for (int y = 0; y < FixtureHeight; ++y)
        for (int x = 0; x < FixtureWidth; ++x)
            rgba.setPixel(x, y, ExpectedPixel(TDepth::Rgba32, x, y));
    const std::string pngAsJpg = dir.Path("png-with-jpeg-extension.jpg");
    // PNG content is saved under a .jpg name, so the builtin reader must go by content.
    ASSERT_TRUE(rgba.save(QString::fromStdString(pngAsJpg), "png"));
    const std::string bmp = dir.Path("opaque.bmp");
    ASSERT_TRUE(
        rgba.convertToFormat(QImage::Format_RGB32).save(QString::fromStdString(bmp), "bmp"));

    TBitmap32 bitmap;
    ASSERT_TRUE(BuiltinLoadPicture(pngAsJpg.c_str(), bitmap));
    ASSERT_EQ(bitmap.Width(), FixtureWidth);
    // Drawn onto white: opaque quadrants unchanged, the transparent one white.
    EXPECT_EQ(bitmap.Pixel(0, 0), ExpectedPixel(TDepth::Rgb24, 0, 0));
    // (0, FixtureHeight - 1) is in the bottom-left quadrant, the transparent one of the RGBA
    // fixture, which comes out white with full alpha.
    EXPECT_EQ(bitmap.Pixel(0, FixtureHeight - 1), 0xFFFFFFFFu);
    // The builtin reader never leaves any alpha other than 255.
    for (int y = 0; y < FixtureHeight; ++y)
        for (int x = 0; x < FixtureWidth; ++x)
            ASSERT_EQ(bitmap.Pixel(x, y) >> 24, 255u);

    ASSERT_TRUE(BuiltinLoadPicture(bmp.c_str(), bitmap));
    ExpectFixture(bitmap, TDepth::Rgb24, 0, "builtin bmp");

    // The generic reader keeps what the file holds, alpha included.
    GenericLoadPicture(pngAsJpg.c_str(), bitmap);
    ExpectFixture(bitmap, TDepth::Rgba32, 0, "generic png");
    GenericLoadPicture(bmp.c_str(), bitmap);
    ExpectFixture(bitmap, TDepth::Rgb24, 0, "generic bmp");
    const std::string text = dir.Path("note.png");
    ASSERT_TRUE(WriteBytes(text, "not a picture"));
    // After a failed read the bitmap is emptied, not left holding the previous picture.
    EXPECT_THROW(GenericLoadPicture(text.c_str(), bitmap), TPictureLoadError);
    EXPECT_TRUE(bitmap.Empty());
    EXPECT_FALSE(BuiltinLoadPicture(text.c_str(), bitmap));
    // A missing file throws the same error type.
    EXPECT_THROW(GenericLoadPicture(dir.Path("missing.png").c_str(), bitmap), TPictureLoadError);
}

TEST(PictureDecoders, NamesThatAreNotUtf8LoadThroughEveryDecoder) {
    TPictureDir dir;
    // 0xFF, 0xFE and a lone 0xE9 are not valid UTF-8, so the name cannot be passed through a UTF-8
    // conversion unchanged.
    const std::string path = dir.Path("bild-\xff\xfe-\xe9.png");
    QImage image(FixtureWidth, FixtureHeight, QImage::Format_RGB32);
    for (int y = 0; y < FixtureHeight; ++y)
        for (int x = 0; x < FixtureWidth; ++x)
            image.setPixel(x, y, ExpectedPixel(TDepth::Rgb24, x, y));
    QByteArray png;
    // The picture is encoded in memory and written with WriteBytes under the raw byte name.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "png"));
    ASSERT_TRUE(WriteBytes(path, png));

    TBitmap32 bitmap;
    ASSERT_TRUE(BuiltinLoadPicture(path.c_str(), bitmap));
    ExpectFixture(bitmap, TDepth::Rgb24, 0, "builtin");
    GenericLoadPicture(path.c_str(), bitmap);
    ExpectFixture(bitmap, TDepth::Rgb24, 0, "generic");

    // The builtin and generic readers were already checked above, so they run even where FreeImage
    // is missing.
    if (!HaveFreeImage())
        GTEST_SKIP() << "libfreeimage.so.3 is not installed";
    EXPECT_EQ(FIGetFileFormat(path.c_str()), FIF_PNG);
    int format = 0, ow = 0, oh = 0;
    ASSERT_TRUE(FILoadPicture(path.c_str(), bitmap, format, ow, oh));
    ExpectFixture(bitmap, TDepth::Rgb24, 0, "FreeImage by path");
    const QByteArray bytes = ReadBytes(path);
    ASSERT_TRUE(FILoadPictureFromMemory(bytes.constData(), bytes.size(), bitmap));
    ExpectFixture(bitmap, TDepth::Rgb24, 0, "FreeImage from bytes");
    TCVObject obj;
    obj.FileName = path.c_str();
    // The entry path is checked with a compare size other than Params, 30 x 20.
    EXPECT_EQ(CVCreateObject(obj, {1, 30, 20, rsBilinear}), 0);
    EXPECT_EQ(obj.ProcessedDimensions, (TCVDimensions{30, 20}));
    CVFreeImageObject(obj);
}

} // namespace
} // namespace qvx::test
