/*
 * Decides whether a picture may be decoded within a memory budget and decodes it through FreeImage
 * or Qt's image readers into 32-bit bitmaps. The budget is three quarters of the memory available
 * to the process, with a container limit taken into account, and is cached for 250 ms unless a
 * scoped override or an installed gate decides instead. Each full decode first reads only the
 * header (FreeImage's no-pixels load, Qt's reader size, or a hand parse of a few formats) and
 * refuses a picture whose estimated cost exceeds the budget. FreeImage results pass through
 * FIConvertToBitmap32, which flips FreeImage's bottom-first rows, and Qt results pass through
 * Bitmap32FromImage.
 */
#include "picture/decoders.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "platform/system.h"

namespace qvx {

// ---------------------------------------------------------------------------------------------
// Memory budget

namespace {

// A positive value replaces the measured budget; 0 means measure.
std::atomic<int64_t> gBudgetOverride{0};
TDecodeMemoryGate gMemoryGate; // empty: the default
std::atomic<int64_t> gCachedBudget{0};
std::atomic<int64_t> gCachedAtMs{-1}; // -1: nothing measured yet

// Reads the first whitespace-separated word. A missing file, a non-number and "max" all return -1;
// only "max" sets *unlimited.
int64_t ReadFirstNumber(const char* path, bool* unlimited = nullptr) {
    std::ifstream in(path);
    std::string word;
    if (!(in >> word))
        return -1;
    if (word == "max") {
        if (unlimited)
            *unlimited = true;
        return -1;
    }
    try {
        return std::stoll(word);
    } catch (...) {
        return -1;
    }
}

int64_t AvailableMemory() {
    int64_t available = -1;
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    int64_t kb = 0;
    std::string unit;
    // Lines read as key, number, then the rest of the line; MemAvailable is given in kB, hence the
    // factor 1024.
    while (meminfo >> key >> kb) {
        std::getline(meminfo, unit);
        if (key == "MemAvailable:") {
            available = kb * 1024;
            break;
        }
    }
    // Without MemAvailable, the free physical pages from sysconf are used.
    if (available < 0) {
        const long pages = ::sysconf(_SC_AVPHYS_PAGES);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        if (pages > 0 && pageSize > 0)
            available = static_cast<int64_t>(pages) * pageSize;
    }
    // A container's limit is what the kernel enforces, whatever the host has free.
    bool unlimited = false;
    const int64_t limit = ReadFirstNumber("/sys/fs/cgroup/memory.max", &unlimited);
    const int64_t current = ReadFirstNumber("/sys/fs/cgroup/memory.current");
    if (!unlimited && limit > 0 && current >= 0) {
        // The container's remaining room is floored at 0 and the smaller figure wins. For example,
        // 8 GiB free on the host and a 2 GiB limit with 1.5 GiB in use gives 512 MiB.
        const int64_t left = std::max<int64_t>(0, limit - current);
        available = available < 0 ? left : std::min(available, left);
    }
    return available;
}

} // namespace

int64_t PictureLoadBytes(int64_t width, int64_t height, int bitsPerPixel) {
    if (width <= 0 || height <= 0)
        return 0;
    constexpr int64_t reserve = int64_t{16} << 20;
    // A depth under 1 counts as 1 bit.
    const int64_t bpp = std::max(bitsPerPixel, 1);
    // Rows are padded to 32-bit words at the given depth. For example, 1000x1000 at 24 bpp:
    // rowBytes = (24000 + 31) / 32 * 4 = 3000, so decoded = 3,000,000 and the total is 6,000,000 +
    // 4,000,000 + 16 MiB.
    const int64_t rowBytes = (width * bpp + 31) / 32 * 4;
    const int64_t decoded = rowBytes * height;
    return 2 * decoded + width * height * 4 + reserve;
}

int64_t PictureMemoryBudget() {
    if (const int64_t fixed = gBudgetOverride.load(std::memory_order_relaxed); fixed > 0)
        return fixed;
    // Reading /proc for every picture would cost more than it tells; a quarter second is fresh
    // enough for memory that decodes fill picture by picture.
    const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    const int64_t cachedAt = gCachedAtMs.load(std::memory_order_relaxed);
    if (cachedAt >= 0 && nowMs - cachedAt < 250)
        return gCachedBudget.load(std::memory_order_relaxed);
    const int64_t available = AvailableMemory();
    // Unknown available memory means no limit. The division comes before the multiplication, so
    // the product cannot overflow.
    const int64_t budget = available < 0 ? INT64_MAX : available / 4 * 3;
    gCachedBudget.store(budget, std::memory_order_relaxed);
    gCachedAtMs.store(nowMs, std::memory_order_relaxed);
    return budget;
}

bool PictureFitsMemoryBudget(int64_t width, int64_t height, int bitsPerPixel) {
    if (width <= 0 || height <= 0)
        return false;
    // Guards the multiplication below; no picture format goes beyond this anyway.
    if (width > (int64_t{1} << 30) || height > (int64_t{1} << 30))
        return false;
    return DecodeMemoryGranted(PictureLoadBytes(width, height, bitsPerPixel));
}

bool DecodeMemoryGranted(int64_t bytes) {
    if (bytes < 0)
        return false;
    // An installed gate replaces the budget test entirely; a negative request is always refused.
    return gMemoryGate ? gMemoryGate(bytes) : bytes <= PictureMemoryBudget();
}

void SetDecodeMemoryGate(TDecodeMemoryGate gate) {
    // Passing an empty gate brings back the default budget test.
    gMemoryGate = std::move(gate);
}

// exchange returns the override in force before, and the destructor puts it back, so nested scopes
// unwind in order.
TScopedPictureMemoryBudget::TScopedPictureMemoryBudget(int64_t bytes)
    : fPrevious(gBudgetOverride.exchange(bytes)) {}

TScopedPictureMemoryBudget::~TScopedPictureMemoryBudget() {
    gBudgetOverride.store(fPrevious);
}

// ---------------------------------------------------------------------------------------------
// Files

namespace {

// Byte readers for header fields; each caller checks the header length before indexing.
uint32_t Be16(const QByteArray& b, qsizetype at) {
    return (uint32_t(uint8_t(b[at])) << 8) | uint8_t(b[at + 1]);
}
uint32_t Be32(const QByteArray& b, qsizetype at) {
    return (Be16(b, at) << 16) | Be16(b, at + 2);
}
uint32_t Le32(const QByteArray& b, qsizetype at) {
    return uint32_t(uint8_t(b[at])) | (uint32_t(uint8_t(b[at + 1])) << 8) |
           (uint32_t(uint8_t(b[at + 2])) << 16) | (uint32_t(uint8_t(b[at + 3])) << 24);
}

// FreeImage reads through the same stdio calls its own file loader makes.
unsigned DLL_CALLCONV ReadProc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    // FreeImage reads through the std::FILE that TPictureFile keeps open.
    return static_cast<unsigned>(std::fread(buffer, size, count, static_cast<std::FILE*>(handle)));
}
unsigned DLL_CALLCONV WriteProc(void*, unsigned, unsigned, fi_handle) {
    // Writing is not offered through this IO; every write reports 0 items.
    return 0;
}
int DLL_CALLCONV SeekProc(fi_handle handle, long offset, int origin) {
    return std::fseek(static_cast<std::FILE*>(handle), offset, origin);
}
long DLL_CALLCONV TellProc(fi_handle handle) {
    return std::ftell(static_cast<std::FILE*>(handle));
}
} // namespace

