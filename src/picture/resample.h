#pragma once
/// Compare-size resampling and the Lanczos3 scale helpers.

#include <QImage>

#include "picture/cvtypes.h"
#include "picture/picturefile.h"

namespace qvx {

/// Filters of the compare-size resampling; the value goes to FreeImage_Rescale unchanged.
enum TResampler : int {
    rsBox = 0,        ///< FILTER_BOX
    rsBicubic = 1,    ///< FILTER_BICUBIC
    rsBilinear = 2,   ///< FILTER_BILINEAR
    rsBSpline = 3,    ///< FILTER_BSPLINE
    rsCatmullRom = 4, ///< FILTER_CATMULLROM
    rsLanczos3 = 5,   ///< FILTER_LANCZOS3
};

/// Decodes a file at full size with FreeImage and stretches it to exactly width x height
/// with filter (aspect ratio not kept). A file of a format FreeImage knows but fails to decode
/// is decoded by Qt's readers instead and rescaled by FreeImage all the same. Target words are
/// 0xAARRGGBB, top row first; alpha is FreeImage's only when the rescaled picture is 32-bit, 255
/// otherwise. The original size is reported as soon as the picture is decoded, even when a later
/// step fails. Never throws; false leaves target empty.
bool FILoadPictureResampled(TPictureFile& file, TBitmap32& target, int width, int height,
                            int filter, int& originalWidth, int& originalHeight, int& format);
bool FILoadPictureResampled(const char* fileName, TBitmap32& target, int width, int height,
                            int filter, int& originalWidth, int& originalHeight, int& format);

/// A picture already decoded (smaller than it is: a quick scan's) stretched to exactly width x
/// height as FILoadPictureResampled stretches a decoded picture: FreeImage's filter on a 24-bit
/// copy (32-bit when alpha), Lanczos3 without FreeImage. False leaves target empty.
bool ResampleDecoded(const TBitmap32& picture, bool alpha, int width, int height, int filter,
                     TBitmap32& target);

/// Lanczos3 stretch of source to exactly width x height, channels filtered independently.
/// False (destination empty) for an empty source or a size below 1. source and destination
/// may be the same bitmap.
bool ResampleBitmap32(const TBitmap32& source, int width, int height, TBitmap32& destination);

/// Scales a picture with Lanczos3. keepAspect fits the picture inside width x height;
/// noEnlarge copies a picture that is not larger than the request unchanged.
bool ScaleBitmap(const QImage& source, int width, int height, QImage& destination, bool keepAspect,
                 bool noEnlarge);
bool ScaleBitmapTo32(const QImage& source, int width, int height, TBitmap32& destination,
                     bool keepAspect, bool noEnlarge);

} // namespace qvx
