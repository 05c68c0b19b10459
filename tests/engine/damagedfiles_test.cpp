// The damaged-file generator: one seed makes the same files, each file's damage is what its
// text says, and the originals it damages are pictures that Qt and FreeImage read. FreeImage is
// never run on a damaged file here: some of them crash it or make it loop for ever.

#include <QImage>
#include <QImageReader>
#include <QString>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "damagedfiles.h"
#include "picture/decoders.h"
#include "picture_fixtures.h"

namespace qvx::test {
namespace {

// Returns what follows the last slash; with no slash, rfind gives npos and npos + 1 wraps to 0, so
// the whole path comes back.
std::string FileName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// Collects every run of digits as an int, in order; stoi reports how many characters it read and
// the search resumes after them, so a text such as "truncated at 812" gives {812}.
std::vector<int> Numbers(const std::string& text) {
    std::vector<int> numbers;
    for (size_t at = text.find_first_of("0123456789"); at != std::string::npos;
         at = text.find_first_of("0123456789", at)) {
        size_t length = 0;
        numbers.push_back(std::stoi(text.substr(at), &length));
        at += length;
    }
    return numbers;
}

// Reads four bytes as a big-endian 32-bit number; each char goes through uint8_t first, so a byte
// of 0x80 or more is not sign-extended into the higher bits.
uint32_t BE32(const QByteArray& b, int at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
           uint32_t(uint8_t(b[at + 2])) << 8 | uint8_t(b[at + 3]);
}
// The same read with the lowest byte first, as BMP headers store their numbers.
uint32_t LE32(const QByteArray& b, int at) {
    return uint32_t(uint8_t(b[at + 3])) << 24 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 1])) << 8 | uint8_t(b[at]);
}

/// Checks that bytes are good damaged as file.Damage says, and nothing else.
void ExpectDamageAsDescribed(const TDamagedFile& file, const QByteArray& good,
                             const QByteArray& bytes) {
    // The damage text must hold at least one number. After "truncated at " it is the new length,
    // and the file must be a shorter, non-empty prefix of the original; otherwise every listed
    // number is a changed offset.
    const std::vector<int> at = Numbers(file.Damage);
    ASSERT_FALSE(at.empty()) << file.Damage;
    if (file.Damage.rfind("truncated at ", 0) == 0) {
        EXPECT_EQ(bytes.size(), at[0]) << file.Path;
        EXPECT_LT(bytes.size(), good.size()) << file.Path;
        EXPECT_TRUE(bytes.size() > 0 && good.startsWith(bytes)) << file.Path;
        return;
    }
    ASSERT_EQ(file.Damage.rfind("bytes changed at ", 0), 0u) << file.Damage;
    ASSERT_EQ(bytes.size(), good.size()) << file.Path;
    // Offsets are collected in ascending order and compared as a whole list, so the text must list
    // exactly the changed bytes, lowest first, with no repeats.
    std::vector<int> changed;
    for (int i = 0; i < bytes.size(); ++i)
        if (bytes[i] != good[i])
            changed.push_back(i);
    EXPECT_EQ(changed, at) << file.Path;
}

