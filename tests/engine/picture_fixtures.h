/*
 * Builds the pictures the picture tests decode, in memory, and writes them to disk.
 * TFreeImageWriter binds four extra FreeImage entry points once. HaveFreeImage and
 * QVX_REQUIRE_FREEIMAGE check them before a test uses them. MakeFixture allocates a bitmap of a
 * TDepth, fills its palette and writes every pixel, and ExpectedPixel gives the compare-bitmap
 * word a test should read back at the same spot; both take their colours from Quadrant,
 * QuadrantColours and Luma, so they agree. MakeConstant, SaveAndUnload, WriteBytes, ReadBytes and
 * TPictureDir draw one-colour pictures, save and free bitmaps, and handle files by native byte
 * paths.
 */
#pragma once
// Pictures for the picture tests, drawn in memory and written by FreeImage or Qt.

#include <QByteArray>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "picture/cvtypes.h"
#include "picture/freeimagebinding.h"

namespace qvx::test {

/// Extra FreeImage entry points the tests need for writing fixtures.
struct TFreeImageWriter {
    // Each field has the exact type of the FreeImage function it names and stays null until Get
    // binds it; HaveFreeImage refuses the table if any field is still null.
    decltype(&::FreeImage_AllocateT) AllocateT = nullptr;
    decltype(&::FreeImage_GetScanLine) GetScanLine = nullptr;
    decltype(&::FreeImage_GetPalette) GetPalette = nullptr;
    decltype(&::FreeImage_SetTransparencyTable) SetTransparencyTable = nullptr;

