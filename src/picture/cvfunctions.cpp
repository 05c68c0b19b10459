/*
 * Loads one picture-table entry into a compare bitmap of the requested size. CVCreateObject
 * replaces the entry's image object and calls CVLoadPicture. That opens the file and hands it to
 * CVLoadPictureFrom, which works out the EXIF turn, has LoadResampled fill the bitmap at the
 * possibly swapped size, then turns it upright. LoadResampled tries the quick path, then
 * FreeImage, or without FreeImage Qt's readers followed by ResampleBitmap32. Each level catches
 * exceptions and maps failures to the status codes 1, 2 or 3.
 */
#include "picture/cvfunctions.h"

#include <sys/stat.h>

#include <cstdlib>
#include <new>

#include "picture/decoders.h"
#include "picture/formatdecoders.h"
#include "picture/freeimagebinding.h"
#include "picture/orientation.h"
#include "picture/resample.h"
#include "picture/scaleddecode.h"

namespace qvx {

namespace {

// Null or empty names, missing paths and directories all fail here, before any open.
bool FileExists(const char* fileName) {
    struct stat st {};
    return fileName && *fileName && ::stat(fileName, &st) == 0 && !S_ISDIR(st.st_mode);
}

} // namespace

int32_t CVCreateObject(TCVObject& obj, const TLoadParameters& loadParameters) {
    try {
        // The old object is freed first, so a failed allocation leaves ImageObject null and
        // returns 2 instead of keeping a stale bitmap.
        CVFreeImageObject(obj);
        obj.ProcessedDimensions = {};
        obj.ImageObject = new (std::nothrow) TCVImageObject;
        if (!obj.ImageObject)
            return 2;
        // Any nonzero load status, 1 included, is reported as 3; the object stays attached with
        // its empty bitmap and ProcessedDimensions stays {}.
        if (CVLoadPicture(obj, loadParameters) != 0)
            return 3;
        const TBitmap32& bitmap = obj.ImageObject->Bitmap;
        obj.ProcessedDimensions = {bitmap.Width(), bitmap.Height()};
        return 0;
    } catch (...) {
        // Only the bitmap can throw from here on; the entry keeps an empty one.
        if (obj.ImageObject)
            obj.ImageObject->Bitmap.Clear();
        obj.ProcessedDimensions = {};
        return obj.ImageObject ? 3 : 2;
    }
}

int32_t CVLoadPicture(TCVObject& obj, const TLoadParameters& loadParameters) {
    if (!obj.ImageObject)
        return 3;
    TBitmap32& bitmap = obj.ImageObject->Bitmap;
    try {
        bitmap.Clear();
        // Reset before the open, so a missing file leaves OriginalDimensions at {}.
        obj.OriginalDimensions = {};
        TPictureFile file;
        if (!FileExists(obj.FileName) || !TPictureFile::Open(obj.FileName, file))
            return 3;
        return CVLoadPictureFrom(file, loadParameters, bitmap, obj.OriginalDimensions);
    } catch (...) {
        bitmap.Clear();
        return 1;
    }
}

namespace {

int32_t LoadResampled(TPictureFile& file, const TLoadParameters& loadParameters, int width,
                      int height, TBitmap32& bitmap, TCVDimensions& originalDimensions) {
    try {
        // What has no quick way, or whose quick way fails, is decoded the full way.
        if (loadParameters.Quick &&
            QuickLoadResampled(file, width, height, loadParameters.Resampler, bitmap,
                               originalDimensions))
            return 0;
        // The quick path may have partly filled both outputs before failing, so they are reset
        // before the full decode.
        bitmap.Clear();
        originalDimensions = {};
        if (!FreeImageAvailable()) {
            // Qt decodes at the picture's own size; the comparison needs the compare size.
            TBitmap32 decoded;
            QImage image;
            TCVDimensions libraryOriginal;
            // The library reader decodes at the picture's own size. The QImage is dropped before
            // resampling, so only the 32-bit copy and the target are held at that point.
            if (LibraryReadImage(file, LibraryFormatOf(file), image, libraryOriginal) &&
                Bitmap32FromImage(image, decoded)) {
                image = QImage();
                if (!ResampleBitmap32(decoded, width, height, bitmap))
                    return 3;
                originalDimensions = libraryOriginal;
                return 0;
            }
            // If the library reader fails, GenericLoadPicture tries Qt's readers by extension and
            // by content; its TPictureLoadError becomes status 3.
            try {
                GenericLoadPicture(file, decoded);
            } catch (const TPictureLoadError&) {
                return 3;
            }
            originalDimensions = {decoded.Width(), decoded.Height()};
            if (!ResampleBitmap32(decoded, width, height, bitmap))
                return 3;
            return 0;
        }
        int originalWidth = 0, originalHeight = 0, format = 0;
        const bool loaded =
            FILoadPictureResampled(file, bitmap, width, height, loadParameters.Resampler,
                                   originalWidth, originalHeight, format);
        // Set even when the load failed, to whatever sizes FILoadPictureResampled reported.
        originalDimensions = {originalWidth, originalHeight};
        return loaded ? 0 : 3;
    } catch (...) {
        bitmap.Clear();
        return 1;
    }
}

} // namespace

int32_t CVLoadPictureFrom(TPictureFile& file, const TLoadParameters& loadParameters,
                          TBitmap32& bitmap, TCVDimensions& originalDimensions) {
    try {
        bitmap.Clear();
        originalDimensions = {};
        // Only mode 1 with positive compare sizes is loaded; anything else is status 3 with an
        // empty bitmap.
        if (!file.IsOpen() || loadParameters.Mode != 1 || loadParameters.ResampleX < 1 ||
            loadParameters.ResampleY < 1)
            return 3;
        // Upright by the EXIF tag: resampled to the compare size turned the stored way, then
        // turned, which is the upright picture resampled.
        const TOrientation upright = loadParameters.ExifUpright
                                         ? UprightFromExif(ReadExifOrientation(file))
                                         : TOrientation::Identity;
        // For example, a 100x50 compare size with a tag that swaps sides loads at 50x100 the
        // stored way, and turning it gives 100x50.
        const bool swap = SwapsSides(upright);
        const int width = swap ? loadParameters.ResampleY : loadParameters.ResampleX;
        const int height = swap ? loadParameters.ResampleX : loadParameters.ResampleY;
        const int32_t status =
            LoadResampled(file, loadParameters, width, height, bitmap, originalDimensions);
        // The turn runs only after a successful load, so a failed load keeps its empty bitmap.
        if (status == 0 && upright != TOrientation::Identity)
            Orient(bitmap, upright, bitmap);
        return status;
    } catch (...) {
        bitmap.Clear();
        return 1;
    }
}

int32_t CVFreeImageObject(TCVObject& obj) {
    try {
        // Deleting null does nothing, so a second call also returns 0.
        delete obj.ImageObject;
        obj.ImageObject = nullptr;
        return 0;
    } catch (...) {
        return 1;
    }
}

bool CVFreeResult(TCVCompareResult& result) {
    // std::free on null does nothing, so a result without Data also returns true.
    std::free(result.Data);
    result.Data = nullptr;
    return true;
}

} // namespace qvx
