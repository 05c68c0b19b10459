#pragma once
/// Decoding a picture smaller than it is, for the price of the smaller picture: a JPEG through
/// libturbojpeg's scaled decoding (only the DCT coefficients the smaller picture needs become
/// pixels), a camera RAW file from its embedded preview, a HEIF file from a stored thumbnail. The
/// quick scan's compare bitmaps, the thumbnails and the compare view's first picture all come
/// through DecodeScaled. Nothing here throws, except std::bad_alloc.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "picture/cvtypes.h"
#include "picture/picturefile.h"

namespace qvx {

/// How many times the compare size, in both directions, a quick scan decodes a picture at least:
/// a scaled JPEG and a RAW preview. Measured on full-size photographs, twice the compare size
/// added 1.01 % to the full scan's matching pairs, four times 0.83 %, both finding 99.26 %.
inline constexpr int QuickScanFactor = 4;
/// The same for a HEIF file's stored thumbnail, which its encoder made from the whole picture
/// (no DCT shortcut) and which phones keep at 320 x 240.
inline constexpr int QuickThumbnailFactor = 2;

/// What a scaled decode must give, in the picture's stored orientation.
struct TScaleGoal {
    enum TKind {
        AtLeast, ///< at least Width x Height
        Fit,     ///< what fits the picture into Width x Height, aspect kept, never enlarged
        MaxSide, ///< the least reduction whose longest side is at most Width (else 1/8)
    };
    TKind Kind = AtLeast;
    int Width = 0;
    int Height = 0;

    static TScaleGoal AtLeastSize(int width, int height) { return {AtLeast, width, height}; }
    static TScaleGoal FitInto(int width, int height) { return {Fit, width, height}; }
    static TScaleGoal LongestAtMost(int side) { return {MaxSide, side, side}; }

    /// The size needed of a width x height picture (AtLeast and Fit).
    TCVDimensions Needed(int64_t width, int64_t height) const;
    /// 8, 4, 2 or 1: the power of two a JPEG of width x height is decoded at (1: whole).
    int JpegDenominator(int64_t width, int64_t height) const;
    /// Whether a stored picture of previewWidth x previewHeight will do for a picture of
    /// original size.
    bool PreviewEnough(int previewWidth, int previewHeight, TCVDimensions original) const;
};

/// Where a scaled picture came from.
enum class TScaledSource { None, Jpeg, JpegExifThumbnail, RawPreview, HeifThumbnail };

struct TScaledPicture {
    TBitmap32 Bitmap;       ///< 0xAARRGGBB, top row first, as stored (no orientation applied)
    bool Alpha = false;     ///< the pixels carry transparency (a HEIF thumbnail may)
    TCVDimensions Original; ///< the picture's own size
    TScaledSource Source = TScaledSource::None;
};

/// Decodes file smaller than it is when a cheap way gives what goal asks for: a JPEG scaled by
/// 1/2, 1/4 or 1/8 (a progressive one from its EXIF thumbnail first, when that is enough), a RAW
/// file's embedded preview, a HEIF file's thumbnail (the smallest that is enough; for MaxSide
/// one whose longest side reaches the limit, or the picture's own). Stored previews are taken
/// only with the picture's shape. False, with out empty, when there is no such way, it would
/// not be smaller, a needed library is missing or the decode fails: the caller then decodes the
/// whole picture.
bool DecodeScaled(TPictureFile& file, const TScaleGoal& goal, TScaledPicture& out);

/// JPEG bytes decoded by libturbojpeg at goal's scale; with allowWhole a picture that cannot
/// be made smaller is decoded whole, else that is a failure. original gets the JPEG's size.
/// everyScan (tests, benchmarks) decodes scans the result does not depend on too.
bool DecodeJpegScaled(const uint8_t* data, size_t size, const TScaleGoal& goal, bool allowWhole,
                      TBitmap32& bitmap, TCVDimensions& original, bool everyScan = false);

/// Whether JPEG bytes hold a progressive frame (judged by the first frame marker).
bool JpegIsProgressive(const uint8_t* data, size_t size);

/// A progressive JPEG decoded at 1/8 uses only the DC coefficient of a component sampled at
/// the frame's full rate (its scaled inverse DCT is one pixel per block), so the AC scans of such
/// components are work without effect. The bytes without them, every other segment and scan
/// kept as it is; false when there is nothing to leave out or the stream is not understood.
bool JpegWithoutUnusedScans(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

/// The embedded EXIF thumbnail of JPEG bytes: where its own JPEG bytes are, or false.
bool JpegExifThumbnail(const uint8_t* data, size_t size, size_t& offset, size_t& length);

/// A quick scan's compare bitmap: the picture decoded at no less than QuickScanFactor times
/// width x height (DecodeScaled; QuickThumbnailFactor times for a HEIF thumbnail), then resampled
/// to exactly width x height with filter as a full decode would be (FreeImage's filter; Lanczos3
/// without FreeImage). original is the picture's own size. False, with target empty, when there is
/// no quick way: decode the full way.
bool QuickLoadResampled(TPictureFile& file, int width, int height, int filter, TBitmap32& target,
                        TCVDimensions& original);

} // namespace qvx
