#pragma once
/// Operations on one entry of the picture table.
///
/// Contract: every function catches everything and returns a small status code:
///   0 done; 1 unexpected failure; 2 image object could not be created; 3 not loaded.
/// An entry that was loaded has a bitmap of exactly ResampleX x ResampleY pixels and
/// ProcessedDimensions equal to that size; otherwise its bitmap is empty.

#include <cstdint>

#include "picture/cvtypes.h"
#include "picture/picturefile.h"

namespace qvx {

/// Result record of a compare. Data, when set, is a block from std::malloc owned by the
/// result; CVFreeResult releases it.
struct TCVCompareResult {
    int32_t Match = 0;
    void* Data = nullptr;
};

/// Attaches a new image object to obj and loads obj.FileName into it at the compare size.
/// 0 loaded (ProcessedDimensions set); 2 no image object could be created; 3 not loaded (the
/// image object stays attached with an empty bitmap).
int32_t CVCreateObject(TCVObject& obj, const TLoadParameters& loadParameters);

/// Decodes and resamples obj.FileName into obj.ImageObject's bitmap and sets
/// OriginalDimensions. Without FreeImage, Qt's readers decode and Lanczos3 resamples, so the
/// bitmap still has the compare size. 0 loaded; 1 unexpected failure; 3 not loaded.
int32_t CVLoadPicture(TCVObject& obj, const TLoadParameters& loadParameters);

/// CVLoadPicture's decode on an opened file, into bitmap and originalDimensions; what a decoder
/// helper runs for the file its parent opened.
int32_t CVLoadPictureFrom(TPictureFile& file, const TLoadParameters& loadParameters,
                          TBitmap32& bitmap, TCVDimensions& originalDimensions);

/// Frees obj.ImageObject and sets it to null. 0 done or nothing to do; 1 freeing failed.
int32_t CVFreeImageObject(TCVObject& obj);

/// Releases result.Data (if any) and sets it to null. False only when releasing failed.
bool CVFreeResult(TCVCompareResult& result);

} // namespace qvx
