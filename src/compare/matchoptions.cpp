/*
 * Carries out the match options as pixel operations on 32-bit ARGB bitmaps and defines, by brute
 * force, how a pair of equal-sized pictures matches. MatchVia takes the forms from FormsOf in
 * their trial order and skips any form that FormJoins rejects. It builds each side with FormOf,
 * which first blanks the colour under fully transparent pixels when transparent pictures are on,
 * and compares the two under RuleOf's rule, either straight or, with rotations and mirrors on,
 * against each orientation of the second. The first success returns its bits, put together from
 * the two ViaOf overloads, and no state is kept between calls.
 */
#include "compare/matchoptions.h"

#include "compare/fastcompare.h"
#include "picture/resample.h"

namespace qvx {

namespace {

// Rounded luma whose weights sum to 1000: pure red (255,0,0) gives (299*255+500)/1000 = 76 in each
// of the three colour channels, and the alpha byte passes through unchanged.
uint32_t GreyPixel(uint32_t p) {
    const uint32_t r = (p >> 16) & 0xFFu, g = (p >> 8) & 0xFFu, b = p & 0xFFu;
    const uint32_t y = (299 * r + 587 * g + 114 * b + 500) / 1000;
    return (p & 0xFF000000u) | y << 16 | y << 8 | y;
}

// Composites each colour channel over a background level (255 for white, 0 for black) by alpha,
// rounding to nearest, and always returns an opaque pixel; c=200, a=128 over white gives
// (25600+32385+127)/255 = 227, while an opaque pixel gives back c exactly.
uint32_t FlattenedPixel(uint32_t p, uint32_t background) {
    const uint32_t a = p >> 24;
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t c = (p >> shift) & 0xFFu;
        out |= ((c * a + background * (255 - a) + 127) / 255) << shift;
    }
    return out;
}

// The size check comes first, so BitmapsMatch only ever sees bitmaps of equal dimensions.
bool RuleHolds(const TBitmap32& a, const TBitmap32& b, const TPixelRule& rule) {
    return a.Width() == b.Width() && a.Height() == b.Height() && BitmapsMatch(a, b, rule);
}

} // namespace

// Quarter and three-quarter turns and the half turn count as rotated, and flips across an axis
// count as mirrored; the two diagonal flips are a turn plus a mirror, so they carry both bits.
uint8_t ViaOf(TOrientation orientation) {
    switch (orientation) {
    case TOrientation::Identity:
        return mvRule;
    case TOrientation::Rotate90:
    case TOrientation::Rotate180:
    case TOrientation::Rotate270:
        return mvRotated;
    case TOrientation::MirrorLeftRight:
    case TOrientation::MirrorTopBottom:
        return mvMirrored;
    case TOrientation::Transpose:
    case TOrientation::AntiTranspose:
        return mvRotated | mvMirrored;
    }
    return mvRule;
}

// For a non-square bitmap Rotate90 swaps width and height, so the turned copy is resampled back to
// the source size; if resampling fails, the result is cleared rather than left partly written.
TBitmap32 TurnedOf(const TBitmap32& source) {
    TBitmap32 turned, out;
    Orient(source, TOrientation::Rotate90, turned);
    if (!ResampleBitmap32(turned, source.Width(), source.Height(), out))
        out.Clear();
    return out;
}

// Both flattened backgrounds share the single mvFlattened bit.
uint8_t ViaOf(TMatchForm form) {
    switch (form) {
    case TMatchForm::Plain:
        return mvRule;
    case TMatchForm::Grey:
        return mvGrey;
    case TMatchForm::FlattenedOverWhite:
    case TMatchForm::FlattenedOverBlack:
        return mvFlattened;
    }
    return mvRule;
}

// Plain always comes first, and grey and then the two flattened forms follow only when their
// options are on; this order decides which Via is reported when more than one form would match.
std::vector<TMatchForm> FormsOf(const TMatchOptions& options) {
    std::vector<TMatchForm> forms{TMatchForm::Plain};
    if (options.GreyCopies)
        forms.push_back(TMatchForm::Grey);
    if (options.TransparentPictures) {
        forms.push_back(TMatchForm::FlattenedOverWhite);
        forms.push_back(TMatchForm::FlattenedOverBlack);
    }
    return forms;
}

// After GreyPixel all three colour channels hold the same Y, so a tolerance of 255 on green and
// blue leaves only alpha and red able to fail.
TPixelRule RuleOf(TMatchForm form, const TPixelRule& rule) {
    TPixelRule out = rule;
    if (form == TMatchForm::Grey)
        out.GreenTolerance = out.BlueTolerance = 255;
    return out;
}

