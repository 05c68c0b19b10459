#include "picture/decoding/decodejobs.h"

#include <algorithm>
#include <new>

#include "picture/cvfunctions.h"
#include "picture/decoders.h"
#include "picture/formatdecoders.h"
#include "picture/resample.h"

namespace qvx {

namespace {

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
    picture.Clear();
    if (library == TLibraryFormat::WebP && LibraryDecode(file, library, picture, original))
        return true;
    if (BuiltinLoadPicture(file, picture) && !picture.Empty())
        return true;
    try {
        GenericLoadPicture(file, picture);
    } catch (const TPictureLoadError&) {
        picture.Clear();
    }
    return !picture.Empty();
}

bool ThumbnailPiece(const TBitmap32& source, int width, int height, TBitmap32& piece, int32_t& left,
                    int32_t& top) {
    left = top = 0;
    piece.Clear();
    if (source.Empty() || width < 1 || height < 1)
        return false;
    const double sw = source.Width();
    const double sh = source.Height();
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
    left = std::min(left, width - w);
    top = std::min(top, height - h);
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
        result.Decoded = CVLoadPictureFrom(file, job.Load, result.Bitmap, result.Original) == 0 &&
                         result.Bitmap.Width() == job.Load.ResampleX &&
                         result.Bitmap.Height() == job.Load.ResampleY;
        break;
    case TDecodeKind::Thumbnail: {
        TBitmap32 source;
        result.Decoded = DecodeForDisplay(file, source, result.Original) &&
                         ThumbnailPiece(source, job.BoxWidth, job.BoxHeight, result.Bitmap,
                                        result.Left, result.Top);
        break;
    }
    case TDecodeKind::Display:
        result.Decoded = DecodeForDisplay(file, result.Bitmap, result.Original);
        break;
    case TDecodeKind::Exif:
        break; // the helper reads metadata itself
    }
    if (!result.Decoded) {
        result.Bitmap.Clear();
        result.Left = result.Top = 0;
    }
}

} // namespace qvx
