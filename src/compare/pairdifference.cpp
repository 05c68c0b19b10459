// Compiled once per instruction set for the full-resolution difference; foreach_target
// re-includes this file for each of them, the rest is compiled once (HWY_ONCE).
#undef HWY_TARGET_INCLUDE
// foreach_target re-includes the file named here once for each enabled instruction set, so it must
// name this file itself; the part below HWY_ONCE is compiled only once.
#define HWY_TARGET_INCLUDE "compare/pairdifference.cpp"
#include <hwy/foreach_target.h> // must come before highway.h

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace qvx {
namespace pairsimd {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// |a - b| x gain, clamped to 255, byte by byte; every fourth byte (alpha) 255. bytes is a
// whole number of pixels and a starts on a pixel.
void ScaledDifference(const uint8_t* HWY_RESTRICT a, const uint8_t* HWY_RESTRICT b,
                      uint8_t* HWY_RESTRICT out, size_t bytes, int gain) {
    // i is shared by both loops: the vector loop leaves it at the last whole vector, and the byte
    // loop finishes the rest (all of it when only the scalar target is built).
    size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
    // 16-bit lanes hold the product; a difference is first capped where the product reaches
    // 255, so it never overflows. Lane counts are multiples of four: the alpha lanes stay put.
    const hn::ScalableTag<int16_t> d16;
    // d8 has as many byte lanes as d16 has 16-bit lanes, so one LoadU of lanes bytes promotes into
    // exactly one int16 vector.
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const size_t lanes = hn::Lanes(d16);
    // cap is 255 / gain rounded up, so cap x gain is at most 255 + gain - 1 (509 at gain 255),
    // well inside int16; for gain 4, cap is 64, 64 x 4 = 256, and Min brings it to 255.
    const auto cap = hn::Set(d16, static_cast<int16_t>((255 + gain - 1) / gain));
    const auto factor = hn::Set(d16, static_cast<int16_t>(gain));
    const auto full = hn::Set(d16, static_cast<int16_t>(255));
    const auto three = hn::Set(d16, static_cast<int16_t>(3));
    // The lane index AND 3 equals 3 on lanes 3, 7, 11, …; since i steps by whole vectors, these
    // are the alpha bytes of each pixel.
    const auto alpha = hn::Eq(hn::And(hn::Iota(d16, 0), three), three);
    for (; i + lanes <= bytes; i += lanes) {
        const auto va = hn::PromoteTo(d16, hn::LoadU(d8, a + i));
        const auto vb = hn::PromoteTo(d16, hn::LoadU(d8, b + i));
        auto v = hn::Abs(hn::Sub(va, vb));
        v = hn::Min(hn::Mul(hn::Min(v, cap), factor), full);
        v = hn::IfThenElse(alpha, full, v);
        // Values are already 0 to 255 here, so DemoteTo's saturation never changes one.
        hn::StoreU(hn::DemoteTo(d8, v), d8, out + i);
    }
#endif
    for (; i < bytes; ++i) {
        // a starts on a pixel, so the byte offset mod 4 tells the channel, the same rule as the
        // vector mask.
        if (i % 4 == 3) {
            out[i] = 255;
            continue;
        }
        const int d = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
        const int scaled = d * gain;
        out[i] = static_cast<uint8_t>(scaled > 255 ? 255 : scaled);
    }
}

} // namespace HWY_NAMESPACE
} // namespace pairsimd
} // namespace qvx
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include "compare/pairdifference.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "picture/resample.h"