// Any pixel whose alpha byte is below 255 has a value below 0xFF000000.
bool HasTransparency(const TBitmap32& bitmap) {
    const size_t n = static_cast<size_t>(bitmap.Width()) * bitmap.Height();
    const uint32_t* p = bitmap.Bits();
    for (size_t k = 0; k < n; ++k) {
        if (p[k] < 0xFF000000u)
            return true;
    }
    return false;
}

// Values up to 0x00FFFFFF are exactly the pixels with alpha 0; the nonzero ones have their colour
// cleared, so all fully transparent pixels become equal.
bool HideTransparentColour(TBitmap32& bitmap) {
    const size_t n = static_cast<size_t>(bitmap.Width()) * bitmap.Height();
    uint32_t* p = bitmap.Bits();
    bool changed = false;
    for (size_t k = 0; k < n; ++k) {
        if (p[k] <= 0x00FFFFFFu && p[k] != 0) {
            p[k] = 0;
            changed = true;
        }
    }
    return changed;
}

// Works on a copy and moves it into destination at the end, so source and destination may be the
// same bitmap.
void FormOf(const TBitmap32& source, TMatchForm form, bool hideColour, TBitmap32& destination) {
    TBitmap32 out = source;
    if (hideColour)
        HideTransparentColour(out);
    const size_t n = static_cast<size_t>(out.Width()) * out.Height();
    uint32_t* p = out.Bits();
    switch (form) {
    case TMatchForm::Plain:
        break;
    case TMatchForm::Grey:
        for (size_t k = 0; k < n; ++k)
            p[k] = GreyPixel(p[k]);
        break;
    case TMatchForm::FlattenedOverWhite:
    case TMatchForm::FlattenedOverBlack: {
        const uint32_t background = form == TMatchForm::FlattenedOverWhite ? 255 : 0;
        for (size_t k = 0; k < n; ++k)
            p[k] = FlattenedPixel(p[k], background);
        break;
    }
    }
    destination = std::move(out);
}

// Two opaque pictures would only repeat the plain test, and two transparent ones are not flattened
// against each other.
bool FormJoins(TMatchForm form, bool firstTransparent, bool secondTransparent) {
    if (form == TMatchForm::FlattenedOverWhite || form == TMatchForm::FlattenedOverBlack)
        return firstTransparent != secondTransparent;
    return true;
}

int MatchVia(const TBitmap32& first, const TBitmap32& second, const TPixelRule& rule,
             const TMatchOptions& options) {
    if (first.Empty() || second.Empty() || first.Width() != second.Width() ||
        first.Height() != second.Height())
        return -1;
    // Only a square bitmap keeps its size under all eight orientations.
    const bool square = first.Width() == first.Height();
    const bool hide = options.TransparentPictures;
    const bool firstTransparent = hide && HasTransparency(first);
    const bool secondTransparent = hide && HasTransparency(second);
    for (const TMatchForm form : FormsOf(options)) {
        if (!FormJoins(form, firstTransparent, secondTransparent))
            continue;
        const TPixelRule formRule = RuleOf(form, rule);
        TBitmap32 a, b, oriented;
        FormOf(first, form, hide, a);
        FormOf(second, form, hide, b);
        if (!options.RotationsAndMirrors) {
            if (RuleHolds(a, b, formRule))
                return ViaOf(form);
            continue;
        }
        for (const TOrientation o : AllOrientations) {
            // For a non-square bitmap, orientations that swap sides would change its size; the
            // turned-and-resampled pass below covers them instead.
            if (!square && SwapsSides(o))
                continue;
            Orient(b, o, oriented);
            if (RuleHolds(a, oriented, formRule))
                return ViaOf(form) | ViaOf(o);
        }
        // A square bitmap has already been tried against all eight orientations as pixel
        // permutations, so it needs no resampled pass.
        if (square)
            continue;
        // Both sides are turned and both directions are tried under each size-keeping orientation,
        // b turned against a and a turned against b; rotated is always set, and only the mirror
        // bit of o is kept.
        const TBitmap32 turnedA = TurnedOf(a), turnedB = TurnedOf(b);
        for (const TOrientation o : SizeKeepingOrientations) {
            TBitmap32 orientedA;
            Orient(turnedB, o, oriented);
            Orient(turnedA, o, orientedA);
            if (RuleHolds(a, oriented, formRule) || RuleHolds(orientedA, b, formRule))
                return ViaOf(form) | mvRotated | (ViaOf(o) & mvMirrored);
        }
    }
    // No form and orientation matched.
    return -1;
}

} // namespace qvx
