// The quick scan: the scale a JPEG is decoded at, quick compare bitmaps close to the full ones,
// RAW previews and HEIF thumbnails taken only when they are there and large enough, damaged
// previews and a missing libturbojpeg falling back to the full decode, quick and exact bitmaps
// kept apart in the cache, and --quick with its JSON field.

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formatfixtures.h"
#include "picture/cvfunctions.h"
#include "picture/decoding/decoderpool.h"
#include "picture/formatlibraries.h"
#include "picture/picturecache.h"
#include "picture/resample.h"
#include "picture/scaleddecode.h"
#include "previewdng.h"

namespace qvx {
namespace {

/// A photograph-like picture: smooth gradients under shapes of several sizes, so a scaled
/// decode has detail to lose and the compare bitmap has structure to keep.
QImage Scene(int width, int height, int seed) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = qRgb((x * 255 / width + seed * 40) % 256, (y * 255 / height + seed * 90) % 256,
                          ((x + y) * 127 / (width + height) + seed * 17) % 256);
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int k = 0; k < 12; ++k) {
        const int s = (k * 37 + seed * 11) % 97;
        painter.setBrush(QColor((s * 7) % 256, (s * 13 + 60) % 256, (s * 29 + 120) % 256));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(width * ((s * 3) % 80) / 100.0, height * ((s * 7) % 80) / 100.0,
                                   width * (0.05 + (k % 4) * 0.06),
                                   height * (0.05 + (k % 3) * 0.07)));
    }
    return image;
}

QByteArray Jpeg(const QImage& image, bool progressive, int quality = 92) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

bool Save(const std::string& path, const QByteArray& bytes) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

/// A JPEG whose APP1 EXIF block carries thumbnail as its IFD1 thumbnail.
QByteArray JpegWithExifThumbnail(const QByteArray& jpeg, const QByteArray& thumbnail) {
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    const auto u16 = [&tiff](uint32_t v) {
        tiff.append(char(v & 0xFF));
        tiff.append(char((v >> 8) & 0xFF));
    };
    const auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    // IFD0 without entries, then IFD1 with the thumbnail's offset and length.
    u16(0);
    u32(14);
    u16(2);
    const uint32_t data = 14 + 2 + 2 * 12 + 4;
    u16(0x0201), u16(4), u32(1), u32(data);
    u16(0x0202), u16(4), u32(1), u32(uint32_t(thumbnail.size()));
    u32(0);
    tiff.append(thumbnail);
    QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
    const int length = int(app1.size()) + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment.append(char(length >> 8)).append(char(length & 0xFF)).append(app1);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

double MeanDifference(const TBitmap32& a, const TBitmap32& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.Empty())
        return 1e9;
    double sum = 0;
    const size_t n = size_t(a.Width()) * size_t(a.Height());
    for (size_t k = 0; k < n; ++k)
        for (int shift = 0; shift < 24; shift += 8)
            sum +=
                std::abs(int((a.Bits()[k] >> shift) & 0xFF) - int((b.Bits()[k] >> shift) & 0xFF));
    return sum / (3.0 * double(n));
}

bool Same(const TBitmap32& a, const TBitmap32& b) {
    return a.Width() == b.Width() && a.Height() == b.Height() &&
           std::memcmp(a.Bits(), b.Bits(), a.ByteSize()) == 0;
}

struct TLoaded {
    int32_t Status = -1;
    TBitmap32 Bitmap;
    TCVDimensions Original;
};

TLoaded Load(const std::string& path, int size, bool quick, int filter = 2) {
    TLoaded loaded;
    TPictureFile file;
    if (!TPictureFile::Open(path.c_str(), file))
        return loaded;
    TLoadParameters p{1, size, size, filter, false, quick};
    loaded.Status = CVLoadPictureFrom(file, p, loaded.Bitmap, loaded.Original);
    return loaded;
}

TScaledSource SourceOf(const std::string& path, const TScaleGoal& goal) {
    TPictureFile file;
    TScaledPicture out;
    if (!TPictureFile::Open(path.c_str(), file) || !DecodeScaled(file, goal, out))
        return TScaledSource::None;
    return out.Source;
}

class QuickScanTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fDir.isValid()); }
    std::string Path(const char* name) const { return fDir.filePath(name).toStdString(); }
    QTemporaryDir fDir;
};

