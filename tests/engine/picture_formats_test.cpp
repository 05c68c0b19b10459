// Today's formats (HEIC/HEIF/AVIF, WebP, JPEG XL, camera RAW): routing by extension, decoding to
// the right size and picture in the sandboxed helpers, grouping with their PNG/JPEG copies, and
// damaged or hostile files costing one picture.

#include <QPainter>

#include <QTemporaryDir>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "damagedfiles.h"
#include "formatfixtures.h"
#include "picture/decoders.h"
#include "picture/decoding/decodejobs.h"
#include "picture/decoding/decoderpool.h"
#include "picture/formatdecoders.h"
#include "picture/resample.h"
#include "search/search.h"
#include "searchfixtures.h"
#include "searchhost.h"
#include "settings/filetypes.h"
#include "settings/searchoptions.h"

namespace qvx {
namespace {

using namespace std::chrono_literals;

/// Four quadrants of clearly different colours on a soft gradient, so a flip, a turn or swapped
/// channels show, and lossy encoders keep the colours.
QImage QuadrantPicture(int width = 96, int height = 64) {
    // Format_RGB32 keeps every pixel opaque, and each quadrant is one flat colour, numbered
    // top-left, top-right, bottom-left, bottom-right.
    QImage image(width, height, QImage::Format_RGB32);
    const QColor colours[4] = {QColor(230, 40, 40), QColor(40, 200, 60), QColor(40, 60, 220),
                               QColor(230, 220, 60)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const QColor c = colours[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)];
            image.setPixel(x, y, c.rgb());
        }
    return image;
}

/// The picture's colour at the centre of quadrant q.
QRgb QuadrantSample(const QImage& image, int q) {
    // Odd q is a right-hand quadrant and q of 2 or more a bottom one; at 96 x 64, quadrant 3 is
    // sampled at (72, 48), far from the borders between colours.
    const int x = (q % 2) ? image.width() * 3 / 4 : image.width() / 4;
    const int y = (q / 2) ? image.height() * 3 / 4 : image.height() / 4;
    return image.pixel(x, y);
}

struct TKind {
    const char* Kind;      ///< for EncodeWithTool, or "dng"
    const char* Extension; ///< written with it
};

// Built once; each entry is one parameter of PictureFormatKinds and one pass of the damaged-files
// test, and heic10 is written as .heif so both HEIF extensions get decoded.
const std::vector<TKind>& Kinds() {
    static const std::vector<TKind> kinds = {
        {"heic", "heic"}, {"heic10", "heif"}, {"avif", "avif"}, {"avif10", "avif"},
        {"webp", "webp"}, {"jxl", "jxl"},     {"dng", "dng"},
    };
    return kinds;
}

// The dng kind is written by the tests' own DNG writer, every other kind by the external encoder
// for that kind.
bool WriteKind(const QImage& picture, const std::string& path, const std::string& kind) {
    return kind == "dng" ? test::WriteCfaDng(picture, path)
                         : test::EncodeWithTool(picture, path, kind);
}

// Skips only when a tool is named and missing, so a kind with an empty tool name never skips; tool
// is declared inside the do block, so the macro can be used several times in one scope.
#define QVX_REQUIRE_TOOL(kind)                                                                     \
    do {                                                                                           \
        const std::string tool = test::ToolForKind(kind);                                          \
        if (!tool.empty() && !test::HaveTool(tool))                                                \
            GTEST_SKIP() << tool << " is not installed (scripts/deps.sh installs it)";             \
    } while (false)

TEST(PictureFormats, ExtensionsGoToTheirLibrariesAndTheOldTypesToNone) {
    // Only upper-case extensions with their dot are routed; the last case shows that lower case is
    // not matched.
    const std::map<std::string, TLibraryFormat> cases = {
        {".HEIC", TLibraryFormat::Heif}, {".HEIF", TLibraryFormat::Heif},
        {".AVIF", TLibraryFormat::Heif}, {".WEBP", TLibraryFormat::WebP},
        {".JXL", TLibraryFormat::Jxl},   {".DNG", TLibraryFormat::Raw},
        {".CR2", TLibraryFormat::Raw},   {".CR3", TLibraryFormat::Raw},
        {".NEF", TLibraryFormat::Raw},   {".ARW", TLibraryFormat::Raw},
        {".ORF", TLibraryFormat::Raw},   {".RW2", TLibraryFormat::Raw},
        {".RAF", TLibraryFormat::Raw},   {".PEF", TLibraryFormat::Raw},
        {".SRW", TLibraryFormat::Raw},   {".TIF", TLibraryFormat::None},
        {".JPG", TLibraryFormat::None},  {".PNG", TLibraryFormat::None},
        {"", TLibraryFormat::None},      {".heic", TLibraryFormat::None}, // callers upper-case
    };
    for (const auto& [ext, format] : cases)
        EXPECT_EQ(LibraryFormatOfExtension(ext), format) << ext;

    // Every routed extension is a row of the file-type table, appended after the old 39.
    const auto& table = FileTypeTable();
    // Row 38 is the last of the old 39 types, so the new rows start at index 39.
    EXPECT_STREQ(table[38].Extension, "*.XPM");
    for (int n = 39; n < FileTypeCount; ++n) {
        // substr(1) drops the star of the "*.EXT" pattern, giving the ".EXT" form the router
        // takes.
        const std::string ext = std::string(table[size_t(n)].Extension).substr(1);
        EXPECT_NE(LibraryFormatOfExtension(ext), TLibraryFormat::None) << ext;
    }
    // Of the 20 cases, 5 map to None, so exactly 15 routed rows follow the old 39, 54 rows in all.
    EXPECT_EQ(FileTypeCount, 39 + int(cases.size()) - 5);
}

class PictureFormatKinds : public ::testing::TestWithParam<TKind> {};

TEST_P(PictureFormatKinds, DecodeInTheHelpersToTheirSizeAndPicture) {
    const TKind kind = GetParam();
    QVX_REQUIRE_TOOL(kind.Kind);
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/picture." + kind.Extension;
    const QImage source = QuadrantPicture();
    ASSERT_TRUE(WriteKind(source, path, kind.Kind));

    TDecoderPoolOptions options;
    options.Helpers = 1;
    options.IdlePriority = false;
    // 256 MiB (256 << 20 bytes) is far above what a 96 x 64 picture needs at four bytes a pixel,
    // about 24 KiB.
    options.MemoryBudget = int64_t{256} << 20;
    TDecoderPool pool(options);
    std::string error;
    ASSERT_TRUE(pool.Start(&error)) << error;

    const TDecodeReply display = pool.Decode(path, {TDecodeKind::Display, {}, 0, 0});
    ASSERT_EQ(display.Outcome, TDecodeOutcome::Decoded);
    // Original is the source's 96 x 64 even for RAW, whose bitmap is half that size.
    EXPECT_EQ(display.Result.Original, (TCVDimensions{96, 64}));
    // A RAW file is demosaiced at half size: one pixel per 2 x 2 colour cell.
    const bool raw = std::string(kind.Kind) == "dng";
    EXPECT_EQ(display.Result.Bitmap.Width(), raw ? 48 : 96);
    EXPECT_EQ(display.Result.Bitmap.Height(), raw ? 32 : 64);
    const QImage decoded = ImageFromBitmap32(display.Result.Bitmap);
    for (int q = 0; q < 4; ++q) {
        const QRgb want = QuadrantSample(source, q);
        const QRgb got = QuadrantSample(decoded, q);
        SCOPED_TRACE("quadrant " + std::to_string(q));
        // Each sampled pixel must be opaque, as the source has no alpha.
        EXPECT_EQ(qAlpha(got), 255);
        // The camera pipeline brightens and mixes; its strongest channel still is the picture's.
        const int tolerance = raw ? 90 : 12;
        EXPECT_NEAR(qRed(got), qRed(want), tolerance);
        EXPECT_NEAR(qGreen(got), qGreen(want), tolerance);
        EXPECT_NEAR(qBlue(got), qBlue(want), tolerance);
    }

    // The compare job asks for 75 x 75 whatever the picture's shape, so the 3:2 source is
    // squeezed, while Original still reports the source size.
    const TDecodeReply compare =
        pool.Decode(path, {TDecodeKind::Compare, {1, 75, 75, rsBilinear}, 0, 0});
    ASSERT_EQ(compare.Outcome, TDecodeOutcome::Decoded);
    EXPECT_EQ(compare.Result.Bitmap.Width(), 75);
    EXPECT_EQ(compare.Result.Bitmap.Height(), 75);
    EXPECT_EQ(compare.Result.Original, (TCVDimensions{96, 64}));
    const TDecodeReply thumbnail = pool.Decode(path, {TDecodeKind::Thumbnail, {}, 160, 120});
    ASSERT_EQ(thumbnail.Outcome, TDecodeOutcome::Decoded);
    // 160 x 120 is larger than the decoded picture, so the width stays at its decoded size.
    EXPECT_EQ(thumbnail.Result.Bitmap.Width(), raw ? 48 : 96); // never enlarged

    // The helper gives what this process gives.
    TPictureFile file;
    ASSERT_TRUE(TPictureFile::Open(path.c_str(), file));
    TDecodeJobResult local;
    // Runs the same compare job in this process; the memcmp below demands a byte-identical bitmap
    // from the helper, and both are 75 x 75, so the local ByteSize covers both.
    RunDecodeJob(file, {TDecodeKind::Compare, {1, 75, 75, rsBilinear}, 0, 0}, local);
    ASSERT_TRUE(local.Decoded);
    EXPECT_EQ(
        std::memcmp(local.Bitmap.Bits(), compare.Result.Bitmap.Bits(), local.Bitmap.ByteSize()), 0);
}

TEST_P(PictureFormatKinds, TheMemoryGateIsAskedBeforeDecoding) {
    const TKind kind = GetParam();
    QVX_REQUIRE_TOOL(kind.Kind);
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/picture." + kind.Extension;
    ASSERT_TRUE(WriteKind(QuadrantPicture(), path, kind.Kind));
    TPictureFile file;
    ASSERT_TRUE(TPictureFile::Open(path.c_str(), file));
    int64_t largest = 0;
    // The gate records the largest request and refuses it, so decoding must fail after asking;
    // largest > 0 shows it was asked for a real size.
    SetDecodeMemoryGate([&](int64_t bytes) {
        largest = std::max(largest, bytes);
        return false;
    });
    QImage image;
    TCVDimensions original;
    const bool decoded = LibraryReadImage(file, LibraryFormatOf(file), image, original);
    // Cleared before the checks and before the second decode, which must run with no gate at all.
    SetDecodeMemoryGate({});
    EXPECT_FALSE(decoded);
    EXPECT_TRUE(image.isNull());
    EXPECT_GT(largest, 0);
    // With the gate open the same file decodes.
    EXPECT_TRUE(LibraryReadImage(file, LibraryFormatOf(file), image, original));
}

// Test names come from Kind, which differs for each entry as gtest requires, so a failure names
// its kind, such as heic10.
INSTANTIATE_TEST_SUITE_P(Kinds, PictureFormatKinds, ::testing::ValuesIn(Kinds()),
                         [](const ::testing::TestParamInfo<TKind>& info) {
                             return std::string(info.param.Kind);
                         });

// A file named as one of these formats that does not start as one is refused before it is
// read whole: a sparse file of gigabytes costs nothing.
TEST(PictureFormats, AFileThatDoesNotStartAsItsFormatIsNotRead) {
    QTemporaryDir dir;
    for (const char* extension : {"heic", "avif", "webp", "jxl", "dng", "cr3", "raf"}) {
        SCOPED_TRACE(extension);
        const std::string path = dir.path().toStdString() + "/huge." + extension;
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // An 8 GiB file of zeros (8 << 30 bytes) that takes no disk space; a file system that
        // refuses it skips the test.
        const bool sparse = ::ftruncate(fd, off_t{8} << 30) == 0;
        ::close(fd);
        if (!sparse)
            GTEST_SKIP() << "no sparse files here";
        TPictureFile file;
        ASSERT_TRUE(TPictureFile::Open(path.c_str(), file));
        int64_t largest = 0;
        SetDecodeMemoryGate([&](int64_t bytes) {
            largest = std::max(largest, bytes);
            return false;
        });
        QImage image;
        TCVDimensions original;
        EXPECT_FALSE(LibraryReadImage(file, LibraryFormatOf(file), image, original));
        SetDecodeMemoryGate({});
        // largest staying 0 means the file was turned away by its first bytes alone; unlinking
        // frees the space before the next extension.
        EXPECT_EQ(largest, 0); // the gate was never asked to hold the file
        ::unlink(path.c_str());
    }
}

TEST(PictureFormats, DeepPicturesKeepTheHighEightBits) {
    QVX_REQUIRE_TOOL("avif10");
    QVX_REQUIRE_TOOL("heic10");
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    // A grey ramp whose 10-bit values are 4k + 3, the top of 8-bit step k: rounding to 8 bits
    // would give k + 1 nearly everywhere, keeping the high 8 bits gives k.
    QImage ramp(64, 8, QImage::Format_RGBX64);
    for (int x = 0; x < 64; ++x)
        for (int y = 0; y < 8; ++y) {
            // For x = 10 the 10-bit value is 43, stored as round(43 * 65535 / 1023) = 2755; its
            // high 8 bits are 43 >> 2 = 10 = x, while rounding 43 * 255 / 1023 = 10.7 would give
            // 11.
            const auto v = quint16(std::lround((4.0 * x + 3) * 65535.0 / 1023.0));
            ramp.setPixelColor(x, y, QColor::fromRgba64(v, v, v));
        }
    for (const char* kind : {"heic10", "avif10"}) {
        SCOPED_TRACE(kind);
        // Both kinds are written as .heif and read with TLibraryFormat::Heif named directly.
        const std::string path = root + "/ramp-" + kind + ".heif";
        ASSERT_TRUE(test::EncodeWithTool(ramp, path, kind));
        TPictureFile file;
        ASSERT_TRUE(TPictureFile::Open(path.c_str(), file));
        QImage image;
        TCVDimensions original;
        ASSERT_TRUE(LibraryReadImage(file, TLibraryFormat::Heif, image, original));
        int exact = 0;
        // Columns 2 to 61 of the middle row, 60 in all, leaving out the edges; the green channel
        // of a grey pixel must equal x.
        for (int x = 2; x < 62; ++x)
            exact += qGreen(image.pixel(x, 4)) == x ? 1 : 0;
        // Lossy coding moves a few columns by one 10-bit step.
        EXPECT_GT(exact, 40);
    }
}

TSearchRequest FormatsRequest(const std::string& folder) {
    TSearchRequest request;
    request.Folder = folder;
    TSearchOptions options;
    // Every file type is switched on, so the extensions include every routed format whose library
    // is present.
    options.FileTypes.fill(true);
    request.Extensions = EnabledExtensionsOf(options);
    request.ThreadCount = 2;
    request.NoCountWarning = true;
    // Each decode may use 3 seconds of CPU, within a budget of 1 GiB (1 << 30 bytes).
    request.Decoders.CpuTimeLimit = 3s;
    request.Decoders.MemoryBudget = int64_t{1} << 30;
    return request;
}

TEST(PictureFormats, NearCopiesAcrossTypesAreGrouped) {
    // Skips the whole test if any of the four encoders is absent.
    for (const char* kind : {"heic", "avif", "webp", "jxl"})
        QVX_REQUIRE_TOOL(kind);
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    // Each variant is a different picture scaled to 256 x 192; the two files of a pair share a
    // variant.
    const auto picture = [](int variant) { return test::GoodPicture(variant).scaled(256, 192); };
    ASSERT_TRUE(qvxtest::SaveImage(picture(1), root + "/phone.jpg", "JPG", 95));
    ASSERT_TRUE(test::EncodeWithTool(picture(1), root + "/phone.heic", "heic"));
    ASSERT_TRUE(qvxtest::SaveImage(picture(2), root + "/web.png", "PNG"));
    ASSERT_TRUE(test::EncodeWithTool(picture(2), root + "/web.webp", "webp"));
    ASSERT_TRUE(qvxtest::SaveImage(picture(3), root + "/deep.png", "PNG"));
    ASSERT_TRUE(test::EncodeWithTool(picture(3), root + "/deep.avif", "avif10"));
    ASSERT_TRUE(qvxtest::SaveImage(picture(4), root + "/xl.png", "PNG"));
    ASSERT_TRUE(test::EncodeWithTool(picture(4), root + "/xl.jxl", "jxl"));
    // The DNG's partner is its own picture demosaiced in full and saved as PNG.
    ASSERT_TRUE(test::WriteCfaDng(picture(5), root + "/camera.dng"));
    {
        TPictureFile file;
        ASSERT_TRUE(TPictureFile::Open((root + "/camera.dng").c_str(), file));
        QImage full;
        TCVDimensions original;
        // Decoded at full scale instead of the half scale seen above, so the PNG partner keeps the
        // DNG picture's full size.
        ASSERT_TRUE(LibraryReadImage(file, TLibraryFormat::Raw, full, original, TRawScale::Full));
        ASSERT_TRUE(qvxtest::SaveImage(full, root + "/camera.png", "PNG"));
    }
    // Variant 6 has no partner, so alone.png must be in no group; comparing sets of sets ignores
    // the order of groups and of names.
    ASSERT_TRUE(qvxtest::SaveImage(picture(6), root + "/alone.png", "PNG"));

    qvxtest::TGroupsHost host;
    TMatchesListHolder matches;
    TSearch search(host, matches);
    ASSERT_EQ(search.Run(FormatsRequest(root)), TSearchOutcome::Completed);
    // No errors and no decode problems: every file in this folder must decode.
    EXPECT_TRUE(host.Errors.empty());
    EXPECT_TRUE(search.DecodeProblems().empty());
    const std::set<std::set<std::string>> expected = {
        {"phone.jpg", "phone.heic"}, {"web.png", "web.webp"},      {"deep.png", "deep.avif"},
        {"xl.png", "xl.jxl"},        {"camera.dng", "camera.png"},
    };
    EXPECT_EQ(host.Groups, expected);
}

TEST(PictureFormats, DamagedAndHostileFilesCostOnePictureEach) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    const QImage good = test::GoodPicture(11).scaled(128, 96);
    // Damaged copies of every kind whose tool is here.
    for (const TKind& kind : Kinds()) {
        const std::string tool = test::ToolForKind(kind.Kind);
        if (!tool.empty() && !test::HaveTool(tool))
            continue;
        const std::string original = root + "/original." + kind.Extension;
        ASSERT_TRUE(WriteKind(good, original, kind.Kind)) << kind.Kind;
        const QByteArray bytes = qvxtest::ReadBytes(original);
        // Only the damaged copies of this kind stay in the searched folder.
        ASSERT_EQ(::unlink(original.c_str()), 0);
        // Four damaged copies of each kind must come back.
        ASSERT_EQ(
            test::WriteDamagedCopies(root + "/bad", kind.Kind, kind.Extension, bytes, 17, 4).size(),
            4u);
    }
    // Every RAW extension: garbage and a truncated DNG; a few: a DNG claiming 30000 x 30000.
    ASSERT_TRUE(test::WriteCfaDng(good, root + "/whole.dng"));
    const QByteArray dng = qvxtest::ReadBytes(root + "/whole.dng");
    ASSERT_EQ(::unlink((root + "/whole.dng").c_str()), 0);
    ASSERT_TRUE(test::WriteCfaDng(good, root + "/huge.dng", 30000, 30000));
    const QByteArray huge = qvxtest::ReadBytes(root + "/huge.dng");
    ASSERT_EQ(::unlink((root + "/huge.dng").c_str()), 0);
    // Every RAW extension gets a garbage file and a DNG cut to its first third, so each RAW route
    // meets a broken file.
    for (const char* ext : {"cr2", "cr3", "nef", "arw", "orf", "rw2", "raf", "pef", "srw", "dng"}) {
        const std::string stem = root + "/bad/raw-" + std::string(ext);
        qvxtest::WriteBytes(stem + "-garbage." + ext, QByteArray("II*\0garbage", 11));
        qvxtest::WriteBytes(stem + "-cut." + ext, dng.left(dng.size() / 3));
    }
    // The oversized DNG goes under three extensions, each of which must end as TooBig.
    for (const char* ext : {"cr2", "nef", "dng"})
        qvxtest::WriteBytes(root + "/bad/raw-" + std::string(ext) + "-huge." + ext, huge);
    // A HEIC and a WebP whose headers claim far more than the budget.
    if (test::HaveTool("heif-enc") && test::HaveTool("cwebp")) {
        ASSERT_TRUE(test::EncodeWithTool(good, root + "/claim.heic", "heic"));
        QByteArray heic = qvxtest::ReadBytes(root + "/claim.heic");
        // The ispe box holds the picture's size; its tag must be found after the start of the
        // file.
        const qsizetype ispe = heic.indexOf("ispe");
        ASSERT_GT(ispe, 0);
        for (int i = 0; i < 2; ++i) { // width, height: 30000 each, big-endian after version/flags
            const qsizetype at = ispe + 8 + 4 * i;
            heic[at] = 0, heic[at + 1] = 0, heic[at + 2] = char(0x75), heic[at + 3] = char(0x30);
        }
        qvxtest::WriteBytes(root + "/bad/claim.heic", heic);
        ASSERT_TRUE(test::EncodeWithTool(good, root + "/claim.webp", "webp"));
        QByteArray webp = qvxtest::ReadBytes(root + "/claim.webp");
        // Offset 12 must hold the lossy "VP8 " chunk tag, or the offsets patched below would not
        // be its size fields.
        ASSERT_EQ(webp.mid(12, 4), QByteArray("VP8 "));
        for (int at : {26, 28}) { // 14-bit width and height after the start code: 16383
            webp[at] = char(0xFF);
            webp[at + 1] = char(0x3F);
        }
        // Only the patched files stay under bad; the intact encodings are removed just below.
        qvxtest::WriteBytes(root + "/bad/claim.webp", webp);
        ::unlink((root + "/claim.heic").c_str());
        ::unlink((root + "/claim.webp").c_str());
    }
    // Two good pairs, which must still be found.
    ASSERT_TRUE(qvxtest::SaveImage(test::GoodPicture(12), root + "/a.png", "PNG"));
    // The same picture as PNG and BMP must still be grouped among the broken files.
    ASSERT_TRUE(qvxtest::SaveImage(test::GoodPicture(12), root + "/a.bmp", "BMP"));
    // (Another picture than the damaged files': a file damaged only in its pixels still decodes.)
    const QImage other = test::GoodPicture(13).scaled(128, 96);
    ASSERT_TRUE(test::WriteCfaDng(other, root + "/b.dng"));
    // DNG bytes under a camera extension must decode and group with b.dng.
    ASSERT_TRUE(test::WriteCfaDng(other, root + "/b.nef")); // a DNG by another name

