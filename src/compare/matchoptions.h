#pragma once
/// The match options as pixel operations: the orientations of a compare bitmap, its grey and
/// flattened forms, and the plain definition of how a pair matches with the options on, which
/// the fast engine must reproduce.
///
/// A pair is tried form by form, in the order plain, grey, flattened over white, flattened over
/// black, and in each form orientation by orientation; the first that matches names the way
/// (TMatchVia bits).
///  - Transparent pictures on: every form starts from the bitmap with the colour under fully
///    transparent pixels set to black, so two such positions never differ in colour. The
///    flattened forms only join a picture with transparency (some alpha below 255) and an opaque
///    one: the first flattened, the second as it is.
///  - Grey: Y = (299 R + 587 G + 114 B + 500) / 1000 in every colour channel, alpha kept;
///    compared with the alpha and red tolerances only.
///  - Rotations and mirrors on: one picture against each of the eight orientations of the other.
///    The 90 degree family of a square bitmap is a permutation of its pixels; for other sizes it
///    is the bitmap turned by 90 degrees and resampled back to its own size (Lanczos3), then
///    mirrored or turned by 180 degrees, tried in both directions of the pair.

#include <array>
#include <cstdint>
#include <vector>

#include "compare/cvcompare.h"
#include "picture/cvtypes.h"
#include "picture/orientation.h"

namespace qvx {

/// TMatchVia bits of an orientation.
uint8_t ViaOf(TOrientation orientation);

/// source turned 90 degrees clockwise and resampled back to its own width and height.
TBitmap32 TurnedOf(const TBitmap32& source);

enum class TMatchForm : uint8_t { Plain, Grey, FlattenedOverWhite, FlattenedOverBlack };

/// The TMatchVia bit of a form (0 for the plain one).
uint8_t ViaOf(TMatchForm form);

/// The forms the options ask for, in the order they are tried.
std::vector<TMatchForm> FormsOf(const TMatchOptions& options);

/// The rule a form is compared with: grey compares alpha and red only.
TPixelRule RuleOf(TMatchForm form, const TPixelRule& rule);

bool HasTransparency(const TBitmap32& bitmap);

/// Colour under fully transparent pixels set to black; false when there was none (unchanged).
bool HideTransparentColour(TBitmap32& bitmap);

/// The bitmap of one picture in a form (a picture without transparency stays as it is in the
/// flattened forms). hideColour applies the transparent-pictures rule first.
void FormOf(const TBitmap32& source, TMatchForm form, bool hideColour, TBitmap32& destination);

/// Whether a pair of pictures can meet in a form: the flattened forms need exactly one of the
/// two with transparency.
bool FormJoins(TMatchForm form, bool firstTransparent, bool secondTransparent);

/// The definition, by brute force: the TMatchVia bits of the first way the pair matches, or -1.
/// Pictures of different sizes or empty ones never match.
int MatchVia(const TBitmap32& first, const TBitmap32& second, const TPixelRule& rule,
             const TMatchOptions& options);

} // namespace qvx