// The smallest power of two whose picture still covers the goal in both directions; a picture
// the goal cannot make smaller stays whole.
TEST(QuickScanScale, TheSmallestScaleThatStillCoversTheGoal) {
    struct TCase {
        int Width, Height;
        TScaleGoal Goal;
        int Denominator;
    };
    const std::vector<TCase> cases{
        {4000, 3000, TScaleGoal::AtLeastSize(150, 150), 8}, // 500 x 375
        {1024, 768, TScaleGoal::AtLeastSize(150, 150), 4},  // 1/8 gives 96 rows
        {1024, 768, TScaleGoal::AtLeastSize(64, 64), 8},    // 128 x 96
        {1200, 1200, TScaleGoal::AtLeastSize(150, 150), 8}, // exactly 150
        {1199, 1199, TScaleGoal::AtLeastSize(150, 150), 8}, // rounded up, as libjpeg does
        {1192, 1192, TScaleGoal::AtLeastSize(150, 150), 4}, // 149 at 1/8
        {300, 300, TScaleGoal::AtLeastSize(150, 150), 2},   // exactly half
        {298, 4000, TScaleGoal::AtLeastSize(150, 150), 1},  // the short side decides
        {100, 100, TScaleGoal::AtLeastSize(150, 150), 1},   // smaller than the goal
        {6000, 4000, TScaleGoal::AtLeastSize(20000, 1000), 1},
        {1024, 768, TScaleGoal::FitInto(160, 120), 4}, // 160 x 120 needed: 256 x 192
        {640, 480, TScaleGoal::FitInto(160, 120), 4},  // exactly 160 x 120
        {100, 80, TScaleGoal::FitInto(160, 120), 1},   // never enlarged
        {1024, 768, TScaleGoal::LongestAtMost(512), 2},
        {1024, 768, TScaleGoal::LongestAtMost(300), 4},
        {1024, 768, TScaleGoal::LongestAtMost(100), 8}, // and shrunk afterwards
        {1024, 768, TScaleGoal::LongestAtMost(2000), 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height) + " goal " +
                     std::to_string(c.Goal.Kind) + " " + std::to_string(c.Goal.Width) + " x " +
                     std::to_string(c.Goal.Height));
        EXPECT_EQ(c.Goal.JpegDenominator(c.Width, c.Height), c.Denominator);
    }
    // A stored preview is enough when it covers what the goal needs of the picture.
    const TScaleGoal twice = TScaleGoal::AtLeastSize(150, 150);
    EXPECT_TRUE(twice.PreviewEnough(160, 150, {6000, 4000}));
    EXPECT_FALSE(twice.PreviewEnough(160, 149, {6000, 4000}));
    EXPECT_TRUE(TScaleGoal::LongestAtMost(1600).PreviewEnough(1600, 1067, {6000, 4000}));
    EXPECT_FALSE(TScaleGoal::LongestAtMost(1600).PreviewEnough(1024, 683, {6000, 4000}));
    EXPECT_TRUE(TScaleGoal::LongestAtMost(1600).PreviewEnough(900, 600, {900, 600}));
}