    qvxtest::TGroupsHost host;
    TMatchesListHolder matches;
    TSearch search(host, matches);
    ASSERT_EQ(search.Run(FormatsRequest(root)), TSearchOutcome::Completed);
    EXPECT_TRUE(host.Errors.empty());
    EXPECT_TRUE(host.Groups.count({"a.png", "a.bmp"}));
    EXPECT_TRUE(host.Groups.count({"b.dng", "b.nef"}));
    std::map<std::string, TDecodeOutcome> problems;
    // Problems are keyed by file name, the part of the path after the last slash.
    for (const TSearchDecodeProblem& p : search.DecodeProblems())
        problems[p.Path.substr(p.Path.rfind('/') + 1)] = p.Outcome;
    for (const char* ext : {"cr2", "nef", "dng"})
        EXPECT_EQ(problems["raw-" + std::string(ext) + "-huge." + ext], TDecodeOutcome::TooBig);
    if (test::HaveTool("heif-enc") && test::HaveTool("cwebp")) {
        EXPECT_EQ(problems["claim.heic"], TDecodeOutcome::TooBig);
        EXPECT_EQ(problems["claim.webp"], TDecodeOutcome::TooBig);
    }
    // Each reported problem, whatever its cause, must be one of these four failure outcomes.
    for (const auto& [name, outcome] : problems)
        EXPECT_TRUE(outcome == TDecodeOutcome::TooBig || outcome == TDecodeOutcome::Crashed ||
                    outcome == TDecodeOutcome::TimedOut || outcome == TDecodeOutcome::OutOfMemory)
            << name;
}

TEST(PictureFormats, AMissingLibrarySwitchesItsTypesOff) {
    TSearchOptions options;
    options.FileTypes.fill(true);
    const QStringList all = EnabledExtensionsOf(options);
    ASSERT_TRUE(all.contains(QStringLiteral(".HEIC")));
    {
        // While missing lives, the HEIF library counts as absent; at the end of the block its
        // types return and the message below is empty again.
        TScopedFormatLibraryMissing missing(TFormatLibrary::Heif);
        const QStringList without = EnabledExtensionsOf(options);
        for (const char* ext : {".HEIC", ".HEIF", ".AVIF"})
            EXPECT_FALSE(without.contains(QString::fromLatin1(ext))) << ext;
        EXPECT_TRUE(without.contains(QStringLiteral(".JXL")));
        // Only the three HEIF-routed types go; JXL, routed to another library, stays.
        EXPECT_EQ(without.size(), all.size() - 3);
        EXPECT_EQ(MissingFileTypeLibraries(),
                  QStringLiteral("Switched off, libheif.so.1 is missing: *.HEIC, *.HEIF, *.AVIF"));
    }
    EXPECT_TRUE(MissingFileTypeLibraries().isEmpty());
}

} // namespace
} // namespace qvx