TEST(DamagedFiles, OneSeedMakesTheSameFilesAndEachDamageIsAsDescribed) {
    TPictureDir dir;
    ASSERT_TRUE(dir.IsValid());
    const int perKind = 4;
    // Seed 5 twice must give the same files, seed 6 mostly different ones, and a run with two per
    // kind must give the same bytes for each name it shares, so a file does not depend on how many
    // are written per kind.
    const auto first = WriteDamagedSet(dir.Path("first"), 5, perKind);
    const auto again = WriteDamagedSet(dir.Path("again"), 5, perKind);
    const auto fewer = WriteDamagedSet(dir.Path("fewer"), 5, 2);
    const auto other = WriteDamagedSet(dir.Path("other"), 6, perKind);
    // Each kind gives perKind files, plus two more for the whole set: the two huge files counted
    // below.
    ASSERT_EQ(first.size(), DamagedKinds().size() * perKind + 2);
    ASSERT_EQ(again.size(), first.size());
    ASSERT_EQ(other.size(), first.size());
    ASSERT_EQ(fewer.size(), DamagedKinds().size() * 2 + 2);

    size_t differentWithOtherSeed = 0, truncated = 0, huge = 0;
    for (size_t i = 0; i < first.size(); ++i) {
        const TDamagedFile& file = first[i];
        const std::string name = FileName(file.Path);
        const QByteArray bytes = ReadBytes(file.Path);
        ASSERT_FALSE(bytes.isEmpty()) << file.Path;
        EXPECT_EQ(name.rfind("damaged-" + file.Kind + "-", 0), 0u) << name;
        const std::string extension = KindExtension(file.Kind);
        EXPECT_TRUE(name.size() > extension.size() &&
                    name.compare(name.size() - extension.size(), extension.size(), extension) ==
                        0 &&
                    name[name.size() - extension.size() - 1] == '.')
            << name;
        EXPECT_EQ(FileName(again[i].Path), name);
        EXPECT_EQ(again[i].Damage, file.Damage) << name;
        EXPECT_EQ(ReadBytes(again[i].Path), bytes) << name;
        differentWithOtherSeed += ReadBytes(other[i].Path) != bytes;
        truncated += file.Damage.rfind("truncated", 0) == 0;
        for (const TDamagedFile& smaller : fewer)
            if (FileName(smaller.Path) == name) {
                EXPECT_EQ(ReadBytes(smaller.Path), bytes) << name;
            }

        // A huge file claims 30000 by 30000 in fewer than 64 KiB; the PSD header holds height and
        // width big-endian at 14 and 18, the BMP info header width and height little-endian at 18
        // and 22.
        if (name.find("-huge.") != std::string::npos) {
            ++huge;
            EXPECT_EQ(file.Damage, "claims 30000 x 30000");
            EXPECT_LT(bytes.size(), 65536);
            const bool psd = file.Kind == "psd";
            ASSERT_TRUE(psd || file.Kind == "bmp") << name;
            EXPECT_EQ(psd ? BE32(bytes, 14) : LE32(bytes, 18), 30000u) << name;
            EXPECT_EQ(psd ? BE32(bytes, 18) : LE32(bytes, 22), 30000u) << name;
            continue;
        }
        // The variant is read from the digits after the last hyphen; atoi stops at the dot, so a
        // name ending "-3.png" gives 3, and the original is rebuilt from kind and variant.
        const int variant = std::atoi(name.c_str() + name.rfind('-') + 1);
        ExpectDamageAsDescribed(file, DamagedOriginal(file.Kind, variant), bytes);
    }
    EXPECT_EQ(huge, 2u);
    EXPECT_GT(differentWithOtherSeed, first.size() / 2);
    // Both ways of damaging are used.
    EXPECT_GT(truncated, 0u);
    // Fewer truncated files than non-huge ones means at least one file has changed bytes.
    EXPECT_LT(truncated, first.size() - huge);
}

/// Mean difference per colour channel.
double MeanError(const QImage& a, const QImage& b) {
    // Sums the absolute red, green and blue differences and divides by three times the pixel
    // count: one pixel off by 30 in red only gives 10. Different sizes return 1e9, which exceeds
    // every bound used here.
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    if (x.size() != y.size())
        return 1e9;
    double sum = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * x.width() * x.height());
}

// Returns a null picture when FreeImage cannot load the file, so callers test its size or isNull.
QImage FreeImageDecode(const std::string& path) {
    TBitmap32 bitmap;
    int format = 0, width = 0, height = 0;
    if (!FILoadPicture(path.c_str(), bitmap, format, width, height))
        return {};
    return ImageFromBitmap32(bitmap);
}