// Quick bitmaps of JPEGs, baseline and progressive, at scales 1/4 and 1/8 and with every
// filter, stay within a few levels of the full decode's; in a helper exactly as here.
TEST_F(QuickScanTest, QuickJpegBitmapsStayCloseToTheFullOnes) {
    if (!TurboJpegLibrary())
        GTEST_SKIP() << "libturbojpeg is not installed (scripts/deps.sh installs it)";
    struct TCase {
        const char* Name;
        bool Progressive;
        int Size;
        int Filter;
        TScaledSource Source;
    };
    const std::vector<TCase> cases{
        {"base.jpg", false, 75, 2, TScaledSource::Jpeg}, // 1/4
        {"base.jpg", false, 32, 5, TScaledSource::Jpeg}, // 1/8
        {"base.jpg", false, 32, 0, TScaledSource::Jpeg}, // box
        {"prog.jpg", true, 75, 2, TScaledSource::Jpeg},  // no EXIF thumbnail
        {"prog.jpg", true, 32, 4, TScaledSource::Jpeg},
        {"base.jpg", false, 400, 2, TScaledSource::None}, // nothing to save: the full way
    };
    const QImage scene = Scene(1024, 768, 1);
    ASSERT_TRUE(Save(Path("base.jpg"), Jpeg(scene, false)));
    ASSERT_TRUE(Save(Path("prog.jpg"), Jpeg(scene, true)));
    TDecoderPoolOptions options;
    options.Helpers = 1;
    options.IdlePriority = false;
    TDecoderPool pool(options);
    std::string error;
    ASSERT_TRUE(pool.Start(&error)) << error;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " at " + std::to_string(c.Size) + " filter " +
                     std::to_string(c.Filter));
        const std::string path = Path(c.Name);
        EXPECT_EQ(SourceOf(path, TScaleGoal::AtLeastSize(c.Size * QuickScanFactor,
                                                         c.Size * QuickScanFactor)),
                  c.Source);
        const TLoaded full = Load(path, c.Size, false, c.Filter);
        const TLoaded quick = Load(path, c.Size, true, c.Filter);
        ASSERT_EQ(full.Status, 0);
        ASSERT_EQ(quick.Status, 0);
        EXPECT_EQ(quick.Original, (TCVDimensions{1024, 768}));
        EXPECT_LT(MeanDifference(quick.Bitmap, full.Bitmap), 2.0);
        if (c.Source == TScaledSource::None) {
            EXPECT_TRUE(Same(quick.Bitmap, full.Bitmap));
        }
        TDecodeJob job;
        job.Load = {1, c.Size, c.Size, c.Filter, false, true};
        const TDecodeReply reply = pool.Decode(path, job);
        ASSERT_EQ(reply.Outcome, TDecodeOutcome::Decoded);
        EXPECT_TRUE(Same(reply.Result.Bitmap, quick.Bitmap));
        EXPECT_EQ(reply.Result.Original, quick.Original);
    }
}

