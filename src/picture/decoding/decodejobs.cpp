/*
 * Runs one decode job on an opened picture file and fills a result with the bitmap, the picture's
 * original size and, for thumbnails, the piece's offset in its box. Display decoding walks a fixed
 * chain: the format's own library (WebP excepted), FreeImage keeping display alpha, the WebP
 * library, Qt's built-in readers, then the generic loader. Reduced and thumbnail jobs first try a
 * scaled decode and otherwise fall back to the display chain and resample. Display and reduced
 * results are then turned upright by EXIF when the job asks, and any failure clears the bitmap and
 * offsets.
 */
#include "picture/decoding/decodejobs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "picture/cvfunctions.h"
#include "picture/decoders.h"
#include "picture/formatdecoders.h"
#include "picture/freeimagebinding.h"
#include "picture/orientation.h"
#include "picture/resample.h"
#include "picture/scaleddecode.h"

namespace qvx {

namespace {

// Library read plus conversion; on either failure both outputs are reset so the next decoder in
// the chain starts from an empty picture and no stale size.
bool LibraryDecode(TPictureFile& file, TLibraryFormat library, TBitmap32& picture,
                   TCVDimensions& original) {
    QImage image;
    if (LibraryReadImage(file, library, image, original) && Bitmap32FromImage(image, picture))
        return true;
    picture.Clear();
    original = {};
    return false;
}

} // namespace

bool DecodeReducedPicture(TPictureFile& file, int maxSide, TBitmap32& picture,
                          TCVDimensions& original) {
    picture.Clear();
    original = {};
    // A maxSide outside 1..MaxReducedSide is rejected before any decoding.
    if (maxSide < 1 || maxSide > MaxReducedSide)
        return false;
    TScaledPicture scaled;
    if (DecodeScaled(file, TScaleGoal::LongestAtMost(maxSide), scaled)) {
        picture = std::move(scaled.Bitmap);
        original = scaled.Original;
    } else {
        if (!DecodeForDisplay(file, picture, original))
            return false;
        // When the display chain reports no original size (the Qt fallbacks set none), the decoded
        // picture's own size stands in.
        if (original.Width == 0 || original.Height == 0)
            original = {picture.Width(), picture.Height()};
    }
    const int w = picture.Width(), h = picture.Height();
    if (w <= maxSide && h <= maxSide)
        return true;
    // The smaller ratio fits both sides: 4000x3000 with maxSide 1000 gives factor min(0.25, 0.333)
    // = 0.25, so 1000x750; the clamp keeps a thin side from rounding to 0.
    const double factor = std::min(double(maxSide) / w, double(maxSide) / h);
    const int fitWidth = std::clamp(static_cast<int>(std::lround(w * factor)), 1, maxSide);
    const int fitHeight = std::clamp(static_cast<int>(std::lround(h * factor)), 1, maxSide);
    TBitmap32 fitted;
    if (!ResampleBitmap32(picture, fitWidth, fitHeight, fitted)) {
        picture.Clear();
        return false;
    }
    picture = std::move(fitted);
    return true;
}

bool DecodeForDisplay(TPictureFile& file, TBitmap32& picture, TCVDimensions& original) {
    original = {};
    // Today's formats go to their own libraries first; WebP to FreeImage's plugin first.
    const TLibraryFormat library = LibraryFormatOf(file);
    if (library != TLibraryFormat::None && library != TLibraryFormat::WebP &&
        LibraryDecode(file, library, picture, original))
        return true;
    int format = -1, width = 0, height = 0;
    // Transparent parts stay transparent, so the list's background shows through them.
    if (FILoadPicture(file, picture, format, width, height, TAlphaMode::Display) &&
        !picture.Empty()) {
        original = {width, height};
        return true;
    }
    // FILoadPicture may report success with an empty bitmap, so the target is cleared before the
    // next decoder runs.
    picture.Clear();
    if (library == TLibraryFormat::WebP && LibraryDecode(file, library, picture, original))
        return true;
    if (BuiltinLoadPicture(file, picture) && !picture.Empty())
        return true;
    // Only the generic loader throws; catching here turns its failure into a false return.
    try {
        GenericLoadPicture(file, picture);
    } catch (const TPictureLoadError&) {
        picture.Clear();
    }
    return !picture.Empty();
}

bool ThumbnailPiece(const TBitmap32& source, int width, int height, TBitmap32& piece, int32_t& left,
                    int32_t& top, TCVDimensions shape) {
    left = top = 0;
    piece.Clear();
    if (source.Empty() || width < 1 || height < 1)
        return false;
    // A given shape lets a scaled decode be placed exactly as the full picture would be, since
    // sizes and offsets come from the shape, not the bitmap.
    const bool ownShape = shape.Width < 1 || shape.Height < 1;
    const double sw = ownShape ? source.Width() : shape.Width;
    const double sh = ownShape ? source.Height() : shape.Height;
    // Picks the smaller ratio: box 200x100 with shape 4000x1000 gives 0.05 against 0.1, so 0.05, a
    // 200x50 piece at left 0, top 25.
    double factor = (width / sw > height / sh) ? height / sh : width / sw;
    if (sw < width && sh < height)
        factor = 1.0; // never enlarged
    left = static_cast<int32_t>((width - sw * factor) / 2);
    top = static_cast<int32_t>((height - sh * factor) / 2);
    const int right = static_cast<int>(left + sw * factor);
    const int bottom = static_cast<int>(top + sh * factor);
    // A sliver of a picture still shows as one line.
    const int w = std::max(right - left, 1);
    const int h = std::max(bottom - top, 1);
    // Keeps the one-pixel minimum inside the box.
    left = std::min(left, width - w);
    top = std::min(top, height - h);
    // Already the wanted size, so the bitmap is copied instead of resampled.
    if (w == source.Width() && h == source.Height()) {
        piece = source;
        return true;
    }
    return ResampleBitmap32(source, w, h, piece);
}

void RunDecodeJob(TPictureFile& file, const TDecodeJob& job, TDecodeJobResult& result) {
    result = TDecodeJobResult{};
    switch (job.Kind) {
    case TDecodeKind::Compare:
        // A compare decode counts only with a zero status and exactly the requested resample size.
        result.Decoded = CVLoadPictureFrom(file, job.Load, result.Bitmap, result.Original) == 0 &&
                         result.Bitmap.Width() == job.Load.ResampleX &&
                         result.Bitmap.Height() == job.Load.ResampleY;
        break;
    case TDecodeKind::Thumbnail: {
        // A thumbnail needs no more than its box: a scaled decode placed as the whole picture
        // would be.
        TScaledPicture scaled;
        if (job.BoxWidth >= 1 && job.BoxHeight >= 1 &&
            DecodeScaled(file, TScaleGoal::FitInto(job.BoxWidth, job.BoxHeight), scaled)) {
            result.Original = scaled.Original;
            result.Decoded =
                ThumbnailPiece(scaled.Bitmap, job.BoxWidth, job.BoxHeight, result.Bitmap,
                               result.Left, result.Top, scaled.Original);
            break;
        }
        // Fallback: the full display decode, placed by the bitmap's own shape.
        TBitmap32 source;
        result.Decoded = DecodeForDisplay(file, source, result.Original) &&
                         ThumbnailPiece(source, job.BoxWidth, job.BoxHeight, result.Bitmap,
                                        result.Left, result.Top);
        break;
    }
    case TDecodeKind::Display:
        result.Decoded = DecodeForDisplay(file, result.Bitmap, result.Original);
        break;
    case TDecodeKind::Reduced:
        result.Decoded = DecodeReducedPicture(file, job.MaxSide, result.Bitmap, result.Original);
        break;
    case TDecodeKind::Exif:
    case TDecodeKind::Xmp:
        break; // the helper reads metadata itself
    }
    // The window shows a picture the way the search compared it.
    if (result.Decoded && job.Load.ExifUpright &&
        (job.Kind == TDecodeKind::Display || job.Kind == TDecodeKind::Reduced)) {
        // Orientation is applied in place, only to display and reduced results.
        const TOrientation upright = UprightFromExif(ReadExifOrientation(file));
        if (upright != TOrientation::Identity)
            Orient(result.Bitmap, upright, result.Bitmap);
    }
    // Original is kept on failure; only the bitmap and offsets are reset.
    if (!result.Decoded) {
        result.Bitmap.Clear();
        result.Left = result.Top = 0;
    }
}

} // namespace qvx