FreeImageIO FIStreamIO() {
    FreeImageIO io{};
    io.read_proc = ReadProc;
    io.write_proc = WriteProc;
    io.seek_proc = SeekProc;
    io.tell_proc = TellProc;
    return io;
}

namespace {

FIBITMAP* LoadFromFile(const TFreeImageApi& api, TPictureFile& file, int format, int flags) {
    // A file without a stream gives null rather than a load.
    std::FILE* stream = file.Stream();
    if (!stream)
        return nullptr;
    FreeImageIO io = FIStreamIO();
    return api.LoadFromHandle(static_cast<FREE_IMAGE_FORMAT>(format), &io, stream, flags);
}

int64_t QtMegabyteLimit() {
    // Qt's allocation limit in MiB, kept between 1 and INT_MAX; e.g. a 3 GiB budget gives 3072.
    return std::clamp<int64_t>(PictureMemoryBudget() >> 20, 1, INT_MAX);
}

bool HeaderDimensions(QIODevice& device, int format, int64_t& width, int64_t& height) {
    width = height = 0;
    if (!device.seek(0))
        return false;
    // peek leaves the device position unchanged, and only the first 4 KiB are looked at.
    const QByteArray h = device.peek(4096);
    const qsizetype n = h.size();
    switch (format) {
    case FIF_SGI:
        // The size is read only when the header starts with the expected bytes; otherwise width
        // and height stay 0 and the function returns false.
        if (n >= 10 && uint8_t(h[0]) == 0x01 && uint8_t(h[1]) == 0xDA) {
            width = Be16(h, 6);
            height = Be16(h, 8);
        }
        break;
    case FIF_DDS:
        if (n >= 20 && h.startsWith("DDS ")) {
            height = Le32(h, 12);
            width = Le32(h, 16);
        }
        break;
    case FIF_J2K:
        if (n >= 24 && Be32(h, 0) == 0xFF4FFF51u) {
            // Each side is the difference of two 32-bit fields, so a header whose second field is
            // larger gives a negative side and is rejected.
            width = int64_t(Be32(h, 8)) - Be32(h, 16);
            height = int64_t(Be32(h, 12)) - Be32(h, 20);
        }
        break;
    case FIF_JP2:
        // The "ihdr" box is searched anywhere in the first 4 KiB; its height field comes before
        // its width.
        if (const qsizetype at = h.indexOf("ihdr"); at >= 0 && at + 12 <= n) {
            height = Be32(h, at + 4);
            width = Be32(h, at + 8);
        }
        break;
    case FIF_IFF:
        if (const qsizetype at = h.indexOf("BMHD");
            h.startsWith("FORM") && at >= 0 && at + 12 <= n) {
            width = Be16(h, at + 8);
            height = Be16(h, at + 10);
        }
        break;
    case FIF_PICT:
        // The picture frame follows the picture size, after an optional 512-byte header.
        for (const qsizetype at : {qsizetype(514), qsizetype(2)}) {
            if (at + 8 > n)
                continue;
            // The four frame fields are signed 16-bit values (top, left, bottom, right); e.g. 0,
            // 0, 480, 640 gives 640x480.
            const auto s = [&](qsizetype i) { return int64_t(int16_t(Be16(h, i))); };
            const int64_t w = s(at + 6) - s(at + 2);
            const int64_t hh = s(at + 4) - s(at);
            if (w > 0 && hh > 0) {
                width = w;
                height = hh;
                break;
            }
        }
        break;
    default: {
        // Every other format asks QImageReader for the size without decoding.
        QImageReader reader(&device);
        const QSize size = reader.size();
        width = size.width();
        height = size.height();
        break;
    }
    }
    return width > 0 && height > 0;
}

} // namespace

