#pragma once
/// Picture decoders: FreeImage first, then Qt's JPEG/PNG/GIF/BMP readers, then the generic
/// Qt reader chosen by extension.
///
/// Every decoder reads an opened TPictureFile; the overloads that take a native byte path
/// (zero-terminated, any bytes but NUL, so names that are not valid UTF-8 load too) open it
/// first. Targets are TBitmap32: 0xAARRGGBB words, top row first.
/// All decoders return a success flag and never throw, except GenericLoadPicture, whose
/// callers catch TPictureLoadError. A failure leaves the target empty.

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>

#include "picture/cvtypes.h"
#include "picture/freeimagebinding.h"
#include "picture/picturefile.h"

namespace qvx {

/// What a decode keeps of a picture's transparency.
enum class TAlphaMode {
    Compare, ///< only a 32-bit RGBA picture keeps its alpha; every other one is opaque
    Display, ///< palette transparency (PNG, GIF) and 16-bit RGBA alpha are kept as well
};

/// FreeImage format code of a file: by content, then by name, then by a few extensions;
/// FIF_UNKNOWN (-1) when unknown, for ".ICO" and ".ANI", and without FreeImage.
int FIGetFileFormat(TPictureFile& file);
int FIGetFileFormat(const char* fileName);

/// Decodes a file at full size with FreeImage (JPEG accurately, no orientation applied).
/// format, originalWidth and originalHeight are set as far as the load got. Thumbnails and
/// the preview decode with TAlphaMode::Display; compare bitmaps never do.
bool FILoadPicture(TPictureFile& file, TBitmap32& target, int& format, int& originalWidth,
                   int& originalHeight, TAlphaMode alpha = TAlphaMode::Compare);
bool FILoadPicture(const char* fileName, TBitmap32& target, int& format, int& originalWidth,
                   int& originalHeight, TAlphaMode alpha = TAlphaMode::Compare);

/// Decodes encoded picture bytes with FreeImage.
bool FILoadPictureFromMemory(const void* data, size_t size, TBitmap32& target);

/// Copies a decoded FreeImage bitmap into target, top row first, with 8-bit channels. With
/// TAlphaMode::Compare only a 32-bit RGBA bitmap keeps its alpha and every other one gets
/// alpha 255. A bitmap that cannot be represented leaves target empty.
void FIConvertToBitmap32(FIBITMAP* dib, TBitmap32& target, TAlphaMode alpha = TAlphaMode::Compare);

/// Full-size FreeImage decode with the shared load flags, after a header-only check that the
/// memory gate grants what the decode needs. Null on any failure; the caller unloads the
/// result.
/// FreeImage reading through a stdio stream (the handle is the std::FILE*).
FreeImageIO FIStreamIO();

FIBITMAP* FILoadFullSize(const TFreeImageApi& api, TPictureFile& file, int format);

/// A FreeImage bitmap of a picture Qt decoded: 32-bit when it has an alpha channel, else
/// 24-bit, as FreeImage itself would have decoded it. Null on failure; the caller unloads it.
FIBITMAP* FIBitmapFromImage(const TFreeImageApi& api, const QImage& image);

/// Width and height from the file header without decoding: FreeImage's header-only load where
/// its plugin has one, else our own parsing (SGI, DDS, JPEG-2000, IFF, PICT) or Qt's readers.
/// False when the size cannot be told without decoding.
bool PictureHeaderDimensions(TPictureFile& file, int format, int64_t& width, int64_t& height);
bool PictureHeaderDimensions(const char* fileName, int format, int64_t& width, int64_t& height);

/// Qt's JPEG, PNG, GIF (first frame) and BMP readers tried in that order, whatever the
/// extension. JPEG/PNG/GIF are drawn onto white with alpha 255; a BMP keeps its alpha.
bool BuiltinLoadPicture(TPictureFile& file, TBitmap32& target);
bool BuiltinLoadPicture(const char* fileName, TBitmap32& target);

class TPictureLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Generic loader: a file starting with "BM" is read as BMP, anything else by the Qt reader
/// of its extension (content as a fallback). Keeps the decoded alpha.
/// Throws TPictureLoadError when the file cannot be opened or decoded.
void GenericLoadPicture(TPictureFile& file, TBitmap32& target);
void GenericLoadPicture(const char* fileName, TBitmap32& target);
/// The same reader choice, into a QImage as Qt decoded it; false when nothing decodes.
bool GenericReadImage(TPictureFile& file, QImage& image);

/// QImage <-> TBitmap32 (ARGB32, not premultiplied, so words are identical).
QImage ImageFromBitmap32(const TBitmap32& bitmap);
bool Bitmap32FromImage(const QImage& image, TBitmap32& target);

/// Bytes one decode of a width x height picture of bitsPerPixel may hold at once, at most: the
/// decoded bitmap, as much again for the decoder's own buffers (a progressive JPEG keeps every
/// coefficient), a 32-bit copy for conversions and rescaling, and a fixed reserve.
int64_t PictureLoadBytes(int64_t width, int64_t height, int bitsPerPixel);

/// Memory all decodes of this process share: the available memory (the lower of the system's
/// and the cgroup's) less a quarter of headroom.
int64_t PictureMemoryBudget();

/// Asked before a decode allocates: true when bytes may be spent. The default grants whatever
/// PictureMemoryBudget() holds; a decoder helper asks the process that shares the budget.
using TDecodeMemoryGate = std::function<bool(int64_t bytes)>;
/// Replaces the process-wide gate (empty: the default). Not while pictures are decoding.
void SetDecodeMemoryGate(TDecodeMemoryGate gate);

/// True when the gate grants the decode of a picture of this size.
bool PictureFitsMemoryBudget(int64_t width, int64_t height, int bitsPerPixel);
/// True when the gate grants a decode that holds bytes at most.
bool DecodeMemoryGranted(int64_t bytes);

/// Test hook: a fixed memory budget while it lives (0 restores the measured one).
class TScopedPictureMemoryBudget {
public:
    explicit TScopedPictureMemoryBudget(int64_t bytes);
    ~TScopedPictureMemoryBudget();
    TScopedPictureMemoryBudget(const TScopedPictureMemoryBudget&) = delete;
    TScopedPictureMemoryBudget& operator=(const TScopedPictureMemoryBudget&) = delete;

private:
    int64_t fPrevious;
};

} // namespace qvx