// A 1/8 decode of a progressive JPEG leaves out the AC scans of its full-rate components and
// gives the very picture that decoding every scan gives; streams it does not understand, and
// scales that use the AC coefficients, are decoded as they are.
TEST_F(QuickScanTest, ProgressiveScansA1Of8DecodeNeverUsesAreLeftOut) {
    if (!TurboJpegLibrary())
        GTEST_SKIP() << "libturbojpeg is not installed (scripts/deps.sh installs it)";
    const QImage colour = Scene(1600, 1200, 3);
    const QByteArray progressive = Jpeg(colour, true);
    struct TCase {
        const char* Name;
        QByteArray Bytes;
        int Denominator;
        bool Shortened;
    };
    const std::vector<TCase> cases{
        {"colour 4:2:0", progressive, 8, true},
        {"grey", Jpeg(colour.convertToFormat(QImage::Format_Grayscale8), true), 8, true},
        {"colour at 1/4", progressive, 4, true},
        {"baseline", Jpeg(colour, false), 8, false},
        {"cut short", progressive.left(progressive.size() * 2 / 3), 8, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto* data = reinterpret_cast<const uint8_t*>(c.Bytes.constData());
        const auto size = static_cast<size_t>(c.Bytes.size());
        std::vector<uint8_t> shorter;
        EXPECT_EQ(JpegWithoutUnusedScans(data, size, shorter), c.Shortened);
        if (c.Shortened) {
            EXPECT_LT(shorter.size(), size / 2);
        }
        const TScaleGoal goal = TScaleGoal::AtLeastSize(1600 / c.Denominator, 1200 / c.Denominator);
        TBitmap32 lean, every;
        TCVDimensions original;
        const bool decoded = DecodeJpegScaled(data, size, goal, false, lean, original);
        EXPECT_EQ(DecodeJpegScaled(data, size, goal, false, every, original, true), decoded);
        if (decoded) {
            EXPECT_EQ(lean.Width(), 1600 / c.Denominator);
            EXPECT_TRUE(Same(lean, every));
        }
    }
    // Damaged headers and lengths never lead the parser outside the bytes (the sanitizers
    // watch); the first bytes hold every segment header.
    for (int at = 0; at < 700; ++at) {
        QByteArray damaged = progressive;
        damaged[at] = char(damaged[at] ^ (at % 2 ? 0xFF : 0x41));
        std::vector<uint8_t> shorter;
        (void)JpegWithoutUnusedScans(reinterpret_cast<const uint8_t*>(damaged.constData()),
                                     static_cast<size_t>(damaged.size()), shorter);
    }
}

// A progressive JPEG's EXIF thumbnail stands in for it when it is large enough and has the
// picture's shape; otherwise the picture itself is scaled. A baseline JPEG is scaled anyway.
TEST_F(QuickScanTest, AProgressiveJpegTakesItsExifThumbnailOnlyWhenItWillDo) {
    if (!TurboJpegLibrary())
        GTEST_SKIP() << "libturbojpeg is not installed";
    const QImage scene = Scene(1024, 768, 2);
    const QByteArray big =
        Jpeg(scene.scaled(320, 240, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), false);
    const QByteArray small =
        Jpeg(scene.scaled(160, 120, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), false);
    const QByteArray square =
        Jpeg(scene.scaled(320, 320, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), false);
    struct TCase {
        const char* Name;
        QByteArray Bytes;
        TScaledSource Source;
    };
    const std::vector<TCase> cases{
        {"big.jpg", JpegWithExifThumbnail(Jpeg(scene, true), big),
         TScaledSource::JpegExifThumbnail},
        {"small.jpg", JpegWithExifThumbnail(Jpeg(scene, true), small), TScaledSource::Jpeg},
        {"square.jpg", JpegWithExifThumbnail(Jpeg(scene, true), square), TScaledSource::Jpeg},
        {"damaged.jpg", JpegWithExifThumbnail(Jpeg(scene, true), big.left(big.size() / 3)),
         TScaledSource::Jpeg},
        {"baseline.jpg", JpegWithExifThumbnail(Jpeg(scene, false), big), TScaledSource::Jpeg},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = Path(c.Name);
        ASSERT_TRUE(Save(path, c.Bytes));
        size_t offset = 0, length = 0;
        TPictureFile file;
        ASSERT_TRUE(TPictureFile::Open(path.c_str(), file));
        EXPECT_TRUE(JpegExifThumbnail(reinterpret_cast<const uint8_t*>(c.Bytes.constData()),
                                      size_t(c.Bytes.size()), offset, length));
        EXPECT_EQ(SourceOf(path, TScaleGoal::AtLeastSize(150, 150)), c.Source);
        const TLoaded full = Load(path, 75, false);
        const TLoaded quick = Load(path, 75, true);
        ASSERT_EQ(quick.Status, 0);
        EXPECT_EQ(quick.Original, (TCVDimensions{1024, 768}));
        EXPECT_LT(MeanDifference(quick.Bitmap, full.Bitmap), 3.0);
    }
    EXPECT_TRUE(JpegIsProgressive(reinterpret_cast<const uint8_t*>(cases[0].Bytes.constData()),
                                  size_t(cases[0].Bytes.size())));
    EXPECT_FALSE(JpegIsProgressive(reinterpret_cast<const uint8_t*>(cases[4].Bytes.constData()),
                                   size_t(cases[4].Bytes.size())));
}

// RAW files: the embedded preview when there is one that is large enough and whole, otherwise
// (none, too small, another shape, damaged bytes) the sensor data the full way, never nothing.
TEST_F(QuickScanTest, RawFilesUseTheirPreviewOnlyWhenItWillDo) {
    if (!FormatLibraryAvailable(TFormatLibrary::Raw) || !TurboJpegLibrary())
        GTEST_SKIP() << "LibRaw or libturbojpeg is not installed";
    const QImage scene = Scene(1024, 768, 3);
    const QByteArray preview = test::PreviewJpeg(scene, 512, 384);
    QByteArray damaged = preview;
    damaged.truncate(damaged.size() / 4);
    struct TCase {
        const char* Name;
        QByteArray Preview;
        int Width, Height;
        TScaledSource Source;
    };
    const std::vector<TCase> cases{
        {"preview.dng", preview, 512, 384, TScaledSource::RawPreview},
        {"none.dng", {}, 0, 0, TScaledSource::None},
        {"small.dng", test::PreviewJpeg(scene, 256, 192), 256, 192, TScaledSource::None},
        {"wide.dng", test::PreviewJpeg(scene, 512, 288), 512, 288, TScaledSource::None},
        {"damaged.dng", damaged, 512, 384, TScaledSource::None},
        {"garbage.dng", QByteArray(2000, 'x'), 512, 384, TScaledSource::None},
    };
    TDecoderPoolOptions options;
    options.Helpers = 1;
    options.IdlePriority = false;
    TDecoderPool pool(options);
    std::string error;
    ASSERT_TRUE(pool.Start(&error)) << error;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = Path(c.Name);
        ASSERT_TRUE(c.Preview.isEmpty()
                        ? test::WriteCfaDng(scene, path)
                        : test::WritePreviewDng(scene, path, c.Preview, c.Width, c.Height));
        EXPECT_EQ(
            SourceOf(path, TScaleGoal::AtLeastSize(75 * QuickScanFactor, 75 * QuickScanFactor)),
            c.Source);
        const TLoaded full = Load(path, 75, false);
        const TLoaded quick = Load(path, 75, true);
        ASSERT_EQ(full.Status, 0);
        ASSERT_EQ(quick.Status, 0);
        EXPECT_EQ(quick.Original, full.Original);
        if (c.Source == TScaledSource::None) {
            EXPECT_TRUE(Same(quick.Bitmap, full.Bitmap));
        } else {
            // The camera's picture against LibRaw's rendering of the sensor: close, not equal.
            EXPECT_LT(MeanDifference(quick.Bitmap, full.Bitmap), 25.0);
        }
        TDecodeJob job;
        job.Load = {1, 75, 75, 2, false, true};
        const TDecodeReply reply = pool.Decode(path, job);
        ASSERT_EQ(reply.Outcome, TDecodeOutcome::Decoded);
        EXPECT_TRUE(Same(reply.Result.Bitmap, quick.Bitmap));
    }
}