namespace qvx {

namespace pairsimd {
// Builds the table of per-target versions that HWY_DYNAMIC_DISPATCH in FullResolutionDifference
// picks from at run time.
HWY_EXPORT(ScaledDifference);
} // namespace pairsimd

namespace {

// One way of trying the pair, and what it counted.
struct TWay {
    TMatchForm Form = TMatchForm::Plain;
    bool Turned = false;
    TOrientation Orientation = TOrientation::Identity;
    TPairSide OrientationAppliedTo = TPairSide::None;
    uint8_t Via = mvRule;
    int64_t Differing = 0;
    std::array<int64_t, 4> ChannelDiffering{};
    std::vector<uint8_t> Mask;
};

// Whole count of a against b at the same positions: every position, every channel.
void CountWay(const TBitmap32& a, const TBitmap32& b, const TPixelRule& rule, TWay& way) {
    const size_t n = static_cast<size_t>(a.Width()) * a.Height();
    const uint32_t* p1 = a.Bits();
    const uint32_t* p2 = b.Bits();
    // Ordered to match the shifts below: channel 0 is the top byte (alpha), then red, green and
    // blue.
    const int tolerances[4] = {rule.AlphaTolerance, rule.RedTolerance, rule.GreenTolerance,
                               rule.BlueTolerance};
    way.Mask.assign(n, 0);
    way.Differing = 0;
    way.ChannelDiffering = {};
    for (size_t k = 0; k < n; ++k) {
        bool differs = false;
        for (int c = 0; c < 4; ++c) {
            const int shift = 24 - 8 * c;
            const int d = static_cast<int>((p1[k] >> shift) & 0xFFu) -
                          static_cast<int>((p2[k] >> shift) & 0xFFu);
            // A position with, say, red off by 10 and green by 7 at tolerances 5 adds one to each
            // of those two channel counts but only one to Differing.
            if ((d < 0 ? -d : d) > tolerances[c]) {
                ++way.ChannelDiffering[static_cast<size_t>(c)];
                differs = true;
            }
        }
        if (differs) {
            way.Mask[k] = 1;
            ++way.Differing;
        }
    }
}

// For each position of the first picture turned (clockwise, resampled back to its size) and
// then oriented by o, the position of the first picture it came from, to the nearest one.
std::vector<uint32_t> TurnedPositions(int width, int height, TOrientation o) {
    // Each pixel holds its own index, so after turning and stretching every pixel names the source
    // position it came from.
    TBitmap32 index(width, height);
    for (uint32_t k = 0; k < static_cast<uint32_t>(width) * static_cast<uint32_t>(height); ++k)
        index.Bits()[k] = k;
    TBitmap32 turned;
    Orient(index, TOrientation::Rotate90, turned);
    TBitmap32 stretched(width, height);
    const int64_t tw = turned.Width(), th = turned.Height();
    for (int y = 0; y < height; ++y) {
        // Nearest source row by pixel centres: width 4, height 2 turns into 2 x 4, so rows 0 and 1
        // read turned rows 1 and 3, and columns 0 to 3 read turned columns 0, 0, 1, 1.
        const int sy = static_cast<int>((2 * int64_t{y} + 1) * th / (2 * int64_t{height}));
        for (int x = 0; x < width; ++x) {
            const int sx = static_cast<int>((2 * int64_t{x} + 1) * tw / (2 * int64_t{width}));
            stretched.ScanLine(y)[x] = turned.Pixel(sx, sy);
        }
    }
    TBitmap32 oriented;
    // o must keep the size, or the vector below would be read past the oriented bitmap.
    Orient(stretched, o, oriented);
    return std::vector<uint32_t>(oriented.Bits(),
                                 oriented.Bits() + static_cast<size_t>(width) * height);
}

QString SizeText(const TBitmap32& bitmap) {
    return QStringLiteral("%1 x %2").arg(bitmap.Width()).arg(bitmap.Height());
}

} // namespace

// Returns the single orientation equal to applying first and then second.
TOrientation Composed(TOrientation first, TOrientation second) {
    // Told apart on a small picture with no symmetry.
    TBitmap32 probe(3, 2);
    for (uint32_t k = 0; k < 6; ++k)
        probe.Bits()[k] = k + 1;
    TBitmap32 once, twice, direct;
    Orient(probe, first, once);
    Orient(once, second, twice);
    for (const TOrientation o : AllOrientations) {
        Orient(probe, o, direct);
        if (direct.Width() == twice.Width() &&
            std::equal(direct.Bits(), direct.Bits() + 6, twice.Bits()))
            return o;
    }
    return TOrientation::Identity;
}

TOrientation InverseOf(TOrientation o) {
    switch (o) {
    case TOrientation::Rotate90:
        return TOrientation::Rotate270;
    case TOrientation::Rotate270:
        return TOrientation::Rotate90;
    default:
        return o; // every other one undoes itself
    }
}

TPairDifference ComparePair(const TBitmap32& first, const TBitmap32& second,
                            const TCompareParameters& parameters) {
    TPairDifference out;
    // Comparable stays false on both early returns, and Reason says why.
    if (first.Empty() || second.Empty()) {
        out.Reason = first.Empty() ? QStringLiteral("The first picture has no compare bitmap.")
                                   : QStringLiteral("The second picture has no compare bitmap.");
        return out;
    }
    if (first.Width() != second.Width() || first.Height() != second.Height()) {
        out.Reason = QStringLiteral("The compare bitmaps differ in size (%1 and %2).")
                         .arg(SizeText(first), SizeText(second));
        return out;
    }
    out.Comparable = true;
    out.Allowed = parameters.AllowedDifferentPixels;
    out.Positions = static_cast<int64_t>(first.Width()) * first.Height();
    out.MaskWidth = first.Width();
    out.MaskHeight = first.Height();

    // The order of MatchVia(), step for step.
    const TPixelRule rule = TPixelRule::FromParameters(parameters);
    const TMatchOptions& options = parameters.Match;
    const bool square = first.Width() == first.Height();
    const bool hide = options.TransparentPictures;
    const bool firstTransparent = hide && HasTransparency(first);
    const bool secondTransparent = hide && HasTransparency(second);
    bool found = false;
    TWay best;
    bool haveBest = false;
    TWay way;
    // Counts one way; true once it matches (the search ends there).
    const auto tryWay = [&](const TBitmap32& a, const TBitmap32& b, const TPixelRule& formRule,
                            TWay candidate) {
        CountWay(a, b, formRule, candidate);
        const bool matches = candidate.Differing <= rule.AllowedDifferentPixels;
        // best keeps the first match, or else the way with the fewest differing positions; on a
        // tie the earlier way stays.
        if (matches || !haveBest || candidate.Differing < best.Differing) {
            best = std::move(candidate);
            haveBest = true;
        }
        return matches;
    };
    for (const TMatchForm form : FormsOf(options)) {
        if (found)
            break;
        if (!FormJoins(form, firstTransparent, secondTransparent))
            continue;
        const TPixelRule formRule = RuleOf(form, rule);
        TBitmap32 a, b, oriented;
        FormOf(first, form, hide, a);
        FormOf(second, form, hide, b);
        way.Form = form;
        if (!options.RotationsAndMirrors) {
            way.Via = ViaOf(form);
            found = tryWay(a, b, formRule, way);
            continue;
        }
        for (const TOrientation o : AllOrientations) {
            // A side-swapping orientation of a non-square picture changes its size, so it could
            // not be laid over the other.
            if (!square && SwapsSides(o))
                continue;
            Orient(b, o, oriented);
            way.Orientation = o;
            way.OrientationAppliedTo =
                o == TOrientation::Identity ? TPairSide::None : TPairSide::Second;
            way.Via = ViaOf(form) | ViaOf(o);
            if ((found = tryWay(a, oriented, formRule, way)))
                break;
        }
        // Square pictures already met every rotation above; only non-square ones need the
        // turned-and-resampled tries.
        if (found || square)
            continue;
        const TBitmap32 turnedA = TurnedOf(a), turnedB = TurnedOf(b);
        way.Turned = true;
        for (const TOrientation o : SizeKeepingOrientations) {
            way.Orientation = o;
            // Only the mirror part of o is recorded, since the turn itself is carried by
            // mvRotated.
            way.Via = ViaOf(form) | mvRotated | (ViaOf(o) & mvMirrored);
            Orient(turnedB, o, oriented);
            way.OrientationAppliedTo = TPairSide::Second;
            if ((found = tryWay(a, oriented, formRule, way)))
                break;
            TBitmap32 orientedA;
            // Turning the first picture instead of the second is also tried, because resampling a
            // turned picture is not symmetric between the two sides.
            Orient(turnedA, o, orientedA);
            way.OrientationAppliedTo = TPairSide::First;
            if ((found = tryWay(orientedA, b, formRule, way)))
                break;
        }
        // The orientation loop of the next form sets Orientation and OrientationAppliedTo but not
        // Turned, so without this reset a later way would be recorded as turned.
        way.Turned = false;
        way.Orientation = TOrientation::Identity;
        way.OrientationAppliedTo = TPairSide::None;
    }

    out.Match = found;
    out.Form = best.Form;
    out.Via = best.Via;
    out.Turned = best.Turned;
    out.Orientation = best.Orientation;
    out.OrientationAppliedTo = best.OrientationAppliedTo;
    switch (best.Form) {
    case TMatchForm::Plain:
        out.FormAppliedTo = TPairSide::None;
        break;
    case TMatchForm::Grey:
        out.FormAppliedTo = TPairSide::Both;
        break;
    case TMatchForm::FlattenedOverWhite:
    case TMatchForm::FlattenedOverBlack:
        // A flattened form is made from the transparent picture, the first when it has
        // transparency, else the second.
        out.FormAppliedTo = firstTransparent ? TPairSide::First : TPairSide::Second;
        break;
    }
    const TOrientation applied =
        best.Turned ? Composed(TOrientation::Rotate90, best.Orientation) : best.Orientation;
    out.SecondToFirst =
        best.OrientationAppliedTo == TPairSide::First ? InverseOf(applied) : applied;
    out.Differing = best.Differing;
    out.ChannelDiffering = best.ChannelDiffering;
    if (best.OrientationAppliedTo == TPairSide::First) {
        // The positions compared were those of the turned first picture.
        const std::vector<uint32_t> from =
            TurnedPositions(first.Width(), first.Height(), best.Orientation);
        out.Mask.assign(best.Mask.size(), 0);
        for (size_t k = 0; k < best.Mask.size(); ++k) {
            if (best.Mask[k])
                out.Mask[from[k]] = 1;
        }
    } else {
        out.Mask = std::move(best.Mask);
    }
    return out;
}

TBitmap32 AlignedForDisplay(const TBitmap32& picture, TOrientation secondToFirst) {
    if (picture.Empty() || secondToFirst == TOrientation::Identity)
        return picture;
    // The source position of destination (x, y) is linear in x and y; read in tiles so that a
    // turn does not walk a 24-megapixel picture column by column.
    const int64_t w = picture.Width(), h = picture.Height();
    int64_t ax = 0, bx = 0, cx = 0, ay = 0, by = 0, cy = 0; // sx = ax x + bx y + cx, sy likewise
    switch (secondToFirst) {
    case TOrientation::Identity:
        break;
    case TOrientation::Rotate90:
        // Rotate90: destination (x, y) reads source (y, h - 1 - x), so on a 3 x 2 source the 2 x 3
        // result starts with the source's bottom-left pixel.
        bx = 1, ay = -1, cy = h - 1;
        break;
    case TOrientation::Rotate180:
        ax = -1, cx = w - 1, by = -1, cy = h - 1;
        break;
    case TOrientation::Rotate270:
        bx = -1, cx = w - 1, ay = 1;
        break;
    case TOrientation::MirrorLeftRight:
        ax = -1, cx = w - 1, by = 1;
        break;
    case TOrientation::MirrorTopBottom:
        ax = 1, by = -1, cy = h - 1;
        break;
    case TOrientation::Transpose:
        bx = 1, ay = 1;
        break;
    case TOrientation::AntiTranspose:
        bx = -1, cx = w - 1, ay = -1, cy = h - 1;
        break;
    }
    const bool swap = SwapsSides(secondToFirst);
    const int width = static_cast<int>(swap ? h : w), height = static_cast<int>(swap ? w : h);
    // The source index sy x w + sx, expanded: for Rotate180 at w 4, h 3, stepX is -1, stepY is -4
    // and base is 11, so destination (0, 0) reads the last pixel.
    const int64_t stepX = ay * w + ax, stepY = by * w + bx, base = cy * w + cx;
    const uint32_t* source = picture.Bits();
    TBitmap32 out(width, height);
    constexpr int Tile = 64;
    for (int ty = 0; ty < height; ty += Tile) {
        const int yEnd = std::min(height, ty + Tile);
        for (int tx = 0; tx < width; tx += Tile) {
            const int xEnd = std::min(width, tx + Tile);
            for (int y = ty; y < yEnd; ++y) {
                uint32_t* row = out.ScanLine(y);
                // at starts at the tile's first column in this row and moves by stepX per pixel,
                // so no multiplication happens inside the loop.
                int64_t at = base + y * stepY + tx * stepX;
                for (int x = tx; x < xEnd; ++x, at += stepX)
                    row[x] = source[at];
            }
        }
    }
    return out;
}

TBitmap32 FullResolutionDifference(const TBitmap32& first, const TBitmap32& secondAligned, int gain,
                                   const std::atomic<bool>* stop) {
    const auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
    if (first.Empty() || secondAligned.Empty() || stopped())
        return {};
    // Clamping keeps cap and the products of ScaledDifference in range (cap at least 1, products
    // at most 509).
    gain = std::clamp(gain, 1, 255);
    const TBitmap32* a = &first;
    const TBitmap32* b = &secondAligned;
    TBitmap32 resampled;
    if (first.Width() != secondAligned.Width() || first.Height() != secondAligned.Height()) {
        const int64_t firstPixels = int64_t{first.Width()} * first.Height();
        const int64_t secondPixels = int64_t{secondAligned.Width()} * secondAligned.Height();
        // With equal pixel counts (4 x 2 against 2 x 4) the second picture is the one resampled,
        // to the first's size.
        const bool firstLarger = firstPixels > secondPixels;
        const TBitmap32& larger = firstLarger ? first : secondAligned;
        const TBitmap32& smaller = firstLarger ? secondAligned : first;
        if (!ResampleBitmap32(larger, smaller.Width(), smaller.Height(), resampled))
            return {};
        (firstLarger ? a : b) = &resampled;
        if (stopped())
            return {};
    }
    TBitmap32 out(a->Width(), a->Height());
    // Bands of about a quarter of a megapixel between two looks at the stop flag.
    const int width = a->Width();
    // For width 4000 a band is 65 rows, about 260,000 pixels; a width above 262,144 gives bands of
    // one row.
    const int band = std::max(1, (1 << 18) / width);
    for (int y = 0; y < a->Height(); y += band) {
        // A stop returns an empty bitmap rather than a partly filled one.
        if (stopped())
            return {};
        const int rows = std::min(band, a->Height() - y);
        const size_t bytes = static_cast<size_t>(rows) * width * 4;
        HWY_DYNAMIC_DISPATCH(pairsimd::ScaledDifference)
        (reinterpret_cast<const uint8_t*>(a->ScanLine(y)),
         reinterpret_cast<const uint8_t*>(b->ScanLine(y)),
         reinterpret_cast<uint8_t*>(out.ScanLine(y)), bytes, gain);
    }
    return out;
}

} // namespace qvx

#endif // HWY_ONCE
