#pragma once
/// Decoders of today's picture formats through their own libraries: HEIC, HEIF and AVIF through
/// libheif, WebP through libwebp, JPEG XL through libjxl and camera RAW files through LibRaw.
///
/// The file's extension picks the library (FreeImage's detection by content would take many RAW
/// files for TIFFs). The whole file is read through its descriptor into memory and decoded from
/// there, so a sandboxed decoder that may not open files still reads it. What a decode holds is
/// asked of the memory gate before the library allocates it. Nothing here throws.

#include <QImage>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "picture/cvtypes.h"
#include "picture/formatlibraries.h"
#include "picture/picturefile.h"

namespace qvx {

enum class TLibraryFormat { None, Heif, WebP, Jxl, Raw };

/// The library format of an upper-case extension with its dot (".HEIC"); None for any other.
TLibraryFormat LibraryFormatOfExtension(const std::string& upperExtension);
TLibraryFormat LibraryFormatOf(const TPictureFile& file);

/// The whole file, read through its descriptor; empty on failure or when the decode memory gate
/// refuses its size.
std::vector<uint8_t> ReadWhole(const TPictureFile& file);

/// The library that decodes format (format must not be None).
TFormatLibrary LibraryOfFormat(TLibraryFormat format);

/// How much of a RAW file's sensor picture is demosaiced: every other row and column (LibRaw's
/// half size: each 2 x 2 colour cell gives one pixel, four times faster) or all of it.
enum class TRawScale { Half, Full };

/// Decodes file as format with its library: the primary image of a HEIF file with its own
/// rotation, mirror and crop applied; the first frame of a JPEG XL file, oriented; a RAW file
/// demosaiced with the camera's white balance, as stored on the sensor (no rotation). Channels
/// deeper than 8 bits keep their high 8 bits. image is ARGB32 when the picture has alpha, else
/// RGB32. original is the picture's full size (a half-size RAW decode is half of it). False
/// (image null) when the library is missing, the file is damaged or the gate refuses it.
bool LibraryReadImage(TPictureFile& file, TLibraryFormat format, QImage& image,
                      TCVDimensions& original, TRawScale rawScale = TRawScale::Half);

/// A smaller picture a file carries besides the picture itself.
struct TEmbeddedPreview {
    std::vector<uint8_t> Jpeg; ///< a RAW file's preview as JPEG bytes, still to be decoded
    QImage Image;              ///< otherwise its pixels (RGB32 or ARGB32)
    TCVDimensions Original;    ///< the picture's own size, as LibraryReadImage reports it
};

/// The stored smaller picture of a RAW file (its embedded preview) or a HEIF file (the smallest
/// thumbnail of its primary picture) when enough(width, height, original) says it is large enough
/// for a picture of original size and it has the picture's shape: a preview is stored as the
/// picture is (a RAW one as on the sensor, a HEIF one turned as its picture). False for every other
/// format, and when there is none.
bool LibraryReadPreview(
    TPictureFile& file, TLibraryFormat format,
    const std::function<bool(int width, int height, TCVDimensions original)>& enough,
    TEmbeddedPreview& preview);

} // namespace qvx
