/*
 * Scales pictures to the compare size in two ways: a built-in separable Lanczos-3 resampler on
 * packed ARGB, and FreeImage's Rescale with a filter the caller chooses. The Lanczos path
 * precomputes taps for each axis, filters every row horizontally into floats, then filters
 * columns, and rounds each channel back to a byte. The FreeImage paths decode through a format
 * library, FreeImage or Qt's readers, keep the full-size bitmap only until it is rescaled, and
 * accept only a result of exactly the requested size. Every entry point turns exceptions into
 * false.
 */
#include "picture/resample.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "picture/decoders.h"
#include "picture/formatdecoders.h"
#include "picture/freeimagebinding.h"

namespace qvx {

namespace {

// Computes 3·sin(πx)·sin(πx/3)/(πx)², which is 1 at 0 (its limit) and 0 from |x| = 3 on. Example:
// x = 0.5 gives 3·1·0.5/(π²/4) ≈ 0.608.
double Lanczos3(double x) {
    x = std::abs(x);
    if (x < 1e-12)
        return 1.0;
    if (x >= 3.0)
        return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

/// Source taps and normalised weights of every destination position along one axis.
struct TTaps {
    // For each destination position, First is its first source index and Count its number of taps.
    // Offset points to where its weights start in Weight, which holds every position's run back to
    // back.
    std::vector<int> First;
    std::vector<int> Count;
    std::vector<size_t> Offset;
    std::vector<float> Weight;
};

TTaps MakeTaps(int sourceLength, int destinationLength) {
    TTaps taps;
    taps.First.resize(destinationLength);
    taps.Count.resize(destinationLength);
    taps.Offset.resize(destinationLength);
    const double scale = static_cast<double>(destinationLength) / sourceLength;
    // Shrinking widens the kernel so that every source pixel contributes.
    const double filterScale = std::min(scale, 1.0);
    const double support = 3.0 / filterScale;
    std::vector<double> w;
    for (int i = 0; i < destinationLength; ++i) {
        const double center = (i + 0.5) / scale;
        const int lo = std::max(0, static_cast<int>(std::floor(center - support)));
        const int hi = std::min(sourceLength - 1, static_cast<int>(std::ceil(center + support)));
        w.clear();
        double sum = 0.0;
        for (int j = lo; j <= hi; ++j) {
            const double v = Lanczos3((j + 0.5 - center) * filterScale);
            w.push_back(v);
            sum += v;
        }
        taps.First[i] = lo;
        taps.Offset[i] = taps.Weight.size();
        if (std::abs(sum) < 1e-12) {
            // Cannot happen for Lanczos3 with this support; nearest pixel as a safe answer.
            taps.First[i] = std::clamp(static_cast<int>(center), 0, sourceLength - 1);
            taps.Count[i] = 1;
            taps.Weight.push_back(1.0f);
            continue;
        }
        // Dividing by the sum makes each run total 1, so a flat area stays flat even where the
        // picture's edge clipped the taps.
        taps.Count[i] = static_cast<int>(w.size());
        for (double v : w)
            taps.Weight.push_back(static_cast<float>(v / sum));
    }
    return taps;
}

// The kernel's negative lobes overshoot near sharp edges, for example to -3.2 or 258, so values
// are clamped. NaN also becomes 0 through the negated test.
uint32_t ToByte(float v) {
    const float r = std::round(v);
    if (!(r > 0.0f))
        return 0;
    return r >= 255.0f ? 255u : static_cast<uint32_t>(r);
}

// Shrinks the box to the source's proportions. Example: 400x100 into 64x64 gives factor min(0.16,
// 0.64) = 0.16, so the result is 64x16.
void FitAspect(int sourceWidth, int sourceHeight, int& width, int& height) {
    const double factor = std::min(static_cast<double>(width) / sourceWidth,
                                   static_cast<double>(height) / sourceHeight);
    // A very long picture would otherwise get a side of 0.
    width = std::max(1, static_cast<int>(sourceWidth * factor));
    height = std::max(1, static_cast<int>(sourceHeight * factor));
}

// The rescaled picture as a compare bitmap of exactly width x height; false (and empty) else.
bool ConvertExactly(FIBITMAP* small, int width, int height, TBitmap32& target) {
    FIConvertToBitmap32(small, target);
    if (target.Width() == width && target.Height() == height)
        return true;
    target.Clear();
    return false;
}

} // namespace

// The filter is separable: all source rows first go through the horizontal pass, then each output
// row combines rows of that buffer, so a pixel costs the sum of both axes' taps rather than their
// product. Each channel, alpha included, is filtered on its own.
bool ResampleBitmap32(const TBitmap32& source, int width, int height, TBitmap32& destination) {
    try {
        if (source.Empty() || width < 1 || height < 1) {
            destination.Clear();
            return false;
        }
        const int sw = source.Width();
        const int sh = source.Height();
        const TTaps horizontal = MakeTaps(sw, width);
        const TTaps vertical = MakeTaps(sh, height);

        // Holds one float row per source row, already at destination width, with channels in A, R,
        // G, B order.
        std::vector<float> rows(static_cast<size_t>(sh) * width * 4);
        for (int y = 0; y < sh; ++y) {
            const uint32_t* src = source.ScanLine(y);
            float* out = rows.data() + static_cast<size_t>(y) * width * 4;
            for (int x = 0; x < width; ++x) {
                float a = 0, r = 0, g = 0, b = 0;
                const float* w = horizontal.Weight.data() + horizontal.Offset[x];
                const uint32_t* p = src + horizontal.First[x];
                for (int k = 0; k < horizontal.Count[x]; ++k) {
                    const uint32_t c = p[k];
                    a += w[k] * static_cast<float>(c >> 24);
                    r += w[k] * static_cast<float>((c >> 16) & 0xFF);
                    g += w[k] * static_cast<float>((c >> 8) & 0xFF);
                    b += w[k] * static_cast<float>(c & 0xFF);
                }
                out[x * 4 + 0] = a;
                out[x * 4 + 1] = r;
                out[x * 4 + 2] = g;
                out[x * 4 + 3] = b;
            }
        }

        TBitmap32 result(width, height);
        std::vector<float> acc(static_cast<size_t>(width) * 4);
        for (int y = 0; y < height; ++y) {
            std::fill(acc.begin(), acc.end(), 0.0f);
            const float* w = vertical.Weight.data() + vertical.Offset[y];
            for (int k = 0; k < vertical.Count[y]; ++k) {
                const float* in =
                    rows.data() + static_cast<size_t>(vertical.First[y] + k) * width * 4;
                for (size_t i = 0; i < acc.size(); ++i)
                    acc[i] += w[k] * in[i];
            }
            uint32_t* dst = result.ScanLine(y);
            for (int x = 0; x < width; ++x)
                dst[x] = (ToByte(acc[x * 4 + 0]) << 24) | (ToByte(acc[x * 4 + 1]) << 16) |
                         (ToByte(acc[x * 4 + 2]) << 8) | ToByte(acc[x * 4 + 3]);
        }
        // destination changes only once the whole result exists; every failure clears it.
        destination = std::move(result);
        return true;
    } catch (...) {
        destination.Clear();
        return false;
    }
}

// The picture is converted unscaled when the sizes already match, or when noEnlarge is set and the
// box holds the whole picture. With noEnlarge, a picture that is larger on only one side is still
// resampled, and without keepAspect its other side can grow.
bool ScaleBitmapTo32(const QImage& source, int width, int height, TBitmap32& destination,
                     bool keepAspect, bool noEnlarge) {
    try {
        if (source.isNull() || width < 1 || height < 1)
            return false;
        if ((noEnlarge && width >= source.width() && height >= source.height()) ||
            source.size() == QSize(width, height))
            return Bitmap32FromImage(source, destination);
        TBitmap32 copy;
        if (!Bitmap32FromImage(source, copy))
            return false;
        if (keepAspect)
            FitAspect(copy.Width(), copy.Height(), width, height);
        return ResampleBitmap32(copy, width, height, destination);
    } catch (...) {
        return false;
    }
}

// noEnlarge is passed on as false because the check here has already applied it. When source and
// destination are the same object, the equal-size shortcut is skipped and the picture goes through
// a TBitmap32 round trip instead.
bool ScaleBitmap(const QImage& source, int width, int height, QImage& destination, bool keepAspect,
                 bool noEnlarge) {
    try {
        if (source.isNull() || width < 1 || height < 1)
            return false;
        if ((noEnlarge && width >= source.width() && height >= source.height()) ||
            (source.size() == QSize(width, height) && &source != &destination)) {
            destination = source.copy();
            return true;
        }
        TBitmap32 scaled;
        if (!ScaleBitmapTo32(source, width, height, scaled, keepAspect, false))
            return false;
        // destination is assigned only after the conversion succeeds, so an in-place call never
        // loses its source.
        QImage image = ImageFromBitmap32(scaled);
        if (image.isNull())
            return false;
        destination = std::move(image);
        return true;
    } catch (...) {
        return false;
    }
}

namespace {

/// FreeImage's rescale of a full-size bitmap; integer and complex pixel types, which it does not
/// rescale itself, go through the standard type first. full is gone afterwards.
FIBITMAP* RescaleFull(const TFreeImageApi& api, TDib& full, int width, int height, int filter) {
    const auto f = static_cast<FREE_IMAGE_FILTER>(filter);
    FIBITMAP* small = api.Rescale(full.get(), width, height, f);
    // Only a non-standard pixel type gets the retry; a failed rescale of an ordinary bitmap
    // returns null.
    if (!small && api.GetImageType(full.get()) != FIT_BITMAP) {
        TDib standard(api.ConvertToStandardType(full.get(), TRUE), TUnloader{&api});
        // The full-size bitmap is released before the second rescale, so only the converted copy
        // and its result remain.
        full.reset();
        if (standard)
            small = api.Rescale(standard.get(), width, height, f);
    }
    // The reset also runs on the direct path, so the caller's full is empty either way.
    full.reset();
    return small;
}

} // namespace

// The outputs are reset before anything can fail, so a false return leaves no stale sizes; format
// may still hold the detected type.
bool FILoadPictureResampled(TPictureFile& file, TBitmap32& target, int width, int height,
                            int filter, int& originalWidth, int& originalHeight, int& format) {
    originalWidth = originalHeight = 0;
    format = FIF_UNKNOWN;
    target.Clear();
    try {
        const TFreeImageBinding& fi = FreeImage();
        if (!fi.Available() || width < 1 || height < 1)
            return false;
        const TFreeImageApi& api = fi.Api();
        format = FIGetFileFormat(file);
        TDib small(nullptr, TUnloader{&api});
        {
            // The full-size bitmap lives only until it has been rescaled.
            TDib full(nullptr, TUnloader{&api});
            TCVDimensions libraryOriginal;
            // Today's formats go to their own libraries, and FreeImage rescales what they
            // decode, so the filter means the same for every picture. WebP tries FreeImage's
            // own plugin first.
            const TLibraryFormat library = LibraryFormatOf(file);
            // libraryOriginal is emptied whenever no bitmap results, so its width later shows
            // whether a library produced full.
            const auto fromLibrary = [&] {
                QImage image;
                if (LibraryReadImage(file, library, image, libraryOriginal))
                    full.reset(FIBitmapFromImage(api, image));
                if (!full)
                    libraryOriginal = {};
            };
            // Decoders are tried in order: the format's own library (except WebP), then FreeImage,
            // then the WebP library, then Qt's readers for formats FreeImage recognised.
            if (library != TLibraryFormat::None && library != TLibraryFormat::WebP)
                fromLibrary();
            if (!full)
                full.reset(FILoadFullSize(api, file, format));
            if (!full && library == TLibraryFormat::WebP)
                fromLibrary();
            if (!full && format != FIF_UNKNOWN) {
                // A format FreeImage knows but cannot read in this file (a version-5 BMP header,
                // say): Qt's readers try, and FreeImage rescales what they decode, so the bitmap
                // means what it means for every other picture.
                QImage image;
                if (GenericReadImage(file, image))
                    full.reset(FIBitmapFromImage(api, image));
            }
            if (!full)
                return false;
            // The original size comes from the library when a library decoded the picture; a
            // FreeImage or Qt decode uses the bitmap's own size.
            const bool libraryDecoded = libraryOriginal.Width > 0;
            originalWidth =
                libraryDecoded ? libraryOriginal.Width : static_cast<int>(api.GetWidth(full.get()));
            originalHeight = libraryDecoded ? libraryOriginal.Height
                                            : static_cast<int>(api.GetHeight(full.get()));
            small.reset(RescaleFull(api, full, width, height, filter));
        }
        // A null rescale or a wrongly sized conversion returns false with target empty.
        return small && ConvertExactly(small.get(), width, height, target);
    } catch (...) {
        target.Clear();
        return false;
    }
}

// Pictures decoded elsewhere are scaled with the same FreeImage filter as file loads. Without
// FreeImage, the Lanczos resampler is used and filter is ignored.
bool ResampleDecoded(const TBitmap32& picture, bool alpha, int width, int height, int filter,
                     TBitmap32& target) {
    target.Clear();
    try {
        if (picture.Empty() || width < 1 || height < 1)
            return false;
        const TFreeImageBinding& fi = FreeImage();
        if (!fi.Available())
            return ResampleBitmap32(picture, width, height, target);
        const TFreeImageApi& api = fi.Api();
        QImage image = ImageFromBitmap32(picture);
        // reinterpretAsFormat relabels the pixels as RGB32 without converting them, so FreeImage
        // receives an opaque bitmap.
        if (!alpha)
            image.reinterpretAsFormat(QImage::Format_RGB32);
        TDib full(FIBitmapFromImage(api, image), TUnloader{&api});
        image = QImage();
        if (!full)
            return false;
        TDib small(RescaleFull(api, full, width, height, filter), TUnloader{&api});
        return small && ConvertExactly(small.get(), width, height, target);
    } catch (...) {
        target.Clear();
        return false;
    }
}

// The descriptor is closed when file goes out of scope; if the open fails, the outputs are already
// reset.
bool FILoadPictureResampled(const char* fileName, TBitmap32& target, int width, int height,
                            int filter, int& originalWidth, int& originalHeight, int& format) {
    originalWidth = originalHeight = 0;
    format = FIF_UNKNOWN;
    target.Clear();
    TPictureFile file;
    return TPictureFile::Open(fileName, file) &&
           FILoadPictureResampled(file, target, width, height, filter, originalWidth,
                                  originalHeight, format);
}

} // namespace qvx