    // The lambda runs only on the first call, as the initialiser of a function-local static, so
    // the symbols are looked up once and every later call returns the same table.
    static const TFreeImageWriter& Get() {
        static const TFreeImageWriter writer = [] {
            TFreeImageWriter w;
            Bind("FreeImage_AllocateT", w.AllocateT);
            Bind("FreeImage_GetScanLine", w.GetScanLine);
            Bind("FreeImage_GetPalette", w.GetPalette);
            Bind("FreeImage_SetTransparencyTable", w.SetTransparencyTable);
            return w;
        }();
        return writer;
    }

private:
    // Whatever Symbol returns is copied byte for byte into the function-pointer field; memcpy
    // avoids a direct cast between an object pointer and a function pointer, which standard C++
    // only conditionally supports.
    template <typename F> static void Bind(const char* name, F& entry) {
        void* symbol = FreeImage().Symbol(name);
        std::memcpy(&entry, &symbol, sizeof(entry));
    }
};

// True only when the library is available and all four extra entry points are non-null; the
// fixture builders call these pointers without checking them, so a test must pass this first.
inline bool HaveFreeImage() {
    const TFreeImageWriter& w = TFreeImageWriter::Get();
    return FreeImageAvailable() && w.AllocateT && w.GetScanLine && w.GetPalette &&
           w.SetTransparencyTable;
}

// The do/while(false) wrapper makes the macro a single statement after an if; GTEST_SKIP returns
// from the enclosing function, so the macro belongs at the top of a test body.
#define QVX_REQUIRE_FREEIMAGE()                                                                    \
    do {                                                                                           \
        if (!::qvx::test::HaveFreeImage())                                                         \
            GTEST_SKIP() << "libfreeimage.so.3 is not installed";                                  \
    } while (false)

/// The fixture picture: four quadrants with distinct colours, so flips and swapped channels
/// show. Top-left and bottom-right are light, the other two dark (for one-bit copies).
inline constexpr int FixtureWidth = 64; // JPEG-2000 needs 32 pixels a side
inline constexpr int FixtureHeight = 48;

// Numbers the quadrants 0 top-left, 1 top-right, 2 bottom-left and 3 bottom-right, with y growing
// downwards; in the 64 x 48 fixture, (40, 10) has y < 24 and x >= 32, so it is quadrant 1.
inline int Quadrant(int x, int y, int w = FixtureWidth, int h = FixtureHeight) {
    return (y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1);
}
inline constexpr uint32_t QuadrantColours[4] = {0xFAC828u, 0xC8141Eu, 0x143CE6u, 0x5AF0C8u};
// Used only by the Rgba32 fixture: quadrant 0 is opaque and quadrant 2 fully transparent.
inline constexpr uint8_t QuadrantAlpha[4] = {255, 128, 0, 64};

// The three weights add up to 10000, and the added 5000 rounds to nearest before the division, so
// white gives (255 * 10000 + 5000) / 10000 = 255.
inline uint8_t Luma(uint32_t rgb) {
    const uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return static_cast<uint8_t>((r * 2126 + g * 7152 + b * 722 + 5000) / 10000);
}
// Multiplying by 0x010101 copies v into the red, green and blue bytes under an opaque alpha byte,
// so Grey(0x80) is 0xFF808080.
inline uint32_t Grey(uint8_t v) {
    return 0xFF000000u | (v * 0x010101u);
}

/// Mono1 has palette {black, white}; Mono1White0 has {white, black}, the bit order of PBM files
/// (FreeImage writes one-bit indices as they are, whatever the palette).
enum class TDepth {
    Rgb24,
    Rgba32,
    Pal8,
    Pal4,
    Grey8,
    Mono1,
    Mono1White0,
    Rgb565,
    Rgb555,
    // This and the three depths after it are FreeImage typed bitmaps, allocated through AllocateT
    // instead of Allocate.
    Rgb48,
    Grey16,
    RgbF,
    GreyF
};

/// Expected compare-bitmap word at (x, y) of a fixture of this depth, read at its own size.
inline uint32_t ExpectedPixel(TDepth depth, int x, int y, int w = FixtureWidth,
                              int h = FixtureHeight) {
    // Works in top-down coordinates; MakeFixture turns its bottom-up scan lines into the same
    // coordinates, so both put a pixel in the same quadrant.
    const int q = Quadrant(x, y, w, h);
    const uint32_t c = QuadrantColours[q];
    switch (depth) {
    case TDepth::Rgba32:
        return (uint32_t(QuadrantAlpha[q]) << 24) | c;
    case TDepth::Grey8:
    case TDepth::Grey16:
    case TDepth::GreyF:
        return Grey(Luma(c));
    case TDepth::Mono1:
    case TDepth::Mono1White0:
        // Both one-bit depths expect the same black or white, because their palettes map the
        // stored bits back to the same visible colours; a quadrant is white when its luma exceeds
        // 128.
        return Luma(c) > 128 ? 0xFFFFFFFFu : 0xFF000000u;
    default:
        // The palette, 16-bit packed, Rgb48 and RgbF fixtures all expect the quadrant colour
        // itself with opaque alpha.
        return 0xFF000000u | c;
    }
}

/// Draws the fixture into a new FreeImage bitmap of the given depth; the caller unloads it.
inline FIBITMAP* MakeFixture(TDepth depth, int w = FixtureWidth, int h = FixtureHeight) {
    const TFreeImageApi& api = FreeImage().Api();
    const TFreeImageWriter& fw = TFreeImageWriter::Get();
    FIBITMAP* dib = nullptr;
    // The standard depths come from Allocate, which takes colour masks only for the two 16-bit
    // packings; the deep and float depths need AllocateT with a FreeImage type.
    switch (depth) {
    case TDepth::Rgb24:
        dib = api.Allocate(w, h, 24, 0, 0, 0);
        break;
    case TDepth::Rgba32:
        dib = api.Allocate(w, h, 32, 0, 0, 0);
        break;
    case TDepth::Pal8:
    case TDepth::Grey8:
        dib = api.Allocate(w, h, 8, 0, 0, 0);
        break;
    case TDepth::Pal4:
        dib = api.Allocate(w, h, 4, 0, 0, 0);
        break;
    case TDepth::Mono1:
    case TDepth::Mono1White0:
        dib = api.Allocate(w, h, 1, 0, 0, 0);
        break;
    case TDepth::Rgb565:
        dib = api.Allocate(w, h, 16, FI16_565_RED_MASK, FI16_565_GREEN_MASK, FI16_565_BLUE_MASK);
        break;
    case TDepth::Rgb555:
        dib = api.Allocate(w, h, 16, FI16_555_RED_MASK, FI16_555_GREEN_MASK, FI16_555_BLUE_MASK);
        break;
    case TDepth::Rgb48:
        dib = fw.AllocateT(FIT_RGB16, w, h, 48, 0, 0, 0);
        break;
    case TDepth::Grey16:
        dib = fw.AllocateT(FIT_UINT16, w, h, 16, 0, 0, 0);
        break;
    case TDepth::RgbF:
        dib = fw.AllocateT(FIT_RGBF, w, h, 96, 0, 0, 0);
        break;
    case TDepth::GreyF:
        dib = fw.AllocateT(FIT_FLOAT, w, h, 32, 0, 0, 0);
        break;
    }
    // A failed allocation returns null before any palette or pixel is touched.
    if (!dib)
        return nullptr;
    // FreeImage gives a palette only for palettised bitmaps, so the higher depths skip this block.
    if (RGBQUAD* pal = fw.GetPalette(dib)) {
        const bool mono = depth == TDepth::Mono1 || depth == TDepth::Mono1White0;
        // Two entries for one-bit, 16 for Pal4 and 256 for Pal8 and Grey8; every entry starts as a
        // grey ramp, which Grey8 keeps so that a stored index equals its grey level.
        const int colours = mono ? 2 : depth == TDepth::Pal4 ? 16 : 256;
        for (int i = 0; i < colours; ++i) {
            uint32_t c = i * 0x010101u;
            // Mono1 makes index 1 white and index 0 black, Mono1White0 the opposite: for i = 0
            // under Mono1, (false) == (true) is false, which gives black.
            if (mono)
                c = (i == 1) == (depth == TDepth::Mono1) ? 0xFFFFFFu : 0u;
            // The indexed depths put the quadrant colours in entries 0 to 3, so each pixel's index
            // is simply its quadrant number.
            if ((depth == TDepth::Pal8 || depth == TDepth::Pal4) && i < 4)
                c = QuadrantColours[i];
            pal[i].rgbRed = static_cast<BYTE>(c >> 16);
            pal[i].rgbGreen = static_cast<BYTE>(c >> 8);
            pal[i].rgbBlue = static_cast<BYTE>(c);
            pal[i].rgbReserved = 0;
        }
    }
    for (int row = 0; row < h; ++row) {
        const int y = h - 1 - row; // FreeImage keeps the bottom row first
        BYTE* line = fw.GetScanLine(dib, row);
        for (int x = 0; x < w; ++x) {
            const int q = Quadrant(x, y, w, h);
            const uint32_t c = QuadrantColours[q];
            const uint8_t r = c >> 16, g = c >> 8, b = c;
            const uint8_t grey = Luma(c);
            switch (depth) {
            case TDepth::Rgb24:
                // Bytes are stored blue first, the BGR layout FreeImage uses for 24- and 32-bit
                // pixels on little-endian hosts.
                line[x * 3 + 0] = b, line[x * 3 + 1] = g, line[x * 3 + 2] = r;
                break;
            case TDepth::Rgba32:
                line[x * 4 + 0] = b, line[x * 4 + 1] = g, line[x * 4 + 2] = r;
                line[x * 4 + 3] = QuadrantAlpha[q];
                break;
            case TDepth::Pal8:
                line[x] = static_cast<BYTE>(q);
                break;
            case TDepth::Grey8:
                line[x] = grey;
                break;
            case TDepth::Pal4:
                // Even x fill the high nibble and odd x the low one, each keeping the other half
                // of the byte; x = 5 in quadrant 1 gives line[2] = (line[2] & 0xF0) | 1.
                line[x / 2] = static_cast<BYTE>((x % 2) ? ((line[x / 2] & 0xF0) | q)
                                                        : ((line[x / 2] & 0x0F) | (q << 4)));
                break;
            case TDepth::Mono1:
            case TDepth::Mono1White0:
                // Bit 7 is the leftmost pixel of a byte, and every bit is either set or cleared,
                // so the line's earlier contents do not matter; under Mono1 a light pixel sets its
                // bit, under Mono1White0 a dark one does.
                if ((grey > 128) == (depth == TDepth::Mono1))
                    line[x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
                else
                    line[x / 8] &= static_cast<BYTE>(~(0x80 >> (x % 8)));
                break;
            case TDepth::Rgb565: {
                // Red takes the top 5 bits, green the middle 6 and blue the low 5, so pure red
                // 0xFF gives (0xFF >> 3) << 11 = 0xF800.
                const uint16_t v =
                    static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
                std::memcpy(line + x * 2, &v, 2);
                break;
            }
            case TDepth::Rgb555: {
                // Five bits of green and the top bit left zero: pure red 0xFF gives 31 << 10 =
                // 0x7C00.
                const uint16_t v =
                    static_cast<uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
                std::memcpy(line + x * 2, &v, 2);
                break;
            }
            case TDepth::Rgb48: {
                // Multiplying by 257 stretches 0..255 onto 0..65535, since 255 * 257 = 65535; the
                // three words go red, green, blue, six bytes a pixel, and memcpy does not depend
                // on the line's alignment.
                const uint16_t v[3] = {uint16_t(r * 257), uint16_t(g * 257), uint16_t(b * 257)};
                std::memcpy(line + x * 6, v, 6);
                break;
            }
            case TDepth::Grey16: {
                const uint16_t v = static_cast<uint16_t>(grey * 257);
                std::memcpy(line + x * 2, &v, 2);
                break;
            }
            case TDepth::RgbF: {
                // Channels become floats in 0..1, twelve bytes a pixel; GreyF below scales the
                // luma the same way.
                const float v[3] = {r / 255.0f, g / 255.0f, b / 255.0f};
                std::memcpy(line + x * 12, v, 12);
                break;
            }
            case TDepth::GreyF: {
                const float v = grey / 255.0f;
                std::memcpy(line + x * 4, &v, 4);
                break;
            }
            }
        }
    }
    return dib;
}

/// A filled 24- or 32-bit picture of one colour (0xAARRGGBB; alpha used for 32 bits).
inline FIBITMAP* MakeConstant(int w, int h, int bpp, uint32_t argb) {
    const TFreeImageApi& api = FreeImage().Api();
    FIBITMAP* dib = api.Allocate(w, h, bpp, 0, 0, 0);
    // bpp / 8 bytes a pixel; on a little-endian host argb's first bytes are blue, green, red and
    // then alpha, so 24 bits leave out only the alpha.
    const int step = bpp / 8;
    // The dib test skips the fill when allocation failed, and null is returned.
    for (int row = 0; dib && row < h; ++row) {
        BYTE* line = TFreeImageWriter::Get().GetScanLine(dib, row);
        for (int x = 0; x < w; ++x)
            std::memcpy(line + x * step, &argb, step);
    }
    return dib;
}

/// Writes dib as format to path and unloads it.
inline bool SaveAndUnload(FIBITMAP* dib, FREE_IMAGE_FORMAT format, const std::string& path,
                          int flags = 0) {
    // A null bitmap, such as one from a failed MakeFixture, counts as a failed save.
    if (!dib)
        return false;
    const TFreeImageApi& api = FreeImage().Api();
    const bool saved = api.Save(format, dib, path.c_str(), flags) != 0;
    // The bitmap is unloaded whether or not the save worked, so the caller must not use dib after
    // this call.
    api.Unload(dib);
    return saved;
}

/// Writes raw bytes to a native byte path.
inline bool WriteBytes(const std::string& path, const QByteArray& bytes) {
    // The path's bytes go straight to open with no text conversion; an existing file is truncated.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // A single write must write every byte, so a short write counts as failure, and the close must
    // also succeed.
    const bool ok = ::write(fd, bytes.constData(), bytes.size()) == bytes.size();
    return ::close(fd) == 0 && ok;
}

inline QByteArray ReadBytes(const std::string& path) {
    // An empty array comes back both when the file cannot be opened and when it is empty.
    QByteArray bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char buffer[65536];
    ssize_t n;
    // Reads 64 KiB at a time until read returns 0 at end of file or -1 on an error, keeping
    // whatever came before an error.
    while ((n = ::read(fd, buffer, sizeof(buffer))) > 0)
        bytes.append(buffer, n);
    ::close(fd);
    return bytes;
}

/// A temporary folder addressed by native bytes; removed with std::filesystem, which, unlike
/// QDir, also removes names that are not valid UTF-8.
class TPictureDir {
public:
    // Auto-removal is off so that QTemporaryDir does not delete the folder itself; the destructor
    // below removes it instead.
    TPictureDir() { fDir.setAutoRemove(false); }
    ~TPictureDir() {
        // remove_all reports problems through this error_code instead of throwing, so a failed
        // removal never throws out of the destructor.
        std::error_code ignored;
        if (fDir.isValid())
            std::filesystem::remove_all(fDir.path().toStdString(), ignored);
    }
    // Copying is deleted so that exactly one object removes the folder.
    TPictureDir(const TPictureDir&) = delete;
    TPictureDir& operator=(const TPictureDir&) = delete;
    bool IsValid() const { return fDir.isValid(); }
    // Builds the joined path even when the folder was never created; IsValid tells the two cases
    // apart.
    std::string Path(const std::string& name) const {
        return fDir.path().toStdString() + "/" + name;
    }

private:
    QTemporaryDir fDir;
};

} // namespace qvx::test