TEST(DamagedFiles, OriginalsDecodeWithQtAndFreeImage) {
    struct TCase {
        const char* Kind;
        double MaxError; // mean error against the drawn picture; XBM is one bit deep: not compared
    };
    // A bound of -1 skips the pixel comparison; the assertion after the table makes it as long as
    // the list of kinds.
    const TCase cases[] = {{"psd", 0}, {"xbm", -1}, {"tiff", 0}, {"jpeg", 10},
                           {"png", 0}, {"gif", 20}, {"bmp", 0}};
    ASSERT_EQ(std::size(cases), DamagedKinds().size());
    TPictureDir dir;
    ASSERT_TRUE(dir.IsValid());
    const bool haveFreeImage = HaveFreeImage();
    for (const TCase& c : cases) {
        // Variant 0 is a PackBits PSD among the originals of the damaged files, variant 7 the
        // raw one that WriteGoodPicture writes.
        for (int variant : {0, 7}) {
            const std::string path =
                dir.Path("good" + std::to_string(variant) + "." + KindExtension(c.Kind));
            SCOPED_TRACE(path);
            // Variant 0 is written from the very bytes the damaged files start from, variant 7
            // through WriteGoodPicture, and both are checked against the drawn picture.
            ASSERT_TRUE(variant == 0 ? WriteFileBytes(path, DamagedOriginal(c.Kind, variant))
                                     : WriteGoodPicture(path, c.Kind, variant));
            const QImage drawn = GoodPicture(variant);
            // Qt 6.4 has no PSD reader; FreeImage is the one that matters for PSD.
            const bool qtReads = std::string(c.Kind) != "psd";
            const QImage byQt = qtReads ? QImage(QString::fromStdString(path)) : QImage();
            if (qtReads) {
                ASSERT_EQ(byQt.size(), drawn.size());
                if (c.MaxError >= 0) {
                    EXPECT_LE(MeanError(byQt, drawn), c.MaxError);
                }
            }
            if (!haveFreeImage)
                continue;
            const QImage byFreeImage = FreeImageDecode(path);
            ASSERT_EQ(byFreeImage.size(), drawn.size());
            if (c.MaxError >= 0) {
                EXPECT_LE(MeanError(byFreeImage, drawn), c.MaxError);
            }
            // Two independent readers of a lossless file agree to the pixel: for GIF and XBM
            // this is what shows that our encoding is right.
            if (qtReads && std::string(c.Kind) != "jpeg") {
                // JPEG is left out because two lossy decoders need not agree to the pixel.
                EXPECT_EQ(MeanError(byQt, byFreeImage), 0.0);
            }
        }
    }
}

TEST(DamagedFiles, VersionFiveBmpDecodesWithQtButNotWithFreeImage) {
    TPictureDir dir;
    ASSERT_TRUE(dir.IsValid());
    const QImage opaque = GoodPicture(3);
    // Alpha rises with the column, so the second picture is translucent, and the header check
    // below expects it to be written with bit fields.
    QImage translucent = GoodPicture(4).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < translucent.height(); ++y)
        for (int x = 0; x < translucent.width(); ++x)
            translucent.setPixel(x, y,
                                 (translucent.pixel(x, y) & 0xFFFFFFu) | uint32_t(x * 4) << 24);
    for (const QImage& image : {opaque, translucent}) {
        const bool alpha = image.hasAlphaChannel();
        const std::string path = dir.Path(alpha ? "v5-32.bmp" : "v5-24.bmp");
        SCOPED_TRACE(path);
        ASSERT_TRUE(WriteBmpV5(path, image));
        const QByteArray bytes = ReadBytes(path);
        ASSERT_GT(bytes.size(), 138);
        // The file header's size field at offset 2 must equal the file length, and the info header
        // size at 14 must be 124, the size of a version-5 header.
        EXPECT_EQ(LE32(bytes, 2), uint32_t(bytes.size()));
        EXPECT_EQ(LE32(bytes, 14), 124u);
        EXPECT_EQ(LE32(bytes, 30), alpha ? 3u : 0u); // BI_BITFIELDS : BI_RGB

        const QImage byQt(QString::fromStdString(path));
        ASSERT_FALSE(byQt.isNull());
        EXPECT_EQ(byQt.hasAlphaChannel(), alpha);
        const QImage::Format format = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
        // Both sides are converted to one format, so the comparison is of pixels and not of how Qt
        // chose to store them.
        EXPECT_EQ(byQt.convertToFormat(format), image.convertToFormat(format));

        // The gap the decoding code works around: FreeImage 3.18 rejects version-5 headers.
        if (HaveFreeImage()) {
            EXPECT_TRUE(FreeImageDecode(path).isNull());
        }
    }
}

} // namespace
} // namespace qvx::test
