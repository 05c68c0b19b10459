#pragma once
/// The pixel rule that decides whether two compare bitmaps match.
///
/// A pixel position differs when the absolute difference of any of its channels (tested in
/// the order alpha, red, green, blue) is greater than that channel's tolerance; a difference
/// equal to the tolerance does not count. Two pictures match while at most
/// AllowedDifferentPixels positions differ; the scan gives up at the first position beyond.
///
/// CVCompare returns one of the status codes below and never throws. It only reads the two
/// bitmaps, so any number of threads may call it on the same pictures at once.

#include <cstddef>
#include <cstdint>

#include "picture/cvfunctions.h"
#include "picture/cvtypes.h"

namespace qvx {

/// Status codes of CVCompare (the shared numbering of the picture operations).
enum TCVCompareStatus : int32_t {
    cvcCompared = 0,      ///< the pair was compared; Match is written
    cvcFailure = 1,       ///< unexpected failure while scanning; Match untouched
    cvcNoImageObject = 4, ///< one of the two entries has no image object
    cvcEmptyBitmap = 5,   ///< a bitmap is empty, or the two bitmaps differ in size
};

/// Value written to TCVCompareResult::Match for a matching pair (all bits set).
inline constexpr int32_t CVMatchTrue = -1;

/// The four tolerances and the allowed count, taken once per search.
struct TPixelRule {
    int32_t AllowedDifferentPixels = 0;
    uint8_t AlphaTolerance = 0;
    uint8_t RedTolerance = 0;
    uint8_t GreenTolerance = 0;
    uint8_t BlueTolerance = 0;

    static TPixelRule FromParameters(const TCompareParameters& parameters) {
        return {parameters.AllowedDifferentPixels, parameters.AlphaTolerance,
                parameters.RedTolerance, parameters.GreenTolerance, parameters.BlueTolerance};
    }
};

/// Whether one pixel pair differs under the rule's tolerances.
inline bool PixelsDiffer(uint32_t p1, uint32_t p2, const TPixelRule& rule) {
    const auto channelDiffers = [](uint32_t a, uint32_t b, int shift, uint8_t tolerance) {
        const int d =
            static_cast<int>((a >> shift) & 0xFFu) - static_cast<int>((b >> shift) & 0xFFu);
        return (d < 0 ? -d : d) > static_cast<int>(tolerance);
    };
    return channelDiffers(p1, p2, 24, rule.AlphaTolerance) ||
           channelDiffers(p1, p2, 16, rule.RedTolerance) ||
           channelDiffers(p1, p2, 8, rule.GreenTolerance) ||
           channelDiffers(p1, p2, 0, rule.BlueTolerance);
}

/// Adds the differing positions of one row to `differences`, stopping as soon as the count
/// passes `rule.AllowedDifferentPixels`. Returns false once it has passed (no match).
inline bool ScanRow(const uint32_t* row1, const uint32_t* row2, int width, const TPixelRule& rule,
                    int64_t& differences) {
    for (int x = 0; x < width; ++x) {
        if (PixelsDiffer(row1[x], row2[x], rule) && ++differences > rule.AllowedDifferentPixels)
            return false;
    }
    return true;
}

/// Compares two same-sized, non-empty bitmaps row by row. Returns whether they match.
bool BitmapsMatch(const TBitmap32& first, const TBitmap32& second, const TPixelRule& rule);

/// Compares entry First with entry Second of the picture table and writes result.Match
/// (CVMatchTrue or 0) when the status is cvcCompared.
int32_t CVCompare(const TCVObject& First, const TCVObject& Second, const TPixelRule& rule,
                  TCVCompareResult& result) noexcept;

/// The same with the tolerances as separate values.
int32_t CVCompare(const TCVObject& First, const TCVObject& Second, int32_t AllowedDifferentPixels,
                  uint8_t AlphaTolerance, uint8_t RedTolerance, uint8_t GreenTolerance,
                  uint8_t BlueTolerance, TCVCompareResult& result) noexcept;

} // namespace qvx