bool PictureHeaderDimensions(TPictureFile& file, int format, int64_t& width, int64_t& height) {
    try {
        const TFreeImageBinding& fi = FreeImage();
        // FreeImage's no-pixels load is used only when the format supports it; otherwise the
        // header is read through a Qt device.
        if (fi.Available() && format != FIF_UNKNOWN &&
            fi.Api().FIFSupportsNoPixels(static_cast<FREE_IMAGE_FORMAT>(format))) {
            const TFreeImageApi& api = fi.Api();
            TDib header(LoadFromFile(api, file, format, FIF_LOAD_NOPIXELS), TUnloader{&api});
            width = header ? api.GetWidth(header.get()) : 0;
            height = header ? api.GetHeight(header.get()) : 0;
            return width > 0 && height > 0;
        }
        QFile qfile;
        return file.OpenQt(qfile) && HeaderDimensions(qfile, format, width, height);
    } catch (...) {
        width = height = 0;
        return false;
    }
}

bool PictureHeaderDimensions(const char* fileName, int format, int64_t& width, int64_t& height) {
    width = height = 0;
    TPictureFile file;
    return TPictureFile::Open(fileName, file) &&
           PictureHeaderDimensions(file, format, width, height);
}

namespace {

int LoadFlags(int format) {
    // Only JPEG gets a load flag (accurate decoding); every other format loads with 0.
    return format == FIF_JPEG ? JPEG_ACCURATE : 0;
}

/// Header-only check: a picture whose full-size bitmap would not fit the budget of one load
/// thread is not decoded at all (see the 60000 x 60000 PNG in the tests).
bool HeaderFits(const TFreeImageApi& api, FIBITMAP* header) {
    if (!header)
        return false;
    const int64_t w = api.GetWidth(header);
    const int64_t h = api.GetHeight(header);
    return PictureFitsMemoryBudget(w, h, static_cast<int>(api.GetBPP(header)));
}

void CopyRows32(const TFreeImageApi& api, FIBITMAP* dib, TBitmap32& target, bool opaque) {
    const int w = static_cast<int>(api.GetWidth(dib));
    const int h = static_cast<int>(api.GetHeight(dib));
    const unsigned pitch = api.GetPitch(dib);
    const uint8_t* bits = api.GetBits(dib);
    target.SetSize(w, h);
    if (target.Empty() || !bits)
        return;
    // FreeImage keeps the bottom row first.
    for (int k = 0; k < h; ++k) {
        const uint8_t* src = bits + static_cast<size_t>(k) * pitch;
        uint32_t* dst = target.ScanLine(h - 1 - k);
        std::memcpy(dst, src, static_cast<size_t>(w) * 4);
        // opaque forces every alpha byte to 255.
        if (opaque)
            for (int x = 0; x < w; ++x)
                dst[x] |= 0xFF000000u;
    }
}

uint32_t Channel(float v) {
    // For example, 0.5 gives 127.5 + 0.5 = 128; NaN fails v > 0 and gives 0.
    if (!(v > 0.0f))
        return 0; // also NaN
    if (v >= 1.0f)
        return 255;
    return static_cast<uint32_t>(v * 255.0f + 0.5f);
}

/// High-range pixel types: floats are clamped to 0..1, 16-bit greys keep their high byte.
void CopyHighRange(const TFreeImageApi& api, FIBITMAP* dib, FREE_IMAGE_TYPE type,
                   TBitmap32& target) {
    const int w = static_cast<int>(api.GetWidth(dib));
    const int h = static_cast<int>(api.GetHeight(dib));
    const unsigned pitch = api.GetPitch(dib);
    const uint8_t* bits = api.GetBits(dib);
    target.SetSize(w, h);
    if (target.Empty() || !bits)
        return;
    for (int k = 0; k < h; ++k) {
        const uint8_t* row = bits + static_cast<size_t>(k) * pitch;
        uint32_t* dst = target.ScanLine(h - 1 - k);
        for (int x = 0; x < w; ++x) {
            uint32_t r = 0, g = 0, b = 0;
            if (type == FIT_UINT16) {
                uint16_t v;
                std::memcpy(&v, row + x * 2, 2);
                // A 16-bit grey keeps its high byte: 0x1234 becomes 0x12.
                r = g = b = v >> 8;
            } else if (type == FIT_FLOAT) {
                float v;
                std::memcpy(&v, row + x * 4, 4);
                r = g = b = Channel(v);
            } else {
                // RGBAF has four floats per pixel and RGBF three; only the first three are read,
                // so float alpha is dropped.
                const int channels = type == FIT_RGBAF ? 4 : 3;
                float v[3];
                std::memcpy(v, row + static_cast<size_t>(x) * channels * 4, sizeof(v));
                r = Channel(v[0]);
                g = Channel(v[1]);
                b = Channel(v[2]);
            }
            // Every high-range pixel comes out fully opaque.
            dst[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// FreeImage

int FIGetFileFormat(TPictureFile& file) {
    try {
        const TFreeImageBinding& fi = FreeImage();
        if (!fi.Available() || !file.IsOpen())
            return FIF_UNKNOWN;
        const std::string ext = file.UpperExtension();
        // Icons and animated cursors belong to other loaders.
        if (ext == ".ANI" || ext == ".ICO")
            return FIF_UNKNOWN;
        const TFreeImageApi& api = fi.Api();
        int format = FIF_UNKNOWN;
        if (std::FILE* stream = file.Stream()) {
            FreeImageIO io = FIStreamIO();
            // The content is sniffed first, then the file name is asked, then a few extensions are
            // matched by hand.
            format = api.GetFileTypeFromHandle(&io, stream, 16);
        }
        if (format == FIF_UNKNOWN)
            format = api.GetFIFFromFilename(file.Name());
        if (format != FIF_UNKNOWN)
            return format;
        if (ext == ".TGA" || ext == ".TARGA")
            return FIF_TARGA;
        if (ext == ".MNG")
            return FIF_MNG;
        if (ext == ".PCD")
            return FIF_PCD;
        if (ext == ".WBMP")
            return FIF_WBMP;
        if (ext == ".CUT")
            return FIF_CUT;
        return FIF_UNKNOWN;
    } catch (...) {
        return FIF_UNKNOWN;
    }
}

int FIGetFileFormat(const char* fileName) {
    TPictureFile file;
    return TPictureFile::Open(fileName, file) ? FIGetFileFormat(file) : FIF_UNKNOWN;
}

FIBITMAP* FILoadFullSize(const TFreeImageApi& api, TPictureFile& file, int format) {
    if (format == FIF_UNKNOWN || !file.IsOpen())
        return nullptr;
    const auto fif = static_cast<FREE_IMAGE_FORMAT>(format);
    const int flags = LoadFlags(format);
    // The header is checked before the full load. If Qt cannot size the header either, the load
    // goes ahead unchecked.
    if (api.FIFSupportsNoPixels(fif)) {
        TDib header(LoadFromFile(api, file, format, flags | FIF_LOAD_NOPIXELS), TUnloader{&api});
        if (!HeaderFits(api, header.get()))
            return nullptr;
    } else {
        QFile qfile;
        int64_t w = 0, h = 0;
        if (file.OpenQt(qfile) && HeaderDimensions(qfile, format, w, h) &&
            !PictureFitsMemoryBudget(w, h, 32))
            return nullptr;
    }
    TDib dib(LoadFromFile(api, file, format, flags), TUnloader{&api});
    // A result without pixels or with a zero side is dropped. release hands the bitmap to the
    // caller, who must unload it.
    if (!dib || !api.HasPixels(dib.get()) || api.GetWidth(dib.get()) == 0 ||
        api.GetHeight(dib.get()) == 0)
        return nullptr;
    return dib.release();
}

void FIConvertToBitmap32(FIBITMAP* dib, TBitmap32& target, TAlphaMode alpha) {
    target.Clear();
    // FreeImage's 32-bit conversion maps palette transparency to alpha; compare bitmaps
    // drop it, as they always have.
    const bool opaque = alpha == TAlphaMode::Compare;
    try {
        const TFreeImageBinding& fi = FreeImage();
        if (!dib || !fi.Available())
            return;
        const TFreeImageApi& api = fi.Api();
        if (!api.HasPixels(dib) || api.GetWidth(dib) == 0 || api.GetHeight(dib) == 0)
            return;
        const FREE_IMAGE_TYPE type = api.GetImageType(dib);
        // A 32-bit bitmap is copied as stored, alpha included, whatever the alpha mode; opaque
        // only applies to converted types.
        if (type == FIT_BITMAP && api.GetBPP(dib) == 32) {
            CopyRows32(api, dib, target, false);
            return;
        }
        switch (type) {
        case FIT_BITMAP:
        case FIT_RGB16:
        case FIT_RGBA16: {
            TDib converted(api.ConvertTo32Bits(dib), TUnloader{&api});
            if (converted)
                CopyRows32(api, converted.get(), target, opaque);
            break;
        }
        case FIT_UINT16:
        case FIT_FLOAT:
        case FIT_RGBF:
        case FIT_RGBAF:
            CopyHighRange(api, dib, type, target);
            break;
        default: {
            // Other pixel types are first scaled to a standard bitmap (TRUE) and then made 32-bit.
            TDib standard(api.ConvertToStandardType(dib, TRUE), TUnloader{&api});
            if (!standard)
                break;
            TDib converted(api.ConvertTo32Bits(standard.get()), TUnloader{&api});
            if (converted)
                CopyRows32(api, converted.get(), target, opaque);
            break;
        }
        }
    } catch (...) {
        target.Clear();
    }
}

bool FILoadPicture(TPictureFile& file, TBitmap32& target, int& format, int& originalWidth,
                   int& originalHeight, TAlphaMode alpha) {
    // Outputs are reset first; format keeps the detected value even when the load then fails.
    format = FIF_UNKNOWN;
    originalWidth = originalHeight = 0;
    target.Clear();
    try {
        const TFreeImageBinding& fi = FreeImage();
        if (!fi.Available())
            return false;
        const TFreeImageApi& api = fi.Api();
        format = FIGetFileFormat(file);
        TDib dib(FILoadFullSize(api, file, format), TUnloader{&api});
        if (!dib)
            return false;
        originalWidth = static_cast<int>(api.GetWidth(dib.get()));
        originalHeight = static_cast<int>(api.GetHeight(dib.get()));
        FIConvertToBitmap32(dib.get(), target, alpha);
        // Success needs a non-empty bitmap after conversion, not just a loaded dib.
        return target.Width() > 0 && target.Height() > 0;
    } catch (...) {
        target.Clear();
        return false;
    }
}

bool FILoadPicture(const char* fileName, TBitmap32& target, int& format, int& originalWidth,
                   int& originalHeight, TAlphaMode alpha) {
    format = FIF_UNKNOWN;
    originalWidth = originalHeight = 0;
    target.Clear();
    TPictureFile file;
    return TPictureFile::Open(fileName, file) &&
           FILoadPicture(file, target, format, originalWidth, originalHeight, alpha);
}

FIBITMAP* FIBitmapFromImage(const TFreeImageApi& api, const QImage& image) {
    if (image.isNull())
        return nullptr;
    const bool alpha = image.hasAlphaChannel();
    const QImage source =
        image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (source.isNull())
        return nullptr;
    const int w = source.width();
    const int h = source.height();
    // With alpha the dib is 32 bpp and copied word for word; without alpha it is 24 bpp and each
    // pixel's top byte is left out. Rows are stored bottom first.
    const int bpp = alpha ? 32 : 24;
    TDib dib(api.Allocate(w, h, bpp, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK),
             TUnloader{&api});
    if (!dib || !api.GetBits(dib.get()))
        return nullptr;
    const unsigned pitch = api.GetPitch(dib.get());
    uint8_t* bits = api.GetBits(dib.get());
    // Words 0xAARRGGBB are bytes B, G, R, A: FreeImage's own order on this machine.
    for (int y = 0; y < h; ++y) {
        const auto* src = reinterpret_cast<const uint32_t*>(source.constScanLine(y));
        uint8_t* dst = bits + static_cast<size_t>(h - 1 - y) * pitch;
        if (alpha) {
            std::memcpy(dst, src, static_cast<size_t>(w) * 4);
            continue;
        }
        for (int x = 0; x < w; ++x) {
            dst[x * 3 + 0] = static_cast<uint8_t>(src[x]);
            dst[x * 3 + 1] = static_cast<uint8_t>(src[x] >> 8);
            dst[x * 3 + 2] = static_cast<uint8_t>(src[x] >> 16);
        }
    }
    return dib.release();
}

bool FILoadPictureFromMemory(const void* data, size_t size, TBitmap32& target) {
    target.Clear();
    try {
        const TFreeImageBinding& fi = FreeImage();
        // The size must fit FreeImage's 32-bit DWORD count.
        if (!fi.Available() || !data || size == 0 || size > UINT32_MAX)
            return false;
        const TFreeImageApi& api = fi.Api();
        // The memory stream is only read, so the const_cast leaves the caller's data unchanged.
        auto* bytes = static_cast<BYTE*>(const_cast<void*>(data)); // read-only stream
        const auto count = static_cast<DWORD>(size);
        const auto closer = [&api](FIMEMORY* m) {
            if (m)
                api.CloseMemory(m);
        };
        std::unique_ptr<FIMEMORY, decltype(closer)> stream(api.OpenMemory(bytes, count), closer);
        if (!stream)
            return false;
        const FREE_IMAGE_FORMAT fif = api.GetFileTypeFromMemory(stream.get(), 0);
        if (fif == FIF_UNKNOWN)
            return false;
        const int flags = LoadFlags(fif);
        if (api.FIFSupportsNoPixels(fif)) {
            // A stream of its own, so the full load starts at the first byte again.
            std::unique_ptr<FIMEMORY, decltype(closer)> probe(api.OpenMemory(bytes, count), closer);
            if (!probe)
                return false;
            TDib header(api.LoadFromMemory(fif, probe.get(), flags | FIF_LOAD_NOPIXELS),
                        TUnloader{&api});
            if (!HeaderFits(api, header.get()))
                return false;
        } else {
            // fromRawData does not copy, so the QBuffer reads the caller's data in place.
            QByteArray raw = QByteArray::fromRawData(static_cast<const char*>(data),
                                                     static_cast<qsizetype>(size));
            QBuffer buffer(&raw);
            int64_t w = 0, h = 0;
            if (buffer.open(QIODevice::ReadOnly) && HeaderDimensions(buffer, fif, w, h) &&
                !PictureFitsMemoryBudget(w, h, 32))
                return false;
        }
        TDib dib(api.LoadFromMemory(fif, stream.get(), flags), TUnloader{&api});
        if (!dib)
            return false;
        FIConvertToBitmap32(dib.get(), target);
        return target.Width() > 0 && target.Height() > 0;
    } catch (...) {
        target.Clear();
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Qt readers

namespace {

/// One read attempt; format empty lets Qt decide by content.
bool QtRead(QIODevice& device, const QByteArray& format, bool autoDetect, QImage& image) {
    // Each attempt starts from the first byte, because BuiltinLoadPicture and GenericReadImage
    // reuse one device for several attempts.
    if (!device.seek(0))
        return false;
    QImageReader reader(&device, format);
    reader.setAutoDetectImageFormat(autoDetect);
    reader.setAllocationLimit(static_cast<int>(QtMegabyteLimit()));
    QSize size = reader.size();
    if (!size.isValid()) {
        // Qt 6.4's BMP reader allocates whatever a header it cannot size declares (see the
        // 60000 x 60000 BMP in the tests), so a picture of unknown size is only read when our
        // own look at the header tells its size.
        if (!device.seek(0))
            return false;
        const QByteArray head = device.peek(32);
        if (head.size() >= 26 && head.startsWith("BM")) {
            const auto w = static_cast<int32_t>(Le32(head, 18));
            // The BMP height is signed and its sign only gives the row order, so its absolute
            // value is used; INT32_MIN maps to 0, which is refused because abs could not represent
            // it.
            const auto h = static_cast<int32_t>(Le32(head, 22));
            size = QSize(w, h == INT32_MIN ? 0 : std::abs(h));
        } else if (format == "tga" && head.size() >= 16) {
            // The TGA sides are 16-bit little-endian at offsets 12 and 14.
            size = QSize(uint8_t(head[12]) | (uint8_t(head[13]) << 8),
                         uint8_t(head[14]) | (uint8_t(head[15]) << 8));
        }
        if (!size.isValid() || size.isEmpty())
            return false;
    }
    // Pictures of every size, including those Qt could size, are checked against the budget at 32
    // bpp.
    if (!PictureFitsMemoryBudget(size.width(), size.height(), 32))
        return false;
    QImage decoded;
    if (!reader.read(&decoded) || decoded.isNull())
        return false;
    image = std::move(decoded);
    return true;
}

/// What a non-bitmap picture looks like drawn onto white: opaque everywhere.
QImage OnWhite(const QImage& image) {
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_ARGB32);
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const uint32_t p = row[x];
            // Premultiplied channels never exceed alpha, so adding 255 - alpha composites over
            // white without overflow. For example, 0x80800000 gives back = 0x7F and the result
            // 0xFFFF7F7F.
            const uint32_t back = 255 - (p >> 24);
            const uint32_t r = ((p >> 16) & 0xFF) + back;
            const uint32_t g = ((p >> 8) & 0xFF) + back;
            const uint32_t b = (p & 0xFF) + back;
            row[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    }
    // Every pixel is now opaque, so the premultiplied and straight forms agree and no conversion
    // is needed.
    out.reinterpretAsFormat(QImage::Format_ARGB32);
    return out;
}

} // namespace

QImage ImageFromBitmap32(const TBitmap32& bitmap) {
    if (bitmap.Empty())
        return {};
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_ARGB32);
    if (image.isNull())
        return {};
    for (int y = 0; y < bitmap.Height(); ++y)
        std::memcpy(image.scanLine(y), bitmap.ScanLine(y), static_cast<size_t>(bitmap.Width()) * 4);
    return image;
}

bool Bitmap32FromImage(const QImage& image, TBitmap32& target) {
    target.Clear();
    if (image.isNull())
        return false;
    const QImage argb = image.format() == QImage::Format_ARGB32
                            ? image
                            : image.convertToFormat(QImage::Format_ARGB32);
    if (argb.isNull())
        return false;
    target.SetSize(argb.width(), argb.height());
    for (int y = 0; y < argb.height(); ++y)
        std::memcpy(target.ScanLine(y), argb.constScanLine(y),
                    static_cast<size_t>(argb.width()) * 4);
    return !target.Empty();
}

bool BuiltinLoadPicture(TPictureFile& picture, TBitmap32& target) {
    target.Clear();
    try {
        QFile file;
        if (!picture.OpenQt(file))
            return false;
        // Formats are tried in this order and the first success wins. Every format but BMP is
        // drawn onto white; BMP keeps what was read.
        for (const char* format : {"jpeg", "png", "gif", "bmp"}) {
            try {
                QImage image;
                if (!QtRead(file, format, false, image))
                    continue;
                const bool isBitmap = std::strcmp(format, "bmp") == 0;
                if (Bitmap32FromImage(isBitmap ? image : OnWhite(image), target))
                    return true;
            } catch (...) {
                // An attempt that throws clears the target and the next format is tried.
                target.Clear();
            }
        }
        return false;
    } catch (...) {
        target.Clear();
        return false;
    }
}

bool BuiltinLoadPicture(const char* fileName, TBitmap32& target) {
    target.Clear();
    TPictureFile file;
    return TPictureFile::Open(fileName, file) && BuiltinLoadPicture(file, target);
}

bool GenericReadImage(TPictureFile& picture, QImage& image) {
    try {
        QFile file;
        if (!picture.OpenQt(file))
            return false;
        // The 54 bytes serve only to check for "BM"; QtRead seeks back to 0 itself.
        const QByteArray head = file.read(54);
        if (head.startsWith("BM"))
            return QtRead(file, "bmp", false, image);
        // The extension without its dot, in lower case, e.g. ".PNG" becomes "png".
        const QByteArray format =
            QByteArray::fromStdString(picture.UpperExtension()).mid(1).toLower();
        // The extension's reader first; a misnamed file still gets a reader by content.
        return (!format.isEmpty() && QtRead(file, format, false, image)) ||
               QtRead(file, QByteArray(), true, image);
    } catch (...) {
        return false;
    }
}

void GenericLoadPicture(TPictureFile& picture, TBitmap32& target) {
    target.Clear();
    // Unlike the other loaders, GenericLoadPicture reports failure by throwing TPictureLoadError
    // and leaves the target empty.
    if (!picture.IsOpen())
        throw TPictureLoadError("Cannot open the picture file");
    QImage image;
    if (!GenericReadImage(picture, image) || !Bitmap32FromImage(image, target)) {
        target.Clear();
        throw TPictureLoadError("Cannot decode the picture file");
    }
}

void GenericLoadPicture(const char* fileName, TBitmap32& target) {
    TPictureFile file;
    if (!TPictureFile::Open(fileName, file))
        throw TPictureLoadError("Cannot open the picture file");
    GenericLoadPicture(file, target);
}

} // namespace qvx
