// Compiled once per instruction set; foreach_target re-includes this file for each of them.
#undef HWY_TARGET_INCLUDE
// Names this very file so that foreach_target.h can re-include it once per instruction set. The
// string must match the path used in the includes.
#define HWY_TARGET_INCLUDE "compare/fastcompare_simd.cpp"
#include <hwy/foreach_target.h> // must come before highway.h

#include <hwy/highway.h>

#include <algorithm>

#include "compare/fastcompare_simd.h"

// Opens the per-target region that HWY_AFTER_NAMESPACE closes further down. Everything in between
// is compiled with the current target's instruction-set attributes.
HWY_BEFORE_NAMESPACE();
namespace qvx {
namespace fastsimd {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// One lane per vector cannot reinterpret pixels as bytes; plain loops instead.

HWY_INLINE uint32_t GridLowerBoundImpl(const uint16_t* first, const uint16_t* second,
                                       const TGridRule& rule) {
    // Summaries are laid out row by row: channel c's block b sits at c * Lanes + b, and the
    // thresholds use the same index.
    const size_t lanes = static_cast<size_t>(rule.Lanes);
    uint32_t total = 0;
    for (size_t b = 0; b < lanes; ++b) {
        uint32_t bound = 0;
        for (int c = 0; c < rule.Channels; ++c) {
            const size_t at = static_cast<size_t>(c) * lanes + b;
            const int difference =
                first[at] > second[at] ? first[at] - second[at] : second[at] - first[at];
            const int excess = difference - rule.Thresholds[at];
            // A block whose difference stays within its threshold needs no differing pixel.
            // Example: difference 300, threshold 40 and divisor 100 give excess 260, and ceil(260
            // / 100) = 3 pixels.
            if (excess > 0) {
                const uint32_t blocks =
                    static_cast<uint32_t>((excess + rule.Divisor[c] - 1) / rule.Divisor[c]);
                // A block needs at least as many differing pixels as its worst row demands, so
                // rows combine by max and blocks by sum.
                bound = std::max(bound, blocks);
            }
        }
        total += bound;
    }
    return total;
}

// Counts each pixel at most once: the first byte beyond its tolerance breaks out of the byte loop.
size_t CountDifferencesImpl(const uint32_t* first, const uint32_t* second, size_t count,
                            uint32_t tolerances, size_t limit, size_t* read) {
    size_t differences = 0;
    for (size_t at = 0; at < count; ++at) {
        for (int shift = 0; shift < 32; shift += 8) {
            const int a = static_cast<int>((first[at] >> shift) & 0xFFu);
            const int b = static_cast<int>((second[at] >> shift) & 0xFFu);
            if ((a > b ? a - b : b - a) > static_cast<int>((tolerances >> shift) & 0xFFu)) {
                // Stops exactly at limit + 1, and *read then includes the pixel just counted.
                if (++differences > limit) {
                    *read = at + 1;
                    return differences;
                }
                break;
            }
        }
    }
    *read = count;
    return differences;
}

#else
using D16 = hn::ScalableTag<uint16_t>;
using V16 = hn::Vec<D16>;

// |a - b| for unsigned lanes.
template <class V> HWY_INLINE V AbsDifference(V a, V b) {
    // For unsigned lanes one of the two saturated differences is always zero, so OR yields the
    // other one.
    return hn::Or(hn::SaturatedSub(a, b), hn::SaturatedSub(b, a));
}

// ceil(x / divisor) for x <= 65280 and divisor 1..255, exactly: the reciprocal
// floor(65536 / divisor) underestimates the quotient by at most one, which the remainder
// test puts right.
HWY_INLINE V16 CeilDivide(D16 d, V16 x, V16 divisor, V16 divisorMinus1, V16 reciprocal) {
    const V16 y = hn::Add(x, divisorMinus1);
    // MulHigh keeps the top 16 bits of the 32-bit product, that is floor(y * reciprocal / 65536).
    const V16 q = hn::MulHigh(y, reciprocal);
    const V16 remainder = hn::Sub(y, hn::Mul(q, divisor));
    // A remainder of divisor or more means q fell one short. Example: x = 201, divisor 100,
    // reciprocal 655 gives y = 300 and q = 196500 >> 16 = 2, remainder 100, so q becomes 3. For x
    // = 0, y = 99 gives q = 0 and remainder 99, which stays 0.
    const auto oneMore = hn::Ne(hn::SaturatedSub(remainder, divisorMinus1), hn::Zero(d));
    return hn::Sub(q, hn::VecFromMask(d, oneMore)); // all ones is -1
}

// Adds the 16-bit lanes of v up in 32 bits.
HWY_INLINE uint32_t WideSum(D16 d, V16 v) {
    const hn::Repartition<uint32_t, D16> d32;
    const auto wide = hn::BitCast(d32, v);
    // Each 32-bit lane holds two 16-bit sums. Masking and shifting add them without overflow
    // before the sum across lanes.
    const auto pairs = hn::Add(hn::And(wide, hn::Set(d32, 0xFFFFu)), hn::ShiftRight<16>(wide));
    (void)d;
    return hn::GetLane(hn::SumOfLanes(d32, pairs));
}

HWY_INLINE uint32_t GridLowerBoundImpl(const uint16_t* first, const uint16_t* second,
                                       const TGridRule& rule) {
    const D16 d;
    const size_t lanes = static_cast<size_t>(rule.Lanes);
    // The loop steps by whole vectors with no tail, so Lanes must be a multiple of step. Padding
    // blocks hold 0 in both summaries, so their excess is 0 whatever their threshold.
    const size_t step = hn::Lanes(d);
    const int channels = rule.Channels;
    // There is room for four rows only, so Channels must not exceed 4.
    V16 divisor[4], divisorMinus1[4], reciprocal[4];
    for (int c = 0; c < channels; ++c) {
        divisor[c] = hn::Set(d, rule.Divisor[c]);
        divisorMinus1[c] = hn::Set(d, static_cast<uint16_t>(rule.Divisor[c] - 1));
        reciprocal[c] = hn::Set(d, rule.Reciprocal[c]);
    }
    uint32_t total = 0;
    V16 sum = hn::Zero(d);
    // A block adds at most 256, so 16-bit lanes take 255 vectors before they must be widened.
    int sinceWidened = 0;
    for (size_t v = 0; v < lanes; v += step) {
        V16 bound = hn::Zero(d);
        // Since ceil(x / d) grows with x, one division of the largest excess equals the largest
        // per-row quotient when every row shares the divisor.
        if (rule.SameDivisor) {
            V16 excess = hn::Zero(d);
            for (int c = 0; c < channels; ++c) {
                const size_t at = static_cast<size_t>(c) * lanes + v;
                const V16 difference =
                    AbsDifference(hn::LoadU(d, first + at), hn::LoadU(d, second + at));
                // SaturatedSub floors the excess at 0, matching the excess > 0 test of the scalar
                // path.
                excess = hn::Max(excess,
                                 hn::SaturatedSub(difference, hn::LoadU(d, rule.Thresholds + at)));
            }
            bound = CeilDivide(d, excess, divisor[0], divisorMinus1[0], reciprocal[0]);
        } else {
            for (int c = 0; c < channels; ++c) {
                const size_t at = static_cast<size_t>(c) * lanes + v;
                const V16 difference =
                    AbsDifference(hn::LoadU(d, first + at), hn::LoadU(d, second + at));
                const V16 excess = hn::SaturatedSub(difference, hn::LoadU(d, rule.Thresholds + at));
                bound = hn::Max(bound,
                                CeilDivide(d, excess, divisor[c], divisorMinus1[c], reciprocal[c]));
            }
        }
        sum = hn::Add(sum, bound);
        if (++sinceWidened == 255) {
            total += WideSum(d, sum);
            sum = hn::Zero(d);
            sinceWidened = 0;
        }
    }
    // Adds in the sums of the vectors read since the last widening.
    return total + WideSum(d, sum);
}

size_t CountDifferencesImpl(const uint32_t* first, const uint32_t* second, size_t count,
                            uint32_t tolerances, size_t limit, size_t* read) {
    const hn::ScalableTag<uint32_t> d32;
    const hn::Repartition<uint8_t, decltype(d32)> d8;
    const size_t step = hn::Lanes(d32);
    // Bitcasting the broadcast word puts each tolerance byte under the same byte of every pixel
    // lane.
    const auto tolerance = hn::BitCast(d8, hn::Set(d32, tolerances));
    const auto zero = hn::Zero(d32);
    const auto* bytes1 = reinterpret_cast<const uint8_t*>(first);
    const auto* bytes2 = reinterpret_cast<const uint8_t*>(second);
    // A byte beyond its tolerance leaves a non-zero byte in its pixel's lane.
    const auto differing = [&](size_t at) {
        const auto a = hn::LoadU(d8, bytes1 + at * 4);
        const auto b = hn::LoadU(d8, bytes2 + at * 4);
        const auto beyond = hn::SaturatedSub(AbsDifference(a, b), tolerance);
        // Counts the pixel lanes whose 32 bits are not all zero, that is the pixels with at least
        // one byte over its tolerance.
        return hn::CountTrue(d32, hn::Ne(hn::BitCast(d32, beyond), zero));
    };
    size_t differences = 0;
    size_t at = 0;
    // The limit is checked once per four vectors. An early return may therefore report well above
    // limit + 1, with *read at the end of that group.
    for (; at + 4 * step <= count; at += 4 * step) {
        differences += differing(at) + differing(at + step) + differing(at + 2 * step) +
                       differing(at + 3 * step);
        if (differences > limit) {
            *read = at + 4 * step;
            return differences;
        }
    }
    // After the unrolled loop there is no early stop; the rest is counted in full.
    for (; at + step <= count; at += step)
        differences += differing(at);
    for (; at < count; ++at) {
        uint32_t beyond = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const int a = static_cast<int>((first[at] >> shift) & 0xFFu);
            const int b = static_cast<int>((second[at] >> shift) & 0xFFu);
            const int t = static_cast<int>((tolerances >> shift) & 0xFFu);
            // OR-ing the per-byte results counts a pixel once, however many of its bytes exceed.
            beyond |= (a > b ? a - b : b - a) > t ? 1u : 0u;
        }
        differences += beyond;
    }
    *read = count;
    return differences;
}

#endif

// Positions are handled one vector at a time. Loads read a full vector even in the last batch, so
// rows need padding past count.
size_t QuarterCandidatesImpl(const int32_t* const rows[16], size_t count, const int32_t own[16],
                             const TQuarterRule& rule, uint32_t* out) {
    const hn::ScalableTag<int32_t> d;
    const hn::RebindToUnsigned<decltype(d)> du;
    const size_t step = hn::Lanes(d);
    const int channels = rule.Channels;
    const auto zero = hn::Zero(d);
    const auto excess = [&](int at, size_t q) {
        const auto difference = hn::Abs(hn::Sub(hn::LoadU(d, rows[at] + q), hn::Set(d, own[at])));
        // A negative excess clamps to 0: a quarter within its threshold accounts for nothing.
        return hn::Max(hn::Sub(difference, hn::Set(d, rule.Thresholds[at])), zero);
    };
    size_t written = 0;
    for (size_t q = 0; q < count; q += step) {
        // Lanes at or past count start out ruled out, so the padded reads never become candidates.
        auto possible = hn::FirstN(d, count - q);
        if (rule.SameDivisor) {
            auto sum = zero;
            for (int b = 0; b < 4; ++b) {
                auto largest = zero;
                for (int r = 0; r < channels; ++r)
                    largest = hn::Max(largest, excess(b * 4 + r, q));
                sum = hn::Add(sum, largest);
            }
            // AndNot clears the lanes whose sum exceeds the limit; a sum equal to the limit stays
            // possible.
            possible = hn::AndNot(hn::Lt(hn::Set(d, rule.Limits[0]), sum), possible);
        } else {
            for (int r = 0; r < channels; ++r) {
                auto sum = zero;
                for (int b = 0; b < 4; ++b)
                    sum = hn::Add(sum, excess(b * 4 + r, q));
                // A pair is dropped as soon as the sum of any row breaks that row's own limit.
                possible = hn::AndNot(hn::Lt(hn::Set(d, rule.Limits[r]), sum), possible);
            }
        }
        // Iota numbers the lanes q, q+1 and so on. CompressStore packs the surviving positions in
        // increasing order at out + written and returns how many it kept.
        written += hn::CompressStore(hn::Iota(du, static_cast<uint32_t>(q)),
                                     hn::RebindMask(du, possible), du, out + written);
    }
    return written;
}

void GridLowerBoundsImpl(const uint16_t* first, const uint16_t* const* seconds, size_t offset,
                         size_t count, const TGridRule& rule, uint32_t* bounds) {
    // Every candidate's summary is read at the same offset, so one call compares first against the
    // same slice of many summaries.
    for (size_t k = 0; k < count; ++k)
        bounds[k] = GridLowerBoundImpl(first, seconds[k] + offset, rule);
}

} // namespace HWY_NAMESPACE
} // namespace fastsimd
} // namespace qvx
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace qvx::fastsimd {

// Compiled only once (HWY_ONCE); builds the per-target tables of the implementations above.
HWY_EXPORT(QuarterCandidatesImpl);
HWY_EXPORT(GridLowerBoundsImpl);
HWY_EXPORT(CountDifferencesImpl);

size_t QuarterCandidates(const int32_t* const rows[16], size_t count, const int32_t own[16],
                         const TQuarterRule& rule, uint32_t* out) {
    // Picks at run time the best implementation the CPU supports.
    return HWY_DYNAMIC_DISPATCH(QuarterCandidatesImpl)(rows, count, own, rule, out);
}

void GridLowerBounds(const uint16_t* first, const uint16_t* const* seconds, size_t offset,
                     size_t count, const TGridRule& rule, uint32_t* bounds) {
    HWY_DYNAMIC_DISPATCH(GridLowerBoundsImpl)(first, seconds, offset, count, rule, bounds);
}

size_t CountDifferences(const uint32_t* first, const uint32_t* second, size_t count,
                        uint32_t tolerances, size_t limit, size_t* read) {
    return HWY_DYNAMIC_DISPATCH(CountDifferencesImpl)(first, second, count, tolerances, limit,
                                                      read);
}

bool PixelsWithinAllowance(const uint32_t* first, const uint32_t* second, std::size_t count,
                           uint32_t tolerances, int64_t allowed) {
    size_t read = 0;
    // Requires allowed >= 0, since only then does the cast keep its value.
    const size_t limit = static_cast<size_t>(allowed);
    // An early stop always returns a count above limit, so the test still gives false in that
    // case.
    return CountDifferences(first, second, count, tolerances, limit, &read) <= limit;
}

} // namespace qvx::fastsimd
#endif
