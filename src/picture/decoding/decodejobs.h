#pragma once
/// What a decoder helper does with one file: the compare bitmap of the load stage, a thumbnail
/// piece, the full picture for the preview, or a cheap smaller picture shown first. Runs in the
/// helper; tests and benchmarks also run it in their own process, to hold the helpers' results
/// against it.

#include <cstdint>
#include <vector>

#include "picture/cvtypes.h"
#include "picture/picturefile.h"

namespace qvx {

enum class TDecodeKind : uint32_t {
    Compare = 1,   ///< CVLoadPicture's bitmap at the compare size
    Thumbnail = 2, ///< the picture fitted into a box, never enlarged
    Display = 3,   ///< the whole picture, transparency kept
    Exif = 4,      ///< the EXIF panel's rows and date (in the helper only: see exifrequest.h)
    Reduced = 5,   ///< the whole picture within MaxSide x MaxSide, aspect kept (DecodeReduced)
    Xmp = 6,       ///< sidecar metadata merged, or a picture's XMP (in the helper: xmprequest.h)
};

struct TDecodeJob {
    TDecodeKind Kind = TDecodeKind::Compare;
    /// Compare; of it Display and Reduced read ExifUpright only (turned upright by the tag).
    TLoadParameters Load;
    int32_t BoxWidth = 0;  ///< Thumbnail, in device pixels
    int32_t BoxHeight = 0; ///< Thumbnail
    int32_t MaxSide = 0;   ///< Reduced: longest side at most, 1 to MaxReducedSide
};

/// The largest longest-side limit of a reduced decode.
inline constexpr int32_t MaxReducedSide = 32767;

struct TDecodeJobResult {
    bool Decoded = false;
    TBitmap32 Bitmap;
    /// Compare: as CVLoadPicture sets it. Thumbnail and Display: the size FreeImage or a format
    /// library decoded, 0 when Qt's readers decoded the picture.
    TCVDimensions Original;
    int32_t Left = 0; ///< Thumbnail: where the piece goes in its box
    int32_t Top = 0;
    std::vector<uint8_t> Payload; ///< Exif: the packed answer
};

/// Decodes file for job. Never throws, except std::bad_alloc.
void RunDecodeJob(TPictureFile& file, const TDecodeJob& job, TDecodeJobResult& result);

/// The decoders thumbnails and the preview try in turn: a format library for today's formats
/// (WebP only after FreeImage), FreeImage (transparency kept), Qt's built-in readers, Qt's reader
/// by extension. Original is the library's or FreeImage's size, else 0 x 0.
bool DecodeForDisplay(TPictureFile& file, TBitmap32& picture, TCVDimensions& original);

/// The picture made smaller cheaply (DecodeScaled): a JPEG is scaled while it is decoded (by
/// 1/2, 1/4 or 1/8, the least that brings its longest side to maxSide or below), a RAW or HEIF
/// file gives its stored preview when that reaches maxSide; any other picture is decoded whole.
/// What is still larger than maxSide x maxSide is then shrunk to fit (Lanczos3, aspect kept); a
/// smaller picture is never enlarged. Transparency is kept as for the preview. original is the
/// picture's own size. False when nothing decodes or maxSide is out of range.
bool DecodeReducedPicture(TPictureFile& file, int maxSide, TBitmap32& picture,
                          TCVDimensions& original);

/// The piece of a width x height thumbnail box that shows source: fitted with its aspect kept,
/// never enlarged, centred at (left, top). shape, when given, is the size source stands for (a
/// scaled decode of a larger picture): the piece is placed and sized as that picture's would be.
/// False when it cannot be scaled.
bool ThumbnailPiece(const TBitmap32& source, int width, int height, TBitmap32& piece, int32_t& left,
                    int32_t& top, TCVDimensions shape = {});

} // namespace qvx
