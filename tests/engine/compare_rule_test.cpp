/*
 * Checks CVCompare, the pixel rule, through fixed edge cases, the status codes for absent or
 * unequal bitmaps, the early stop of ScanRow, and random pairs held against reference::Compare.
 * TPicture builds table entries that own their image. Each CVCompare test runs both argument
 * orders and expects the same status and Match. The random test shapes the second picture by a
 * drawn kind so that errors, matches and non-matches all occur, and it keeps a sentinel in Match
 * to see that error statuses leave it untouched.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compare/cvcompare.h"
#include "compare_reference.h"

namespace qvx {
namespace {

// Packs the channels as alpha, red, green, blue from the top byte down, the order
// reference::Channel reads with shifts 24, 16, 8 and 0.
uint32_t Argb(int a, int r, int g, int b) {
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 |
           static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

// A picture table entry that owns its image object; hasImage = false leaves it null.
struct TPicture {
    // Image lives on the heap, so Object.ImageObject stays valid when a TPicture is moved, as the
    // reassignment in the random test does.
    std::unique_ptr<TCVImageObject> Image;
    TCVObject Object;

    // Without an image the object keeps its default, which the status test expects CVCompare to
    // treat as having no image object.
    TPicture(int width, int height, uint32_t fill, bool hasImage = true) {
        if (!hasImage)
            return;
        Image = std::make_unique<TCVImageObject>();
        Image->Bitmap.SetSize(width, height);
        for (int y = 0; y < Image->Bitmap.Height(); ++y) {
            for (int x = 0; x < Image->Bitmap.Width(); ++x)
                Image->Bitmap.ScanLine(y)[x] = fill;
        }
        Object.ImageObject = Image.get();
    }
    uint32_t* Pixels() { return Image->Bitmap.Bits(); }
};

struct TRuleCase {
    const char* Name;
    uint32_t Base;
    uint32_t Changed; // value written into the first ChangedCount pixels of the second picture
    int ChangedCount;
    int32_t Allowed;
    uint8_t Tolerance; // the same for all four channels
    bool ExpectedMatch;
};

TEST(CVCompareRule, EdgeCasesOfThePixelRule) {
    const uint32_t grey = Argb(255, 100, 100, 100);
    // The pictures are 75 by 75, so 5625 positions. Red 125 against 100 differs by 25, which is
    // not above tolerance 25, so it matches with nothing allowed; 126 or 74 differs by 26 and
    // fails. Alpha 0 against 255 differs by 255, past tolerance 254 in all 5625 positions, which
    // is beyond the 5624 allowed.
    const TRuleCase cases[] = {
        {"identical, nothing allowed", grey, grey, 0, 0, 0, true},
        {"red off by the tolerance", grey, Argb(255, 125, 100, 100), 1, 0, 25, true},
        {"red off by one more", grey, Argb(255, 126, 100, 100), 1, 0, 25, false},
        {"red below by one more", grey, Argb(255, 74, 100, 100), 1, 0, 25, false},
        {"alpha off by one more", grey, Argb(229, 100, 100, 100), 1, 0, 25, false},
        {"green off by one more", grey, Argb(255, 100, 126, 100), 1, 0, 25, false},
        {"blue off by one more", grey, Argb(255, 100, 100, 74), 1, 0, 25, false},
        {"zero tolerance sees one step", grey, Argb(255, 100, 100, 101), 1, 0, 0, false},
        {"full tolerance sees nothing", Argb(0, 0, 0, 0), Argb(255, 255, 255, 255), 5625, 0, 255,
         true},
        {"562 differing of 562 allowed", grey, Argb(255, 0, 100, 100), 562, 562, 25, true},
        {"563 differing of 562 allowed", grey, Argb(255, 0, 100, 100), 563, 562, 25, false},
        {"transparent against opaque", Argb(255, 10, 20, 30), Argb(0, 10, 20, 30), 5625, 5624, 254,
         false},
        {"transparent against opaque, alpha ignored", Argb(255, 10, 20, 30), Argb(0, 10, 20, 30),
         5625, 0, 255, true},
    };
    for (const TRuleCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TPicture first(75, 75, c.Base);
        TPicture second(75, 75, c.Base);
        for (int k = 0; k < c.ChangedCount; ++k)
            second.Pixels()[k] = c.Changed;
        // The rule has no direction: swapping the arguments must give the same status and Match.
        for (const bool swapped : {false, true}) {
            TCVCompareResult result{};
            const int32_t status =
                swapped ? CVCompare(second.Object, first.Object, c.Allowed, c.Tolerance,
                                    c.Tolerance, c.Tolerance, c.Tolerance, result)
                        : CVCompare(first.Object, second.Object, c.Allowed, c.Tolerance,
                                    c.Tolerance, c.Tolerance, c.Tolerance, result);
            EXPECT_EQ(status, cvcCompared);
            EXPECT_EQ(result.Match, c.ExpectedMatch ? -1 : 0) << "swapped " << swapped;
            EXPECT_EQ(result.Data, nullptr);
        }
    }
}

TEST(CVCompareRule, ScanGivesUpRightAfterTheAllowance) {
    const TPixelRule rule{562, 25, 25, 25, 25};
    const std::vector<uint32_t> row1(1000, Argb(255, 0, 0, 0));
    // Red differs by 200 in every position, past tolerance 25, so each position counts.
    const std::vector<uint32_t> row2(1000, Argb(255, 200, 0, 0));
    int64_t differences = 0;
    // ScanRow adds to the running count and returns false as soon as the count passes 562, so it
    // stops at 563 and does not scan all 1000.
    EXPECT_FALSE(ScanRow(row1.data(), row2.data(), 1000, rule, differences));
    EXPECT_EQ(differences, 563);

    // Starting from 500, 62 more differing positions bring the count to exactly 562, which is not
    // above the allowance, so the row passes.
    differences = 500;
    EXPECT_TRUE(ScanRow(row1.data(), row2.data(), 62, rule, differences));
    EXPECT_EQ(differences, 562);
}

TEST(CVCompareRule, StatusCodesLeaveMatchUntouched) {
    struct TStatusCase {
        const char* Name;
        int Width1, Height1;
        bool HasImage1;
        int Width2, Height2;
        bool HasImage2;
        int32_t Expected;
    };
    // Different sizes, even transposed ones, report cvcEmptyBitmap like empty bitmaps, and a
    // missing image object outranks an empty one.
    const TStatusCase cases[] = {
        {"first has no image object", 10, 10, false, 10, 10, true, cvcNoImageObject},
        {"second has no image object", 10, 10, true, 10, 10, false, cvcNoImageObject},
        {"no image object beats empty", 0, 0, true, 10, 10, false, cvcNoImageObject},
        {"first empty", 0, 0, true, 10, 10, true, cvcEmptyBitmap},
        {"second empty", 10, 10, true, 0, 0, true, cvcEmptyBitmap},
        {"both empty", 0, 0, true, 0, 0, true, cvcEmptyBitmap},
        {"different widths", 10, 10, true, 11, 10, true, cvcEmptyBitmap},
        {"different heights", 10, 12, true, 10, 10, true, cvcEmptyBitmap},
        {"transposed sizes", 20, 10, true, 10, 20, true, cvcEmptyBitmap},
    };
    for (const TStatusCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TPicture first(c.Width1, c.Height1, 0, c.HasImage1);
        const TPicture second(c.Width2, c.Height2, 0, c.HasImage2);
        TCVCompareResult result{};
        result.Match = 123;
        // Full tolerances and an allowance of 100 make the pixels irrelevant. Only the status is
        // tested, in both orders, and Match must keep its 123.
        EXPECT_EQ(CVCompare(first.Object, second.Object, 100, 255, 255, 255, 255, result),
                  c.Expected);
        EXPECT_EQ(CVCompare(second.Object, first.Object, 100, 255, 255, 255, 255, result),
                  c.Expected);
        EXPECT_EQ(result.Match, 123);
    }
}

// Random pictures, near-copies and broken entries against the literal rule.
TEST(CVCompareRule, MatchesTheReferenceOnRandomPairs) {
    // A fixed seed makes every round reproducible, and SCOPED_TRACE names the failing round.
    std::mt19937 rng(20240611);
    const auto uniform = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    int matches = 0;
    int nonMatches = 0;
    for (int round = 0; round < 1500; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int width = uniform(10, 200);
        const int height = uniform(10, 150);
        const int position = uniform(0, 900);
        const int32_t allowed = ComputeAllowedDifferentPixels(width, height, position);
        // Small tolerances most of the time, so that near-copies fall on both sides.
        const auto tolerance = [&] {
            // One time in four a tolerance is drawn from the whole byte range; otherwise it is
            // drawn from 0 to 40.
            return static_cast<uint8_t>(uniform(0, 3) == 0 ? uniform(0, 255) : uniform(0, 40));
        };
        const uint8_t ta = tolerance(), tr = tolerance(), tg = tolerance(), tb = tolerance();

        TPicture first(width, height, 0);
        const int pixelCount = width * height;
        for (int k = 0; k < pixelCount; ++k)
            first.Pixels()[k] = static_cast<uint32_t>(rng());
        // Kind 0 gives the second picture an empty bitmap, 1 a wider one and 2 no image object.
        // Kinds 3 to 5 make loose near copies, 6 to 8 near copies with a set count of differing
        // positions, and 9 unrelated random pixels. Kinds 0 and 1 keep the zero fill.
        const int kind = uniform(0, 9);
        int secondWidth = width;
        if (kind == 0)
            secondWidth = 0;
        if (kind == 1)
            secondWidth = width + uniform(1, 3);
        TPicture second(secondWidth, height, 0, kind != 2);
        // Indexed by c with shift 8 * c, so blue comes first and alpha last, the reverse of the
        // argument order.
        const uint8_t tolerances[4] = {tb, tg, tr, ta}; // by channel shift / 8
        if (kind >= 6 && kind <= 8) {
            // Near-copy with an exact count of differing positions around the allowance: one
            // channel just past its tolerance, the others within it, often right at it.
            std::copy(first.Pixels(), first.Pixels() + pixelCount, second.Pixels());
            std::vector<int> order(static_cast<size_t>(pixelCount));
            for (int k = 0; k < pixelCount; ++k)
                order[static_cast<size_t>(k)] = k;
            std::shuffle(order.begin(), order.end(), rng);
            // The target lies within two of the allowance, clamped to 0 to pixelCount, so results
            // fall on both sides of the limit.
            const int differing = std::clamp(allowed + uniform(-2, 2), 0, pixelCount);
            // Fifty further positions are also changed, but only within tolerance, so they must
            // not count.
            for (int k = 0; k < std::min(pixelCount, differing + 50); ++k) {
                const int at = order[static_cast<size_t>(k)];
                const int over = k < differing ? uniform(0, 3) : -1;
                uint32_t p = second.Pixels()[at];
                for (int c = 0; c < 4; ++c) {
                    const int shift = 8 * c;
                    const int v = static_cast<int>((p >> shift) & 0xFF);
                    const int t = tolerances[c];
                    // Half the time a channel moves by exactly its tolerance, the boundary the
                    // rule must still accept.
                    int delta = uniform(0, 1) == 0 ? t : uniform(0, t);
                    if (c == over)
                        delta = t + uniform(1, 2);
                    // Moving up when it fits and down otherwise keeps most changes inside the
                    // byte; the clamp bounds what remains.
                    const int moved = v + delta <= 255 ? v + delta : v - delta;
                    p = (p & ~(0xFFu << shift)) | static_cast<uint32_t>(std::clamp(moved, 0, 255))
                                                      << shift;
                }
                second.Pixels()[at] = p;
            }
        } else if (kind >= 3 && kind != 9) {
            // Near-copy: channels moved by up to a little more than their tolerance, in a
            // number of pixels around the allowance.
            std::copy(first.Pixels(), first.Pixels() + pixelCount, second.Pixels());
            // Positions are drawn with repeats, so up to allowed + 21 touches may change fewer
            // distinct pixels.
            const int touched = std::min(pixelCount, allowed + uniform(-20, 20) + 1);
            for (int k = 0; k < touched; ++k) {
                const int at = uniform(0, pixelCount - 1);
                uint32_t p = second.Pixels()[at];
                for (int c = 0; c < 4; ++c) {
                    const int shift = 8 * c;
                    const int v = static_cast<int>((p >> shift) & 0xFF);
                    // Each channel moves by up to two past its tolerance in either direction, so a
                    // touched pixel may or may not count.
                    const int delta = uniform(-tolerances[c] - 2, tolerances[c] + 2);
                    const int moved = std::clamp(v + delta, 0, 255);
                    p = (p & ~(0xFFu << shift)) | static_cast<uint32_t>(moved) << shift;
                }
                second.Pixels()[at] = p;
            }
        } else if (kind == 9) {
            for (int k = 0; k < pixelCount; ++k)
                second.Pixels()[k] = static_cast<uint32_t>(rng());
        }
        // Sometimes the first entry loses its image instead, so a missing first object is also
        // tested against a valid second one.
        if (kind == 5 && uniform(0, 1) == 0)
            first = TPicture(width, height, 0, false);

        for (const bool swapped : {false, true}) {
            const TCVObject& a = swapped ? second.Object : first.Object;
            const TCVObject& b = swapped ? first.Object : second.Object;
            // 77 marks Match as unwritten: both implementations must leave it alone on error
            // statuses and overwrite it with -1 or 0 on status 0.
            int32_t expectedMatch = 77;
            const int32_t expectedStatus =
                reference::Compare(a, b, allowed, ta, tr, tg, tb, expectedMatch);
            TCVCompareResult result{};
            result.Match = 77;
            ASSERT_EQ(CVCompare(a, b, allowed, ta, tr, tg, tb, result), expectedStatus);
            ASSERT_EQ(result.Match, expectedMatch);
            if (expectedStatus == 0)
                ++(expectedMatch != 0 ? matches : nonMatches);
        }
    }
    // Both outcomes must be common, or the comparison above proves little.
    EXPECT_GT(matches, 200);
    EXPECT_GT(nonMatches, 200);
}

} // namespace
} // namespace qvx
