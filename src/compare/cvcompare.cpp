/*
 * Implements CVCompare over the pixel rule. The entry checks turn missing or unusable bitmaps into
 * status codes. BitmapsMatch scans the rows with ScanRow, using one difference count for all of
 * them. The overload that takes separate tolerances builds a TPixelRule and forwards to the first
 * overload.
 */
#include "compare/cvcompare.h"

namespace qvx {

// The count spans all rows, so the allowance applies to the whole picture and not to each row; the
// scan stops in the first row that passes it.
bool BitmapsMatch(const TBitmap32& first, const TBitmap32& second, const TPixelRule& rule) {
    int64_t differences = 0;
    const int width = second.Width();
    for (int y = 0; y < second.Height(); ++y) {
        if (!ScanRow(first.ScanLine(y), second.ScanLine(y), width, rule, differences))
            return false;
    }
    return true;
}

int32_t CVCompare(const TCVObject& First, const TCVObject& Second, const TPixelRule& rule,
                  TCVCompareResult& result) noexcept {
    try {
        if (First.ImageObject == nullptr || Second.ImageObject == nullptr)
            return cvcNoImageObject;
        const TBitmap32& first = First.ImageObject->Bitmap;
        const TBitmap32& second = Second.ImageObject->Bitmap;
        if (first.Empty() || second.Empty())
            return cvcEmptyBitmap;
        // Reading the first bitmap over the second one's area needs equal sizes; a pair that
        // breaks this cannot be compared, like an empty bitmap.
        if (first.Width() != second.Width() || first.Height() != second.Height())
            return cvcEmptyBitmap;
        // Match is written only here, so on every other status the caller's value stays as it was.
        result.Match = BitmapsMatch(first, second, rule) ? CVMatchTrue : 0;
        return cvcCompared;
    } catch (...) {
        return cvcFailure;
    }
}

int32_t CVCompare(const TCVObject& First, const TCVObject& Second, int32_t AllowedDifferentPixels,
                  uint8_t AlphaTolerance, uint8_t RedTolerance, uint8_t GreenTolerance,
                  uint8_t BlueTolerance, TCVCompareResult& result) noexcept {
    const TPixelRule rule{AllowedDifferentPixels, AlphaTolerance, RedTolerance, GreenTolerance,
                          BlueTolerance};
    return CVCompare(First, Second, rule, result);
}

} // namespace qvx