// HEIF files: a stored thumbnail large enough stands in; without one (or a small one) the
// picture is decoded the full way.
TEST_F(QuickScanTest, HeifFilesUseAThumbnailOnlyWhenItWillDo) {
    if (!FormatLibraryAvailable(TFormatLibrary::Heif) || !test::HaveTool("heif-enc"))
        GTEST_SKIP() << "libheif or heif-enc is not installed";
    const QImage scene = Scene(640, 480, 4);
    const QString png = fDir.filePath(QStringLiteral("scene.png"));
    ASSERT_TRUE(scene.save(png, "PNG"));
    struct TCase {
        const char* Name;
        int Thumbnail; ///< heif-enc's longest side; 0: none
        TScaledSource Source;
    };
    const std::vector<TCase> cases{
        {"thumb.heic", 320, TScaledSource::HeifThumbnail},
        {"none.heic", 0, TScaledSource::None},
        {"small.heic", 160, TScaledSource::None},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = Path(c.Name);
        QStringList arguments{QStringLiteral("-q"), QStringLiteral("90")};
        if (c.Thumbnail > 0)
            arguments << QStringLiteral("-t") << QString::number(c.Thumbnail);
        arguments << png << QStringLiteral("-o") << QString::fromStdString(path);
        QProcess encoder;
        encoder.setProcessChannelMode(QProcess::MergedChannels);
        encoder.start(QStringLiteral("heif-enc"), arguments);
        ASSERT_TRUE(encoder.waitForFinished(60000));
        ASSERT_EQ(encoder.exitCode(), 0) << encoder.readAll().toStdString();
        EXPECT_EQ(SourceOf(path, TScaleGoal::AtLeastSize(75 * QuickThumbnailFactor,
                                                         75 * QuickThumbnailFactor)),
                  c.Source);
        const TLoaded full = Load(path, 75, false);
        const TLoaded quick = Load(path, 75, true);
        ASSERT_EQ(full.Status, 0);
        ASSERT_EQ(quick.Status, 0);
        EXPECT_EQ(quick.Original, (TCVDimensions{640, 480}));
        if (c.Source == TScaledSource::None) {
            EXPECT_TRUE(Same(quick.Bitmap, full.Bitmap));
        } else {
            EXPECT_LT(MeanDifference(quick.Bitmap, full.Bitmap), 3.0);
        }
    }
}

