// Pictures turned upright by their EXIF orientation tag before they are compared.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QTemporaryDir>
#include <QTransform>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "exif_fixtures.h"
#include "picture/orientation.h"
#include "search/search.h"
#include "searchfixtures.h"
#include "searchhost.h"

namespace qvx {
namespace {

using test::EncodeExif;
using test::Segment;

// Encodes the image as a JPEG at quality 95 in memory; the result has no EXIF segment, so it
// serves both as the "no EXIF" case and as the base that WithExifBlock extends.
QByteArray JpegBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return bytes;
}

// Puts an APP1 segment directly after the two start-of-image bytes, so the EXIF block is the first
// segment; the 6-byte header length is passed explicitly because its NUL bytes would otherwise end
// the literal.
QByteArray WithExifBlock(const QByteArray& jpeg, const QByteArray& block) {
    return jpeg.left(2) + Segment(0xE1, QByteArray("Exif\0\0", 6) + block) + jpeg.mid(2);
}

QByteArray BlockOf(const test::TBlock& block) {
    return QByteArray(reinterpret_cast<const char*>(block.data()), qsizetype(block.size()));
}

// Every call overwrites the same path, so each case is read from a fresh file; Open is expected to
// succeed even for PNG and truncated bytes, and the orientation read from the file is returned,
// which these tests expect to be 0 when there is no usable tag.
int OrientationOf(const std::string& path, const QByteArray& bytes) {
    qvxtest::WriteBytes(path, bytes);
    TPictureFile file;
    EXPECT_TRUE(TPictureFile::Open(path.c_str(), file));
    return ReadExifOrientation(file);
}

TEST(ExifOrientation, ReadsTheTagAndNothingElse) {
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/f";
    const QByteArray jpeg = JpegBytes(qvxtest::BlockPicture(1, 40, 30));
    // Each tag value is tried in both byte orders, once inside a JPEG and once as the bare block,
    // which is itself a TIFF file.
    for (const int tag : {1, 3, 6, 8}) {
        for (const bool bigEndian : {false, true}) {
            const auto block =
                EncodeExif({{"Exif.Image.Orientation", std::to_string(tag)}}, bigEndian);
            EXPECT_EQ(OrientationOf(path, WithExifBlock(jpeg, BlockOf(block))), tag);
            EXPECT_EQ(OrientationOf(path, BlockOf(block)), tag) << "TIFF";
        }
    }
    const QByteArray six =
        BlockOf(EncodeExif({{"Exif.Image.Make", "Maker"}, {"Exif.Image.Orientation", "6"}}));
    // A copy is taken so that six stays intact for the truncation cases below; byte 4 is the first
    // byte of the TIFF header's first-directory offset.
    QByteArray far = six;
    far[4] = char(0xF0); // directory past the end of the block
    struct TCase {
        const char* Name;
        QByteArray Bytes;
    };
    // Every case must yield 0: a tag value of 9, a directory that cannot be reached, 14 bytes that
    // stop shortly after the 8-byte TIFF header, a JPEG cut to 20 bytes, and an 18-byte PNG
    // signature with filler.
    const std::vector<TCase> none{
        {"no EXIF", jpeg},
        {"out of range",
         WithExifBlock(jpeg, BlockOf(EncodeExif({{"Exif.Image.Orientation", "9"}})))},
        {"directory out of reach", WithExifBlock(jpeg, far)},
        {"cut inside the directory", WithExifBlock(jpeg, six.left(14))},
        {"cut file", WithExifBlock(jpeg, six).left(20)},
        {"PNG", QByteArray("\x89PNG\r\n\x1a\n0000000000", 18)},
    };
    for (const TCase& c : none)
        EXPECT_EQ(OrientationOf(path, c.Bytes), 0) << c.Name;
}

// A camera JPEG stored turned with tag 6 and the upright PNG of the same picture: one group
// with the option on, at square and other compare sizes, none with it off; the cache keeps the
// two apart.
TEST(ExifOrientation, UprightCopyIsFoundWithTheOption) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    const QImage upright = qvxtest::BlockPicture(5, 160, 96);
    // The stored pixels are the upright picture turned by -90 degrees, so tag 6 describes exactly
    // the turn that restores it.
    const QImage stored = upright.transformed(QTransform().rotate(-90));
    ASSERT_TRUE(qvxtest::SaveImage(upright, root + "/upright.png", "PNG"));
    qvxtest::WriteBytes(
        root + "/camera.jpg",
        WithExifBlock(JpegBytes(stored), BlockOf(EncodeExif({{"Exif.Image.Orientation", "6"}}))));
    const std::set<std::set<std::string>> pair{{"camera.jpg", "upright.png"}};
    // 75x75 is square; 60x36 keeps the picture's 160:96 ratio (both are 5:3), so turning the
    // picture also swaps which side is the longer one.
    for (const auto& [x, y] : {std::pair{75, 75}, std::pair{60, 36}}) {
        for (const bool on : {false, true}) {
            SCOPED_TRACE(std::to_string(x) + "x" + std::to_string(y) + (on ? " on" : " off"));
            TSearchRequest request;
            request.Folder = root;
            request.Extensions = {QStringLiteral(".PNG"), QStringLiteral(".JPG")};
            request.ThreadCount = 2;
            request.NoCountWarning = true;
            // All four runs share one cache file, so later runs find entries written by earlier
            // runs with the option set differently.
            request.UseCache = true;
            request.CacheFile = root + "/cache.db";
            request.Parameters.ResampleX = x;
            request.Parameters.ResampleY = y;
            request.Parameters.AllowedDifferentPixels = ComputeAllowedDifferentPixels(x, y, 100);
            request.Parameters.Match.ExifOrientation = on;
            qvxtest::TGroupsHost host;
            TMatchesListHolder matches;
            TSearch search(host, matches);
            ASSERT_EQ(search.Run(request), TSearchOutcome::Completed);
            // Groups are sets of file-name sets, so neither the order of groups nor the order of
            // files inside a group matters.
            EXPECT_EQ(host.Groups, on ? pair : std::set<std::set<std::string>>{});
            EXPECT_TRUE(host.Errors.empty());
        }
    }
}

} // namespace
} // namespace qvx
