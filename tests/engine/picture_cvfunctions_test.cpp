// Picture objects and the picture table: load states, bad input, memory guard, no FreeImage.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "picture/cvfunctions.h"
#include "picture/decoders.h"
#include "picture/freeimagebinding.h"
#include "picture/picturetable.h"
#include "picture/resample.h"
#include "picture_fixtures.h"
#include "platform/system.h"

namespace qvx::test {
namespace {

// Load parameters shared by the tests. Mode 1 is the only accepted mode, and the compare size is
// 75 x 60 with bilinear resampling. Load reads ResampleX and ResampleY from here, and the tests
// expect ProcessedDimensions to become {75, 60}.
constexpr TLoadParameters Params{1, 75, 60, rsBilinear};

// The three outcomes an entry can end in once CVCreateObject returns, told apart only by the
// entry's bitmap and original size.
enum class TState { Loaded, NotDecoded, NotResampled };

TState StateOf(const TCVObject& obj) {
    const bool empty = obj.ImageObject->Bitmap.Empty();
    if (!empty)
        return TState::Loaded;
    return obj.OriginalDimensions == TCVDimensions{} ? TState::NotDecoded : TState::NotResampled;
}

/// Loads one file and checks what every state promises.
TState Load(const std::string& path, const TLoadParameters& params = Params) {
    TCVObject obj;
    // FileName points into path's buffer, so path must outlive obj; both live only inside this
    // call.
    obj.FileName = path.c_str();
    const int32_t result = CVCreateObject(obj, params);
    EXPECT_NE(obj.ImageObject, nullptr) << path;
    // The EXPECT above has already recorded the failure; returning here keeps StateOf from
    // dereferencing a null ImageObject.
    if (!obj.ImageObject)
        return TState::NotDecoded;
    const TState state = StateOf(obj);
    // A loaded entry must report result 0, and both its bitmap and ProcessedDimensions must equal
    // the requested compare size.
    if (state == TState::Loaded) {
        EXPECT_EQ(result, 0) << path;
        EXPECT_EQ(obj.ImageObject->Bitmap.Width(), params.ResampleX) << path;
        EXPECT_EQ(obj.ImageObject->Bitmap.Height(), params.ResampleY) << path;
        EXPECT_EQ(obj.ProcessedDimensions, (TCVDimensions{params.ResampleX, params.ResampleY}));
    } else {
        // Every other state must report result 3 and leave ProcessedDimensions at zero.
        EXPECT_EQ(result, 3) << path;
        EXPECT_EQ(obj.ProcessedDimensions, TCVDimensions{}) << path;
    }
    // Freeing must succeed and clear ImageObject, so each call to Load leaves nothing allocated
    // behind it.
    EXPECT_EQ(CVFreeImageObject(obj), 0);
    EXPECT_EQ(obj.ImageObject, nullptr);
    return state;
}

std::string SaveFixture(const TPictureDir& dir, const std::string& name, FREE_IMAGE_FORMAT format,
                        TDepth depth = TDepth::Rgb24) {
    const std::string path = dir.Path(name);
    // A failed save is recorded here, but the path is still returned, so the caller's later load
    // fails visibly too.
    EXPECT_TRUE(SaveAndUnload(MakeFixture(depth), format, path)) << name;
    return path;
}

// The bitmap store: a bitmap shows a slot; a copy owns its pixels, a move goes on showing the
// slot and a new size leaves it alone. A paged store has no name in its folder.
TEST(PictureObjects, BitmapsShowStoreSlotsAndCopiesOwnTheirPixels) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = QFile::encodeName(dir.path()).toStdString();
    // 4 * 4 bytes is four 32-bit words, exactly one 2 x 2 bitmap.
    TLargeBlock store = MapScratchBlock(4 * 4, folder);
    ASSERT_TRUE(store);
    // Hidden entries are listed too, so even a dot-file left by the mapping would make the folder
    // non-empty.
    EXPECT_TRUE(QDir(dir.path())
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
    // With row-major words, slot[3] is pixel (1, 1) of the 2 x 2 bitmap. A fresh mapping reads
    // zero there.
    auto* slot = reinterpret_cast<uint32_t*>(store.Data());
    EXPECT_EQ(slot[3], 0u);
    TBitmap32 shown(2, 2);
    shown.ScanLine(1)[1] = 7;
    // The pixels are copied into the slot before ShowPixels, so the shown bitmap still reads 7 at
    // (1, 1) afterwards.
    std::memcpy(slot, shown.Bits(), shown.ByteSize());
    shown.ShowPixels(slot, 2, 2);
    EXPECT_TRUE(shown.ShowsOtherPixels());
    EXPECT_EQ(shown.Bits(), slot);
    EXPECT_EQ(shown.Pixel(1, 1), 7u);
    // Both the copy-constructed and the assigned bitmap must get their own pixels rather than the
    // slot.
    TBitmap32 copy = shown, assigned;
    assigned = shown;
    for (TBitmap32* owner : {&copy, &assigned}) {
        EXPECT_FALSE(owner->ShowsOtherPixels());
        EXPECT_EQ(owner->Pixel(1, 1), 7u);
        owner->ScanLine(1)[1] = 9;
    }
    // Writing 9 through both owners left the slot at 7, which proves neither one shares it.
    EXPECT_EQ(slot[3], 7u);
    // A move keeps pointing at the slot, unlike a copy.
    TBitmap32 moved = std::move(shown);
    EXPECT_EQ(moved.Bits(), slot);
    // Resizing gives the bitmap its own buffer and leaves the slot's contents as they were.
    moved.SetSize(2, 2);
    EXPECT_NE(moved.Bits(), slot);
    EXPECT_EQ(slot[3], 7u);
    // No such folder, or the memory refused: no store.
    EXPECT_FALSE(MapScratchBlock(16, folder + "/missing"));
    // A hook that returns true for the requested size makes the mapping refuse.
    SetLargeAllocationHook([](uint64_t) { return true; });
    EXPECT_FALSE(MapScratchBlock(16, folder));
    // The hook is reset to an empty function so later tests allocate normally again.
    SetLargeAllocationHook({});
}

TEST(PictureObjects, LoadedEntryHasCompareSizeAndOriginalSize) {
    QVX_REQUIRE_FREEIMAGE();
    TPictureDir dir;
    const std::string path = SaveFixture(dir, "q.png", FIF_PNG);
    TCVObject obj;
    obj.FileName = path.c_str();
    ASSERT_EQ(CVCreateObject(obj, Params), 0);
    EXPECT_EQ(obj.OriginalDimensions, (TCVDimensions{FixtureWidth, FixtureHeight}));
    EXPECT_EQ(obj.ProcessedDimensions, (TCVDimensions{75, 60}));
    // Creating an entry does not set User.
    EXPECT_EQ(obj.User, nullptr);
    // Top-left word first: the first pixel is the top-left quadrant's colour.
    EXPECT_EQ(obj.ImageObject->Bitmap.Bits()[0], ExpectedPixel(TDepth::Rgb24, 0, 0));
    // Index 75 * 60 - 1 = 4499 is the last word, the bottom-right pixel, which must carry the
    // bottom-right quadrant's colour.
    EXPECT_EQ(obj.ImageObject->Bitmap.Bits()[75 * 60 - 1],
              ExpectedPixel(TDepth::Rgb24, FixtureWidth - 1, FixtureHeight - 1));
    // A second create replaces the image object instead of leaking it.
    ASSERT_EQ(CVCreateObject(obj, {1, 10, 10000, rsLanczos3}), 0);
    // The compare size may exceed the original and need not keep its aspect ratio.
    EXPECT_EQ(obj.ProcessedDimensions, (TCVDimensions{10, 10000}));
    EXPECT_EQ(CVFreeImageObject(obj), 0);
    // Freeing an already freed entry must also return 0.
    EXPECT_EQ(CVFreeImageObject(obj), 0);

    // FileName is set again so the next calls do not rely on what the free left in it.
    obj.FileName = path.c_str();
    EXPECT_EQ(CVCreateObject(obj, {2, 75, 75, 2}), 3); // there is only mode 1
    // A zero compare width is refused just like the unknown mode above.
    EXPECT_EQ(CVCreateObject(obj, {1, 0, 75, 2}), 3);
    EXPECT_EQ(CVCreateObject(obj, {1, 75, 75, 9}), 3); // a filter FreeImage does not know
    // Each refusal came after the file was read, so the entry ends with a known original size but
    // no bitmap.
    EXPECT_EQ(StateOf(obj), TState::NotResampled);
    CVFreeImageObject(obj);
}

TEST(PictureObjects, BadInputEndsNotDecodedWithoutCrashing) {
    QVX_REQUIRE_FREEIMAGE();
    TPictureDir dir;
    const QByteArray jpeg = ReadBytes(SaveFixture(dir, "good.jpg", FIF_JPEG));
    const QByteArray png = ReadBytes(SaveFixture(dir, "good.png", FIF_PNG));
    const QByteArray tiff = ReadBytes(SaveFixture(dir, "good.tif", FIF_TIFF));
    ::mkdir(dir.Path("folder.jpg").c_str(), 0755);
    // The length is given explicitly because the literal holds NUL bytes, which would otherwise
    // end the array at the first zero.
    const QByteArray gifWithoutFrames("GIF89a\x0a\x00\x0a\x00\x00\x00\x00\x3b", 14);
    const struct {
        const char* Name;
        QByteArray Bytes;
    } files[] = {
        {"empty.jpg", QByteArray()},        {"text.jpg", "Just some text, no picture at all.\n"},
        {"cut-header.jpg", jpeg.left(100)}, {"cut-header.png", png.left(60)},
        {"cut-header.tif", tiff.left(100)}, {"no-frames.gif", gifWithoutFrames},
    };
    // Every bad file must fail three ways: the entry ends NotDecoded, the builtin reader returns
    // false, and the generic reader throws.
    for (const auto& f : files) {
        const std::string path = dir.Path(f.Name);
        ASSERT_TRUE(WriteBytes(path, f.Bytes));
        EXPECT_EQ(Load(path), TState::NotDecoded) << f.Name;
        TBitmap32 bitmap;
        EXPECT_FALSE(BuiltinLoadPicture(path.c_str(), bitmap)) << f.Name;
        EXPECT_THROW(GenericLoadPicture(path.c_str(), bitmap), TPictureLoadError) << f.Name;
    }
    EXPECT_EQ(Load(dir.Path("folder.jpg")), TState::NotDecoded);
    // A path that does not exist ends the same way, with an image object still allocated, as Load
    // checks.
    EXPECT_EQ(Load(dir.Path("missing.png")), TState::NotDecoded);

    // Cut mid-data a decoder may fill in the rest; either way the entry keeps its promises.
    for (const auto& [name, bytes] :
         {std::pair{"half.jpg", jpeg}, {"half.png", png}, {"half.tif", tiff}}) {
        const std::string path = dir.Path(name);
        // Only the first half of each valid file is kept, for example 1000 bytes out of 2000.
        ASSERT_TRUE(WriteBytes(path, bytes.left(bytes.size() / 2)));
        // The state is not checked; Load still checks whatever state results against its promises.
        Load(path);
        TBitmap32 bitmap;
        // The result is ignored; the call only has to return without crashing.
        BuiltinLoadPicture(path.c_str(), bitmap);
    }

    // A PNG named .jpg is still a picture.
    const std::string misnamed = dir.Path("png-with-jpeg-extension.jpg");
    ASSERT_TRUE(WriteBytes(misnamed, png));
    EXPECT_EQ(Load(misnamed), TState::Loaded);
    TBitmap32 bitmap;
    EXPECT_TRUE(BuiltinLoadPicture(misnamed.c_str(), bitmap));
}

uint32_t Crc32(const QByteArray& bytes) {
    // A bitwise reflected CRC-32, the checksum PNG places after each chunk's type and data.
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<uint8_t>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray Be32(uint32_t v) {
    // Big-endian: the most significant byte first. char() keeps only the low 8 bits of each shift.
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
}
QByteArray Le32(uint32_t v) {
    // Little-endian: the least significant byte first.
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    return QByteArray(b, 4);
}
QByteArray Le16(uint16_t v) {
    const char b[2] = {char(v), char(v >> 8)};
    return QByteArray(b, 2);
}
QByteArray Be16(uint16_t v) {
    const char b[2] = {char(v >> 8), char(v)};
    return QByteArray(b, 2);
}

/// Headers that declare 60000 x 60000 pixels, with no pixel data behind them.
QByteArray GiantPng() {
    // Width and height are written as big-endian 60000. The CRC covers the type and data, so a
    // decoder checking it gets past the checksum to the size.
    QByteArray ihdr = "IHDR" + Be32(60000) + Be32(60000) + QByteArray("\x08\x02\x00\x00\x00", 5);
    const QByteArray idat = "IDAT" + QByteArray("\x78\x9c\x01\x02\x03\x04", 6);
    // 13 is the IHDR data length, 4 + 4 + 5 bytes. The IEND chunk has length 0, so its CRC covers
    // only the four type letters.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + Be32(13) + ihdr + Be32(Crc32(ihdr)) + Be32(6) +
           idat + Be32(Crc32(idat)) + Be32(0) + "IEND" + Be32(Crc32("IEND"));
}
QByteArray GiantBmp() {
    // The info header is 9 four-byte and 2 two-byte fields, 36 + 4 = 40 bytes, matching its first
    // field.
    QByteArray info = Le32(40) + Le32(60000) + Le32(60000) + Le16(1) + Le16(24) + Le32(0) +
                      Le32(0) + Le32(2835) + Le32(2835) + Le32(0) + Le32(0);
    // The file header is 2 + 4 + 4 + 4 = 14 bytes. The pixel offset of 54 = 14 + 40 points just
    // past the headers, where the file ends.
    return "BM" + Le32(54) + Le32(0) + Le32(54) + info;
}
QByteArray GiantGif() {
    // Both the screen size and the image's own size declare 60000 x 60000.
    return QByteArray("GIF89a") + Le16(60000) + Le16(60000) + QByteArray(3, '\0') + "\x2c" +
           Le16(0) + Le16(0) + Le16(60000) + Le16(60000) + QByteArray("\x00\x08\x00\x3b", 4);
}
QByteArray GiantSgi() {
    QByteArray h =
        Be16(474) + QByteArray("\x00\x01", 2) + Be16(3) + Be16(60000) + Be16(60000) + Be16(3);
    // The header fields take 12 bytes and are padded with zeros to 512 bytes.
    return h + QByteArray(512 - h.size(), '\0');
}
QByteArray GiantDds() {
    QByteArray h = "DDS " + Le32(124) + Le32(0x1007) + Le32(60000) + Le32(60000);
    // 20 bytes of fields, padded with zeros to 128 bytes.
    return h + QByteArray(128 - h.size(), '\0');
}
QByteArray GiantJ2k() {
    // Only header markers and size fields follow; no tile data comes before the end marker.
    return QByteArray("\xff\x4f\xff\x51", 4) + Be16(47) + Be16(0) + Be32(60000) + Be32(60000) +
           Be32(0) + Be32(0) + Be32(60000) + Be32(60000) + Be32(0) + Be32(0) + Be16(3) +
           QByteArray("\x07\x01\x01\x07\x01\x01\x07\x01\x01", 9) + QByteArray("\xff\xd9", 2);
}

TEST(PictureObjects, GiantPictureIsRefusedBeforeDecoding) {
    QVX_REQUIRE_FREEIMAGE();
    TPictureDir dir;
    // A fixed budget, so the test means the same on every machine; no test ever decodes one.
    TScopedPictureMemoryBudget budget(int64_t{512} << 20);
    const struct {
        const char* Name;
        QByteArray Bytes;
        int Format;
    } files[] = {
        {"giant.png", GiantPng(), FIF_PNG}, {"giant.bmp", GiantBmp(), FIF_BMP},
        {"giant.gif", GiantGif(), FIF_GIF}, {"giant.sgi", GiantSgi(), FIF_SGI},
        {"giant.dds", GiantDds(), FIF_DDS}, {"giant.j2k", GiantJ2k(), FIF_J2K},
    };
    for (const auto& f : files) {
        const std::string path = dir.Path(f.Name);
        ASSERT_TRUE(WriteBytes(path, f.Bytes));
        // The sizes are 64-bit because products such as 60000 * 60000 overflow 32 bits.
        int64_t w = 0, h = 0;
        // Formats without header-only loading in FreeImage rely on this; stop before decoding
        // if it cannot tell the size.
        ASSERT_TRUE(PictureHeaderDimensions(path.c_str(), f.Format, w, h)) << f.Name;
        ASSERT_EQ(w, 60000) << f.Name;
        ASSERT_EQ(h, 60000) << f.Name;
        // Every loading path must refuse the file: the entry, FreeImage by path and from bytes,
        // the builtin reader and the generic reader.
        EXPECT_EQ(Load(path), TState::NotDecoded) << f.Name;
        TBitmap32 bitmap;
        int format = 0, ow = 0, oh = 0;
        EXPECT_FALSE(FILoadPicture(path.c_str(), bitmap, format, ow, oh)) << f.Name;
        const QByteArray bytes = ReadBytes(path);
        EXPECT_FALSE(FILoadPictureFromMemory(bytes.constData(), bytes.size(), bitmap)) << f.Name;
        EXPECT_FALSE(BuiltinLoadPicture(path.c_str(), bitmap)) << f.Name;
        EXPECT_THROW(GenericLoadPicture(path.c_str(), bitmap), TPictureLoadError) << f.Name;
    }
    // At 3 bytes per pixel, 60000 x 60000 is 10,800,000,000 bytes, over the budget. 4000 x 3000 is
    // at most 48,000,000 bytes even at four bytes per pixel, well under it.
    EXPECT_FALSE(PictureFitsMemoryBudget(60000, 60000, 24));
    EXPECT_TRUE(PictureFitsMemoryBudget(4000, 3000, 24));
}

TEST(PictureObjects, HeaderDimensionsOfRealFiles) {
    QVX_REQUIRE_FREEIMAGE();
    TPictureDir dir;
    const struct {
        const char* Name;
        FREE_IMAGE_FORMAT Format;
        TDepth Depth;
    } files[] = {{"real.gif", FIF_GIF, TDepth::Pal8},
                 {"real.j2k", FIF_J2K, TDepth::Rgb24},
                 {"real.jp2", FIF_JP2, TDepth::Rgb24},
                 {"real.wbmp", FIF_WBMP, TDepth::Mono1}};
    for (const auto& f : files) {
        // These are files written by FreeImage itself, so the header reader is checked against
        // real layouts, not only the hand-built giants above.
        const std::string path = SaveFixture(dir, f.Name, f.Format, f.Depth);
        int64_t w = 0, h = 0;
        EXPECT_TRUE(PictureHeaderDimensions(path.c_str(), f.Format, w, h)) << f.Name;
        EXPECT_EQ(w, FixtureWidth) << f.Name;
        EXPECT_EQ(h, FixtureHeight) << f.Name;
    }
}

TEST(PictureObjects, WithoutFreeImageQtLoadsAndResamplesToTheCompareSize) {
    TPictureDir dir;
    const std::string png = dir.Path("q.png");
    QImage image(FixtureWidth, FixtureHeight, QImage::Format_RGB32);
    for (int y = 0; y < FixtureHeight; ++y)
        for (int x = 0; x < FixtureWidth; ++x)
            image.setPixel(x, y, ExpectedPixel(TDepth::Rgb24, x, y));
    ASSERT_TRUE(image.save(QString::fromStdString(png), "png"));
    const std::string unreadable = dir.Path("unknown.psd");
    ASSERT_TRUE(WriteBytes(unreadable, "8BPS but nothing more"));

    // A binding to a library file that does not exist must report itself unavailable but keep the
    // name it was given.
    const TFreeImageBinding missing("libquorvex-missing.so.0");
    EXPECT_FALSE(missing.Available());
    EXPECT_EQ(missing.LibraryFileName(), "libquorvex-missing.so.0");
    const TFreeImageBinding incomplete("libz.so.1"); // loads, but has no FreeImage entry points
    EXPECT_FALSE(incomplete.Available());

    // From here on the missing binding is the one in use, as the status check below confirms.
    TScopedFreeImageBinding use(missing);
    const TFreeImageStatus status = FreeImageStatus();
    EXPECT_FALSE(status.Available);
    EXPECT_EQ(status.LibraryFileName, "libquorvex-missing.so.0");
    // Without the library, FreeImage detection and both FreeImage loaders fail.
    EXPECT_EQ(FIGetFileFormat(png.c_str()), FIF_UNKNOWN);
    TBitmap32 bitmap;
    int format = 0, ow = 0, oh = 0;
    EXPECT_FALSE(FILoadPicture(png.c_str(), bitmap, format, ow, oh));
    const QByteArray bytes = ReadBytes(png);
    EXPECT_FALSE(FILoadPictureFromMemory(bytes.constData(), bytes.size(), bitmap));

    TCVObject obj;
    obj.FileName = png.c_str();
    // The entry still loads and resamples through the non-FreeImage path.
    ASSERT_EQ(CVCreateObject(obj, Params), 0);
    EXPECT_EQ(obj.ProcessedDimensions, (TCVDimensions{75, 60}));
    EXPECT_EQ(obj.OriginalDimensions, (TCVDimensions{FixtureWidth, FixtureHeight}));
    // In the 75 x 60 compare bitmap, (10, 10) lies deep in the top-left quadrant and (64, 50) deep
    // in the bottom-right one, away from the quadrant borders where bilinear filtering blends
    // colours.
    EXPECT_EQ(obj.ImageObject->Bitmap.Pixel(10, 10), ExpectedPixel(TDepth::Rgb24, 0, 0));
    EXPECT_EQ(obj.ImageObject->Bitmap.Pixel(64, 50),
              ExpectedPixel(TDepth::Rgb24, FixtureWidth - 1, FixtureHeight - 1));
    CVFreeImageObject(obj);
    // An unknown format still ends NotDecoded when only the fallback reader is available.
    EXPECT_EQ(Load(unreadable), TState::NotDecoded);
}

TEST(PictureObjects, DefaultBindingNamesTheLibraryFile) {
    EXPECT_EQ(FreeImageStatus().LibraryFileName, "libfreeimage.so.3");
    // The status must mirror the default binding's own availability.
    EXPECT_EQ(FreeImageStatus().Available, FreeImage().Available());
}

TEST(PictureObjects, TableIsFilledOncePerEntryAndFreedWhole) {
    TPictureDir dir;
    const std::string png = dir.Path("q.png");
    QImage image(20, 10, QImage::Format_RGB32);
    image.fill(0xFF102030u);
    ASSERT_TRUE(image.save(QString::fromStdString(png), "png"));
    const std::string missing = dir.Path("gone.png");

    TPictureObjects table;
    FreePictureObjects(table); // an empty table is fine
    // Resizing to 4 gives zeroed entries with no name and no image object.
    ResetPictureObjects(table, 4);
    ASSERT_EQ(table.size(), 4u);
    for (const TCVObject& e : table)
        EXPECT_TRUE(e.FileName == nullptr && e.ImageObject == nullptr);
    // Null names leave gaps in the table that are never filled.
    const std::string* names[4] = {&png, nullptr, &missing, nullptr};
    for (size_t i = 0; i < 4; ++i) {
        if (!names[i])
            continue; // never claimed by a load thread, as after a stop
        TCVObject obj;
        obj.FileName = names[i]->c_str();
        // The result is ignored because failing entries are stored too; the table's free functions
        // must cope with both kinds.
        CVCreateObject(obj, Params);
        // The struct copy hands the image object to the table, so obj itself is not freed.
        table[i] = obj;
    }
    EXPECT_EQ(StateOf(table[0]), TState::Loaded);
    // The missing file's entry is kept as NotDecoded, with its image object still allocated.
    EXPECT_EQ(StateOf(table[2]), TState::NotDecoded);
    FreePictureObject(table[1]);   // all zero: nothing to do
    // Shrinking the table must also free the entries it drops, including the loaded one at index
    // 0.
    ResetPictureObjects(table, 2); // frees what was there (the leak checker would tell)
    EXPECT_EQ(table.size(), 2u);
    TCVObject obj;
    obj.FileName = png.c_str();
    CVCreateObject(obj, Params);
    table[1] = obj;
    // FreePictureObjects both frees the entries and empties the table.
    FreePictureObjects(table);
    EXPECT_TRUE(table.empty());
}

TEST(PictureObjects, FreeResultReleasesItsBlock) {
    TCVCompareResult result;
    // A default result with no block must free successfully.
    EXPECT_TRUE(CVFreeResult(result));
    result.Data = std::malloc(64);
    // A block from malloc is released and Data is cleared, so a second free would see null.
    EXPECT_TRUE(CVFreeResult(result));
    EXPECT_EQ(result.Data, nullptr);
}

TEST(PictureObjects, ThreadsLoadTheSamePicturesAlike) {
    QVX_REQUIRE_FREEIMAGE();
    TPictureDir dir;
    const std::vector<std::string> files = {SaveFixture(dir, "a.jpg", FIF_JPEG),
                                            SaveFixture(dir, "b.png", FIF_PNG, TDepth::Rgba32),
                                            SaveFixture(dir, "c.gif", FIF_GIF, TDepth::Pal8)};
    // The results form a 4 x 3 grid, one row per thread. Each thread writes only its own row, so
    // no lock is needed.
    std::vector<std::vector<TBitmap32>> results(4, std::vector<TBitmap32>(files.size()));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < files.size(); ++i) {
                TCVObject obj;
                obj.FileName = files[i].c_str();
                if (CVCreateObject(obj, Params) == 0)
                    results[t][i] = obj.ImageObject->Bitmap;
                CVFreeImageObject(obj);
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (size_t i = 0; i < files.size(); ++i) {
        // Thread 0 must have loaded every file. The other rows are compared word by word over the
        // 75 * 60 compare bitmap.
        ASSERT_FALSE(results[0][i].Empty()) << files[i];
        for (size_t t = 1; t < results.size(); ++t)
            EXPECT_TRUE(std::equal(results[0][i].Bits(), results[0][i].Bits() + 75 * 60,
                                   results[t][i].Bits()))
                << files[i];
    }
}

} // namespace
} // namespace qvx::test