// Without libturbojpeg a quick scan decodes JPEGs the full way; every other type is decoded
// as always.
TEST_F(QuickScanTest, WithoutLibturbojpegAndForOtherTypesTheFullWayIsTaken) {
    const QImage scene = Scene(1024, 768, 5);
    ASSERT_TRUE(Save(Path("a.jpg"), Jpeg(scene, false)));
    ASSERT_TRUE(scene.save(fDir.filePath(QStringLiteral("a.png")), "PNG"));
    {
        TScopedFormatLibraryMissing missing(TFormatLibrary::TurboJpeg);
        EXPECT_TRUE(
            Same(Load(Path("a.jpg"), 75, true).Bitmap, Load(Path("a.jpg"), 75, false).Bitmap));
    }
    EXPECT_TRUE(Same(Load(Path("a.png"), 32, true).Bitmap, Load(Path("a.png"), 32, false).Bitmap));
}

// Quick bitmaps are stored under a key of their own: an exact search never gets one, and the
// exact key is what it always was.
TEST_F(QuickScanTest, TheCacheKeepsQuickAndExactBitmapsApart) {
    TLoadParameters exact{1, 75, 75, 2, false, false};
    TLoadParameters quick = exact;
    quick.Quick = true;
    const std::string exactKey = PictureCacheSettingsKey(exact);
    EXPECT_NE(PictureCacheSettingsKey(quick), exactKey);
    EXPECT_EQ(exactKey.find("quick"), std::string::npos);

    const std::string path = Path("a.jpg");
    ASSERT_TRUE(Save(path, Jpeg(Scene(320, 240, 6), false)));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const TFileState state = TFileState::Of(st);
    const QString db = fDir.filePath(QStringLiteral("cache.sqlite"));
    TCachedPicture stored;
    stored.Outcome = TDecodeOutcome::Decoded;
    stored.Original = {320, 240};
    stored.Bitmap.SetSize(75, 75);
    stored.Bitmap.Bits()[0] = 0xFF123456u;
    {
        TPictureCache cache(db, PictureCacheSettingsKey(quick));
        ASSERT_TRUE(cache.Usable()) << cache.Problem().toStdString();
        cache.Store(path, state, stored);
    }
    {
        TPictureCache cache(db, exactKey);
        EXPECT_FALSE(cache.Lookup(path, state).has_value());
    }
    TPictureCache cache(db, PictureCacheSettingsKey(quick));
    const auto hit = cache.Lookup(path, state);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->Bitmap.Bits()[0], 0xFF123456u);
}

// quorvex-cli --quick finds the near-copy a full search finds, says it was a quick scan and
// records it in the JSON; without it the JSON says false.
TEST_F(QuickScanTest, TheCommandLineRunsAndRecordsAQuickScan) {
    const std::string folder = Path("pictures");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    const QImage scene = Scene(1024, 768, 7);
    ASSERT_TRUE(Save(folder + "/a.jpg", Jpeg(scene, false)));
    ASSERT_TRUE(Save(
        folder + "/b.jpg",
        Jpeg(scene.scaled(800, 600, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), false, 75)));
    ASSERT_TRUE(Save(folder + "/c.jpg", Jpeg(Scene(1024, 768, 8), true)));
    for (const bool quick : {true, false}) {
        SCOPED_TRACE(quick ? "quick" : "full");
        const QString json =
            fDir.filePath(quick ? QStringLiteral("q.json") : QStringLiteral("f.json"));
        QStringList arguments{QStringLiteral("--folder"), QString::fromStdString(folder),
                              QStringLiteral("--json"), json, QStringLiteral("--no-cache")};
        if (quick)
            arguments << QStringLiteral("--quick");
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), fDir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), fDir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), fDir.filePath(QStringLiteral("cache")));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(QUORVEX_CLI_BINARY), arguments);
        ASSERT_TRUE(process.waitForFinished(120000));
        const QString output = QString::fromUtf8(process.readAll());
        ASSERT_EQ(process.exitCode(), 0) << output.toStdString();
        EXPECT_EQ(output.contains(QStringLiteral("(quick scan)")), quick) << output.toStdString();
        QFile file(json);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        EXPECT_EQ(root[QStringLiteral("settings")][QStringLiteral("quick")].toBool(!quick), quick);
        const QJsonArray groups = root[QStringLiteral("groups")].toArray();
        ASSERT_EQ(groups.size(), 1);
        EXPECT_EQ(groups[0][QStringLiteral("pictures")].toArray().size(), 2);
    }
}

} // namespace
} // namespace qvx
