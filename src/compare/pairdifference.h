#pragma once
/// Why two pictures match or not, position by position: what the compare view and
/// `quorvex-cli --compare` show. It answers exactly as the compare stage does for the same
/// compare bitmaps and parameters (Match and Via equal MatchVia(), which the engines
/// reproduce), and then goes on where the stage stops: the whole count of differing positions,
/// the count per channel and the mask of the positions that differ.
///
/// The ways a pair is tried are those of MatchVia(), in its order: form by form (plain, grey,
/// flattened over white, over black) and within a form orientation by orientation; for compare
/// sizes that are not square the four size-keeping orientations of the second picture come
/// first, then each of them on the other picture turned by 90 degrees and resampled back,
/// the second picture turned before the first. A matching pair reports the first way that
/// matches; a pair that matches in no way reports the way with the fewest differing positions
/// (the earliest on a tie). With the match options off there is one way, the plain rule.
///
/// Everything here is plain computation on caller-owned bitmaps: any thread, no locks.

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "compare/matchoptions.h"
#include "picture/cvtypes.h"
#include "picture/orientation.h"

namespace qvx {

/// Which picture of the pair a step was applied to.
enum class TPairSide : uint8_t { None, First, Second, Both };

/// Channels in the order the rule tests them.
enum TPairChannel : int { pcAlpha = 0, pcRed = 1, pcGreen = 2, pcBlue = 3 };

struct TPairDifference {
    /// False when the pair cannot be compared (an empty compare bitmap, or two of different
    /// sizes); Reason says why, and nothing below is set.
    bool Comparable = false;
    QString Reason;

    bool Match = false;   ///< what the compare stage decides: Differing <= Allowed
    uint8_t Via = mvRule; ///< TMatchVia bits of the way reported (mvRule with the options off)

    /// The way, as the engine tried it:
    TMatchForm Form = TMatchForm::Plain;
    /// Grey: Both. Flattened: the picture with transparency (the other stays as it is).
    /// Plain: None.
    TPairSide FormAppliedTo = TPairSide::None;
    /// Compare sizes that are not square only: the picture (OrientationAppliedTo) was turned by
    /// 90 degrees clockwise and resampled back to the compare size before Orientation.
    bool Turned = false;
    TOrientation Orientation = TOrientation::Identity; ///< size-keeping unless square
    TPairSide OrientationAppliedTo = TPairSide::None;  ///< None for Identity without Turned

    /// What turns the second picture, at any size, the way it matched the first: the
    /// orientation to give AlignedForDisplay for the second picture (the first is shown as it
    /// is). Identity for a plain, grey or flattened match.
    TOrientation SecondToFirst = TOrientation::Identity;

    int64_t Differing = 0; ///< positions that break the tolerances in this way (whole count)
    int32_t Allowed = 0;   ///< AllowedDifferentPixels
    int64_t Positions = 0; ///< compare width x height
    /// Positions that break each channel's tolerance (TPairChannel order: alpha, red, green,
    /// blue); a position may break several. Grey compares alpha and red only.
    std::array<int64_t, 4> ChannelDiffering{};

    /// MaskWidth x MaskHeight bytes, top row first, 1 where a position differs, in the
    /// coordinates of the first picture's compare bitmap. When the way turned the first
    /// picture (non-square sizes only) the positions are carried back to it by nearest
    /// neighbour, so there the ones may not add up to Differing exactly.
    int32_t MaskWidth = 0;
    int32_t MaskHeight = 0;
    std::vector<uint8_t> Mask;
};

/// The pair under parameters' tolerances, AllowedDifferentPixels and match options (Match);
/// the bitmaps are compare bitmaps as the load stage makes them (LoadCompareBitmap).
TPairDifference ComparePair(const TBitmap32& first, const TBitmap32& second,
                            const TCompareParameters& parameters);

/// picture (a full-size decode of the second picture) turned the way it matched: pass
/// TPairDifference::SecondToFirst. Grey and flattened matches are shown in colour, so only
/// the orientation applies.
TBitmap32 AlignedForDisplay(const TBitmap32& picture, TOrientation secondToFirst);

/// Per-pixel difference of two full-size pictures: the larger (by pixel count) is resampled
/// to the smaller's size (Lanczos3, as ResampleBitmap32), then each colour channel is
/// |first - second| x gain, clamped to 255; alpha is 255. gain is taken as 1 to 255.
/// secondAligned is the second picture after AlignedForDisplay. Empty when either picture is
/// empty or stop turned true (checked between bands of rows and around the resampling).
TBitmap32 FullResolutionDifference(const TBitmap32& first, const TBitmap32& secondAligned, int gain,
                                   const std::atomic<bool>* stop = nullptr);

/// The orientation that undoes o.
TOrientation InverseOf(TOrientation o);
/// The orientation that gives the same as `first`, then `second`.
TOrientation Composed(TOrientation first, TOrientation second);

} // namespace qvx
