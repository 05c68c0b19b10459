// What the compare view shows of a pair against what the compare stage decides: the same
// match and way for every kind of pair, the whole count with its mask and channels, the
// pictures turned back the way they matched, and the bitmaps loaded as a search loads them.

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compare/cvcompare.h"
#include "compare/fastcompare.h"
#include "compare/matchoptions.h"
#include "compare/pairdifference.h"
#include "compare_fixtures.h"
#include "picture/cvfunctions.h"
#include "picture/decoders.h"
#include "picture/decoding/decodejobs.h"
#include "picture/decoding/decoderpool.h"
#include "picture/loadthreads.h"
#include "picture/resample.h"
#include "searchfixtures.h"

namespace qvx {
namespace {

using namespace std::chrono_literals;

// Packs four 0–255 values into one 0xAARRGGBB word, alpha in the top byte; for example Argb(255,
// 20, 0, 20) is 0xFF140014. A value above 255 would spill into the next byte.
uint32_t Argb(int a, int r, int g, int b) {
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 |
           static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

// No symmetry: a gradient, a block off the centre, a stripe; some transparency on request.
TBitmap32 Drawing(std::mt19937& rng, int width, int height, bool transparent = false) {
    std::uniform_int_distribution<int> colour(0, 255);
    // The three base colours come from the caller's generator, so each call with the same
    // generator gives another picture, and a fixed seed gives the same sequence every run.
    const int r0 = colour(rng), g0 = colour(rng), b0 = colour(rng);
    TBitmap32 bitmap(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Each channel climbs at its own rate along its own direction, so no turn or mirror
            // lays the picture on itself. For example, r0 = 10 at x = 30 gives (10 + 270) % 256 =
            // 24.
            int r = (r0 + 9 * x) % 256, g = (g0 + 5 * y) % 256, b = (b0 + 3 * (x + 2 * y)) % 256;
            // The block covers the top-left third of the width and half of the height, away from
            // the centre, which breaks any remaining symmetry.
            if (x < width / 3 && y < height / 2)
                r = 255 - r, b = 20;
            // A one-row stripe three rows from the bottom, which tells top from bottom.
            if (y == height - 3)
                g = 255 - g;
            int a = 255;
            // On request, positions where (x + y) % 7 is 0, 1 or 2 become see-through: fully on
            // even columns, alpha 120 on odd ones.
            if (transparent && (x + y) % 7 < 3)
                a = x % 2 == 0 ? 0 : 120;
            bitmap.ScanLine(y)[x] = Argb(a, r, g, b);
        }
    }
    return bitmap;
}

// Moves `count` positions' red channel by `by`, and every channel elsewhere by up to noise.
TBitmap32 Changed(std::mt19937& rng, TBitmap32 bitmap, int noise, int count = 0, int by = 0) {
    // Each colour channel moves by an amount drawn from [-noise, noise]; a noise of 0 leaves every
    // channel as it is.
    std::uniform_int_distribution<int> step(-noise, noise);
    const int n = bitmap.Width() * bitmap.Height();
    uint32_t* p = bitmap.Bits();
    for (int k = 0; k < n; ++k) {
        // Alpha is kept as it stands; only the three colour bytes (shifts 0, 8 and 16) take noise.
        uint32_t out = p[k] & 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8)
            out |= static_cast<uint32_t>(
                       std::clamp(static_cast<int>((p[k] >> shift) & 0xFFu) + step(rng), 0, 255))
                   << shift;
        p[k] = out;
    }
    // Positions are drawn with replacement, so the same one can be picked twice. `count` is
    // therefore an upper bound on the positions changed, not an exact number.
    std::uniform_int_distribution<int> where(0, n - 1);
    for (int c = 0; c < count; ++c) {
        uint32_t& q = p[where(rng)];
        const int red = static_cast<int>((q >> 16) & 0xFFu);
        // Red moves up when there is room and down otherwise; for example, red 230 with by 40
        // would give 270, so it becomes 190.
        const int moved = red + by <= 255 ? red + by : red - by;
        // 0xFF00FFFF clears only the red byte before the moved value is put back.
        q = (q & 0xFF00FFFFu) | static_cast<uint32_t>(moved) << 16;
    }
    return bitmap;
}

// Builds compare parameters for a width x height compare size, with one tolerance for all four
// channels and the allowed count derived from `difference`.
TCompareParameters Parameters(int width, int height, int tolerance, int difference,
                              const TMatchOptions& match = {}) {
    TCompareParameters parameters;
    parameters.ResampleX = width;
    parameters.ResampleY = height;
    parameters.AllowedDifferentPixels = ComputeAllowedDifferentPixels(width, height, difference);
    // The tolerance is narrowed to uint8_t, so values must stay within 0–255; the settings used
    // here go up to 60.
    parameters.AlphaTolerance = parameters.RedTolerance = parameters.GreenTolerance =
        parameters.BlueTolerance = static_cast<uint8_t>(tolerance);
    parameters.Match = match;
    return parameters;
}

// The fast engine's answer for the ordered pair: its Via, or -1 when it did not match.
int EngineVia(const TBitmap32& first, const TBitmap32& second,
              const TCompareParameters& parameters) {
    // A two-entry table: the first picture is entry 0, whose file name identifies the ordered pair
    // among the engine's matches.
    fixture::TTable table;
    const auto pixels = [](const TBitmap32& b) {
        return std::vector<uint32_t>(b.Bits(), b.Bits() + b.Width() * b.Height());
    };
    table.Add(first.Width(), first.Height(), pixels(first));
    table.Add(second.Width(), second.Height(), pixels(second));
    fixture::TRunState state;
    TFastCompareEngine engine;
    engine.Start(state.Job(table, parameters, 1));
    // Blocks, polling, until the engine has finished, so `state.Matches` is complete before it is
    // read.
    state.WaitByPolling(engine);
    // Takes the first match whose first file is entry 0; if no match has it in that place, the
    // answer is -1.
    for (uint64_t k = 0; k < state.Matches.Count(); ++k) {
        const TMatchItem& item = state.Matches.Item(k);
        if (item.FileName1 == table.Objects[0].FileName)
            return item.Via;
    }
    return -1;
}

// The count, the channels and the mask by the plain definition, for a pair compared as is.
void ExpectWholeCount(const TBitmap32& a, const TBitmap32& b, const TPixelRule& rule,
                      const TPairDifference& d) {
    int64_t differing = 0;
    std::array<int64_t, 4> channels{};
    const int tolerances[4] = {rule.AlphaTolerance, rule.RedTolerance, rule.GreenTolerance,
                               rule.BlueTolerance};
    // Walks both pictures position by position, so `b` must be at least as large as `a`.
    for (int k = 0; k < a.Width() * a.Height(); ++k) {
        const uint32_t p1 = a.Bits()[k], p2 = b.Bits()[k];
        const bool differs = PixelsDiffer(p1, p2, rule);
        differing += differs;
        // The mask holds 1 for a differing position and 0 otherwise, in the same order as the
        // bits.
        EXPECT_EQ(d.Mask[static_cast<size_t>(k)], differs ? 1 : 0) << k;
        for (int c = 0; c < 4; ++c) {
            // c = 0..3 gives shifts 24, 16, 8, 0, that is alpha, red, green, blue, in the order of
            // `tolerances`. A channel counts only when its difference is strictly above its
            // tolerance: with tolerance 25, 100 against 126 counts, but 100 against 125 does not.
            const int shift = 24 - 8 * c;
            channels[static_cast<size_t>(c)] +=
                std::abs(int((p1 >> shift) & 0xFF) - int((p2 >> shift) & 0xFF)) > tolerances[c];
        }
    }
    EXPECT_EQ(d.Differing, differing);
    EXPECT_EQ(d.ChannelDiffering, channels);
}

// The heart of it: for a table of pairs and settings, the view's answer is the compare stage's
// (the definition and the fast engine), and its count decides exactly as the stage decides.
TEST(PairDifference, AgreesWithTheCompareStage) {
    struct TPairCase {
        std::string Name;
        TBitmap32 First, Second;
    };
    // No options, each option alone, and all three together.
    const std::vector<TMatchOptions> optionSets{
        {},
        {.RotationsAndMirrors = true},
        {.GreyCopies = true},
        {.TransparentPictures = true},
        {.RotationsAndMirrors = true, .GreyCopies = true, .TransparentPictures = true},
    };
    struct TSetting {
        int Tolerance, Difference;
    };
    // Pairs of tolerance and difference, from the strictest (0, 0) to a loose (60, 300).
    const std::vector<TSetting> settings{{25, 100}, {6, 20}, {0, 0}, {60, 300}};
    int matched = 0, viaSeen = 0;
    // One square size and one that is not square, so turns that swap the sides are covered.
    for (const auto& [width, height] : {std::pair{16, 16}, std::pair{18, 12}}) {
        // The seed depends only on the size (16·31 + 16 = 512, 18·31 + 12 = 570), so each size has
        // fixed pictures.
        std::mt19937 rng(static_cast<unsigned>(width * 31 + height));
        const TBitmap32 original = Drawing(rng, width, height);
        const TBitmap32 cutOut = Drawing(rng, width, height, true);
        std::vector<TPairCase> pairs;
        // Light noise of 3, plus up to three positions whose red moves by 40.
        pairs.push_back({"near copy", original, Changed(rng, original, 3, 3, 40)});
        pairs.push_back({"other picture", original, Drawing(rng, width, height)});
        TBitmap32 turned, mirrored, grey, flat;
        // A 90-degree turn would make an 18 x 12 picture 12 x 18, which does not fit the compare
        // size. So the square picture turns by Rotate90, while the other takes Rotate180 of
        // TurnedOf(original).
        Orient(width == height ? original : TurnedOf(original),
               width == height ? TOrientation::Rotate90 : TOrientation::Rotate180, turned);
        pairs.push_back({"rotated", original, Changed(rng, turned, 2)});
        // The same turn with the roles swapped, so the turn has to be found on the first side.
        pairs.push_back({"rotated first", turned, Changed(rng, original, 2)});
        Orient(original, TOrientation::MirrorLeftRight, mirrored);
        pairs.push_back({"mirrored", original, Changed(rng, mirrored, 2, 2, 50)});
        FormOf(original, TMatchForm::Grey, false, grey);
        pairs.push_back({"grey", original, grey});
        FormOf(cutOut, TMatchForm::FlattenedOverWhite, false, flat);
        pairs.push_back({"flattened", cutOut, Changed(rng, flat, 2)});
        // Reversed and without noise: the flattened picture comes first and the see-through one
        // second.
        pairs.push_back({"flattened first", flat, cutOut});
        for (const TPairCase& pair : pairs) {
            for (size_t set = 0; set < optionSets.size(); ++set) {
                for (const TSetting& setting : settings) {
                    SCOPED_TRACE(pair.Name + " " + std::to_string(width) + "x" +
                                 std::to_string(height) + " set " + std::to_string(set) +
                                 " tolerance " + std::to_string(setting.Tolerance) +
                                 " difference " + std::to_string(setting.Difference));
                    const TCompareParameters parameters = Parameters(
                        width, height, setting.Tolerance, setting.Difference, optionSets[set]);
                    const TPixelRule rule = TPixelRule::FromParameters(parameters);
                    // The view's answer; every pair here has the compare size, so each must be
                    // comparable.
                    const TPairDifference d = ComparePair(pair.First, pair.Second, parameters);
                    ASSERT_TRUE(d.Comparable);
                    // The reference for the ordered pair: its match way, or a negative value when
                    // it does not match.
                    const int via = MatchVia(pair.First, pair.Second, rule, parameters.Match);
                    EXPECT_EQ(d.Match, via >= 0);
                    EXPECT_EQ(EngineVia(pair.First, pair.Second, parameters), via);
                    // Via is checked only on a match, because a pair that fails still reports the
                    // way that came closest.
                    if (via >= 0) {
                        EXPECT_EQ(d.Via, via);
                    }
                    // The match decision is exactly "the count is within the allowed number", for
                    // every pair and setting.
                    EXPECT_EQ(d.Differing <= d.Allowed, d.Match);
                    EXPECT_EQ(d.Allowed, parameters.AllowedDifferentPixels);
                    EXPECT_EQ(d.Positions, width * height);
                    ASSERT_EQ(d.Mask.size(), static_cast<size_t>(width * height));
                    // With no option set, the answer must be the plain rule, counted across every
                    // position.
                    if (!parameters.Match.Any()) {
                        EXPECT_EQ(d.Via, mvRule);
                        // The plain rule, counted to the end.
                        EXPECT_EQ(d.Match, BitmapsMatch(pair.First, pair.Second, rule));
                        ExpectWholeCount(pair.First, pair.Second, rule, d);
                    }
                    // Unless the turn was applied to the first picture, the ones in the mask add
                    // up to the count.
                    if (d.OrientationAppliedTo != TPairSide::First) {
                        const int64_t ones = std::count(d.Mask.begin(), d.Mask.end(), 1);
                        EXPECT_EQ(ones, d.Differing);
                    }
                    matched += d.Match;
                    // ORs together the ways of every match, so the final check sees which kinds
                    // occurred at least once.
                    viaSeen |= d.Match ? d.Via : 0;
                }
            }
        }
    }
    // The table really holds every kind of match.
    EXPECT_GT(matched, 40);
    EXPECT_EQ(viaSeen, mvRotated | mvMirrored | mvGrey | mvFlattened);
}

// A pair that matches in no way reports the way that came closest: a rotated copy with too
// much changed is still shown turned back, with the count of that way.
TEST(PairDifference, NoMatchReportsTheClosestWay) {
    // Fixed seed; 20 x 20 pictures.
    std::mt19937 rng(5);
    const TBitmap32 original = Drawing(rng, 20, 20);
    TBitmap32 turned;
    Orient(original, TOrientation::Rotate270, turned);
    // No noise; up to 60 positions have red moved by 90, well over the tolerance of 25, so each
    // moved position differs in red alone.
    const TBitmap32 second = Changed(rng, turned, 0, 60, 90);
    // Turns and mirrors are allowed, but the count of changed positions is too large for the
    // allowed number.
    const TCompareParameters parameters = Parameters(20, 20, 25, 50, {.RotationsAndMirrors = true});
    const TPairDifference d = ComparePair(original, second, parameters);
    ASSERT_TRUE(d.Comparable);
    EXPECT_FALSE(d.Match);
    EXPECT_EQ(MatchVia(original, second, TPixelRule::FromParameters(parameters), parameters.Match),
              -1);
    EXPECT_EQ(d.Via, mvRotated);
    // Rotate90 is what takes the Rotate270 copy back onto the original.
    EXPECT_EQ(d.Orientation, TOrientation::Rotate90);
    EXPECT_EQ(d.OrientationAppliedTo, TPairSide::Second);
    EXPECT_GT(d.Differing, d.Allowed);
    // At most 60 can differ, because repeated picks land on the same position.
    EXPECT_LE(d.Differing, 60);
    // With no noise, only red can exceed its tolerance, so the red count equals the whole count
    // and the other channels stay at 0.
    EXPECT_EQ(d.ChannelDiffering[pcRed], d.Differing);
    EXPECT_EQ(
        d.ChannelDiffering[pcAlpha] + d.ChannelDiffering[pcGreen] + d.ChannelDiffering[pcBlue], 0);
    // Without the option the same pair is counted as it stands, and far more differ.
    const TPairDifference plain = ComparePair(original, second, Parameters(20, 20, 25, 50));
    EXPECT_EQ(plain.Via, mvRule);
    EXPECT_GT(plain.Differing, d.Differing);
}

// The second picture turned back the way it matched lies on the first: every orientation of a
// square pair, a grey match (shown in colour: not turned), and full-size pictures whose
// compare bitmaps matched turned by 90 degrees on a size that is not square.
TEST(PairDifference, AlignedForDisplayTurnsTheSecondBack) {
    std::mt19937 rng(11);
    const TBitmap32 original = Drawing(rng, 16, 16);
    const TCompareParameters rotations =
        Parameters(16, 16, 10, 10, {.RotationsAndMirrors = true, .GreyCopies = true});
    for (const TOrientation o : AllOrientations) {
        SCOPED_TRACE(static_cast<int>(o));
        TBitmap32 second;
        Orient(original, o, second);
        // The XOR flips every red bit at index 37 (row 2, column 5 at width 16), in the turned
        // picture's own layout.
        second.Bits()[37] ^= 0x00FF0000u; // one position that differs, where it lies in `second`
        const TPairDifference d = ComparePair(original, second, rotations);
        ASSERT_TRUE(d.Match);
        EXPECT_EQ(d.Via, ViaOf(o));
        EXPECT_EQ(d.Differing, 1);
        // Turning the second picture by SecondToFirst puts its differing position where the mask
        // marks it, and only there.
        const TBitmap32 aligned = AlignedForDisplay(second, d.SecondToFirst);
        for (size_t k = 0; k < d.Mask.size(); ++k)
            EXPECT_EQ(d.Mask[k], aligned.Bits()[k] != original.Bits()[k] ? 1 : 0) << k;
    }
    TBitmap32 grey;
    FormOf(original, TMatchForm::Grey, false, grey);
    const TPairDifference greyMatch = ComparePair(original, grey, rotations);
    EXPECT_EQ(greyMatch.Via, mvGrey);
    // A grey match applies the form to both sides and turns nothing, so the view shows the pair in
    // colour as it stands.
    EXPECT_EQ(greyMatch.FormAppliedTo, TPairSide::Both);
    EXPECT_EQ(greyMatch.SecondToFirst, TOrientation::Identity);

    // Full-size pictures 60 x 40 and that picture turned (40 x 60); compare size 18 x 12.
    QImage full = qvxtest::BlockPicture(3, 60, 40).convertToFormat(QImage::Format_ARGB32);
    TBitmap32 firstFull;
    ASSERT_TRUE(Bitmap32FromImage(full, firstFull));
    // Compare size 18 x 12 for 60 x 40 pictures, with turns and mirrors allowed.
    const TCompareParameters wide = Parameters(18, 12, 25, 100, {.RotationsAndMirrors = true});
    // The four orientations that swap width and height.
    for (const TOrientation o : {TOrientation::Rotate90, TOrientation::Rotate270,
                                 TOrientation::Transpose, TOrientation::AntiTranspose}) {
        SCOPED_TRACE(static_cast<int>(o));
        TBitmap32 secondFull, first, second;
        Orient(firstFull, o, secondFull);
        // Both full-size pictures are resampled to 18 x 12, so the 40 x 60 one is squeezed. Its
        // compare bitmap must still match turned.
        ASSERT_TRUE(ResampleBitmap32(firstFull, 18, 12, first));
        ASSERT_TRUE(ResampleBitmap32(secondFull, 18, 12, second));
        const TPairDifference d = ComparePair(first, second, wide);
        ASSERT_TRUE(d.Match);
        EXPECT_TRUE(d.Turned);
        // The full-size second picture, turned back by the orientation found on the small bitmaps,
        // must give the first picture byte for byte.
        const TBitmap32 aligned = AlignedForDisplay(secondFull, d.SecondToFirst);
        ASSERT_EQ(aligned.Width(), 60);
        ASSERT_EQ(aligned.Height(), 40);
        EXPECT_EQ(std::memcmp(aligned.Bits(), firstFull.Bits(), firstFull.ByteSize()), 0);
    }
}

TEST(PairDifference, PairsThatCannotBeCompared) {
    // `none` is empty and `other` differs in size from `some`. Each pair must be refused with a
    // reason and without a mask.
    const TBitmap32 some(10, 10), other(12, 10), none;
    const TCompareParameters parameters = Parameters(10, 10, 25, 100);
    for (const auto& [a, b] :
         {std::pair{&some, &none}, std::pair{&none, &some}, std::pair{&some, &other}}) {
        const TPairDifference d = ComparePair(*a, *b, parameters);
        EXPECT_FALSE(d.Comparable);
        EXPECT_FALSE(d.Match);
        EXPECT_FALSE(d.Reason.isEmpty());
        EXPECT_TRUE(d.Mask.empty());
    }
}

// The vector kernel against the plain formula, on widths that leave a tail, with gains that
// clamp and that do not; a different-sized second picture is resampled to the smaller size;
// a raised stop gives nothing.
TEST(PairDifference, FullResolutionDifference) {
    std::mt19937 rng(2);
    // Random 32-bit words, alpha included, so the kernel sees every byte value.
    std::uniform_int_distribution<uint32_t> word;
    // A width of 37 leaves a tail after whole vector steps; 1 x 1 is all tail; 64 x 8 has none.
    for (const auto& [width, height] : {std::pair{37, 23}, std::pair{1, 1}, std::pair{64, 8}}) {
        TBitmap32 a(width, height), b(width, height);
        for (int k = 0; k < width * height; ++k) {
            a.Bits()[k] = word(rng);
            b.Bits()[k] = word(rng);
        }
        // Gains at, inside and beyond the range: the expected result clamps them to 1–255, so 1000
        // acts as 255 and -5 acts as 1.
        for (const int gain : {1, 3, 255, 1000, -5}) {
            SCOPED_TRACE(std::to_string(width) + " gain " + std::to_string(gain));
            const int g = std::clamp(gain, 1, 255);
            const TBitmap32 d = FullResolutionDifference(a, b, gain);
            ASSERT_EQ(d.Width(), width);
            ASSERT_EQ(d.Height(), height);
            for (int k = 0; k < width * height; ++k) {
                // Alpha is always 255. Each colour is |difference| x gain, capped at 255; for
                // example, a difference of 40 at gain 3 gives 120.
                uint32_t expected = 0xFF000000u;
                for (int shift = 0; shift < 24; shift += 8) {
                    const int diff = std::abs(int((a.Bits()[k] >> shift) & 0xFF) -
                                              int((b.Bits()[k] >> shift) & 0xFF));
                    expected |= static_cast<uint32_t>(std::min(255, diff * g)) << shift;
                }
                ASSERT_EQ(d.Bits()[k], expected) << k;
            }
        }
    }
    // Flat colours make resampling exact: the differences are 10, 0 and 10, so gain 2 gives 20, 0,
    // 20. The result takes the smaller size in either order.
    TBitmap32 small(20, 10), large(40, 30);
    std::fill(small.Bits(), small.Bits() + 200, Argb(255, 100, 100, 100));
    std::fill(large.Bits(), large.Bits() + 1200, Argb(255, 110, 100, 90));
    for (const auto& [first, second] : {std::pair{&small, &large}, std::pair{&large, &small}}) {
        const TBitmap32 d = FullResolutionDifference(*first, *second, 2);
        ASSERT_EQ(d.Width(), 20);
        ASSERT_EQ(d.Height(), 10);
        EXPECT_EQ(d.Pixel(7, 4), Argb(255, 20, 0, 20));
    }
    // A stop that is already raised gives an empty result, and so does an empty second picture.
    const std::atomic<bool> stop{true};
    EXPECT_TRUE(FullResolutionDifference(small, small, 1, &stop).Empty());
    EXPECT_TRUE(FullResolutionDifference(small, TBitmap32(), 1).Empty());
}

class PairLoadTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const {
        return fDir.path().toStdString() + "/" + name;
    }
    // One helper process with a 5-second CPU limit and a 256 MiB budget, at normal priority.
    static TDecoderPoolOptions Options() {
        TDecoderPoolOptions options;
        options.Helpers = 1;
        options.IdlePriority = false;
        options.CpuTimeLimit = 5000ms;
        options.MemoryBudget = int64_t{256} << 20;
        return options;
    }
    // A fresh folder for each test, removed with the fixture.
    QTemporaryDir fDir;
};

// The bitmap the view compares is the one the load stage makes: the helper's compare decode
// with the search's filter and size; a missing or damaged file says why.
TEST_F(PairLoadTest, LoadCompareBitmapIsTheLoadStagesBitmap) {
    // A JPEG, a PNG of another shape, and a file of plain text with a picture's extension.
    const std::string jpeg = Path("a.jpg"), png = Path("b.png"), bad = Path("c.jpg");
    ASSERT_TRUE(qvxtest::SaveImage(qvxtest::BlockPicture(1, 320, 200), jpeg, "JPG"));
    ASSERT_TRUE(qvxtest::SaveImage(qvxtest::BlockPicture(2, 90, 130), png, "PNG"));
    qvxtest::WriteBytes(bad, "not a picture");
    TDecoderPool pool(Options());
    std::string error;
    ASSERT_TRUE(pool.Start(&error)) << error;
    for (const std::string& path : {jpeg, png}) {
        // Two compare sizes, each with its own filter, so both size and filter must reach the
        // helper.
        for (const auto& [x, y, filter] :
             {std::tuple{75, 75, rsBilinear}, std::tuple{32, 20, rsLanczos3}}) {
            SCOPED_TRACE(path + " " + std::to_string(filter));
            TCompareParameters parameters = Parameters(x, y, 25, 100);
            parameters.Resampler = filter;
            // Decodes in the helper; the same file decoded in this process with the same load
            // parameters must give the same bytes and the same original size.
            const TCompareBitmapLoad load = LoadCompareBitmap(path, parameters, pool);
            ASSERT_TRUE(load.Loaded()) << load.Reason.toStdString();
            EXPECT_TRUE(load.Reason.isEmpty());
            TPictureFile file;
            ASSERT_TRUE(TPictureFile::Open(path.c_str(), file));
            TBitmap32 local;
            TCVDimensions original;
            ASSERT_EQ(CVLoadPictureFrom(file, parameters.LoadParameters(), local, original), 0);
            EXPECT_EQ(load.Original, original);
            ASSERT_EQ(load.Bitmap.Width(), x);
            ASSERT_EQ(load.Bitmap.Height(), y);
            EXPECT_EQ(std::memcmp(load.Bitmap.Bits(), local.Bits(), local.ByteSize()), 0);
        }
    }
    // Unreadable content is reported as not decoded, with a reason; a missing file also comes back
    // with a reason.
    const TCompareBitmapLoad damaged = LoadCompareBitmap(bad, Parameters(75, 75, 25, 100), pool);
    EXPECT_FALSE(damaged.Loaded());
    EXPECT_EQ(damaged.Outcome, TDecodeOutcome::NotDecoded);
    EXPECT_FALSE(damaged.Reason.isEmpty());
    const TCompareBitmapLoad gone =
        LoadCompareBitmap(Path("gone.png"), Parameters(75, 75, 25, 100), pool);
    EXPECT_FALSE(gone.Loaded());
    EXPECT_FALSE(gone.Reason.isEmpty());
}

// Mean absolute difference per colour channel, with alpha left out. For example, two positions
// each off by 6 in one channel give 12 / (3 · 2) = 2. An empty picture gives 0; `b` must be at
// least as large as `a`.
double MeanChannelDifference(const TBitmap32& a, const TBitmap32& b) {
    int64_t sum = 0;
    const int n = a.Width() * a.Height();
    for (int k = 0; k < n; ++k)
        for (int shift = 0; shift < 24; shift += 8)
            sum +=
                std::abs(int((a.Bits()[k] >> shift) & 0xFF) - int((b.Bits()[k] >> shift) & 0xFF));
    return n > 0 ? double(sum) / (3.0 * n) : 0.0;
}

// The reduced decode fits the limit, scaling a JPEG while decoding it (by 1/2, 1/4, 1/8 and
// then shrinking what is still too large) and shrinking other pictures; in the helper exactly as
// in this process, close to the full decode made smaller, the picture's own size reported.
TEST_F(PairLoadTest, ReducedDecodeFitsTheLimit) {
    const std::string jpeg = Path("big.jpg"), png = Path("p.png"), bad = Path("bad.jpg");
    ASSERT_TRUE(qvxtest::SaveImage(qvxtest::BlockPicture(5, 1024, 768), jpeg, "JPG"));
    ASSERT_TRUE(qvxtest::SaveImage(qvxtest::BlockPicture(6, 300, 200), png, "PNG"));
    qvxtest::WriteBytes(bad, "not a picture");
    TDecoderPool pool(Options());
    std::string error;
    ASSERT_TRUE(pool.Start(&error)) << error;
    struct TCase {
        std::string Path;
        int MaxSide, Width, Height;
    };
    // A 1024 x 768 JPEG under 2000 is kept whole. Under 512 it halves to 512 x 384. Under 300 a
    // quarter (256 x 192) fits. Under 100 an eighth (128 x 96) is still too large, so it is shrunk
    // to 100 x 75. The PNG shrinks to 150 x 100 under 150 and is kept whole under 1000.
    const std::vector<TCase> cases{
        {jpeg, 2000, 1024, 768}, {jpeg, 512, 512, 384}, {jpeg, 300, 256, 192},
        {jpeg, 100, 100, 75},    {png, 150, 150, 100},  {png, 1000, 300, 200},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path + " " + std::to_string(c.MaxSide));
        TBitmap32 reduced;
        TCVDimensions original;
        QString reason;
        ASSERT_TRUE(DecodeReduced(pool, c.Path, c.MaxSide, reduced, original, &reason))
            << reason.toStdString();
        EXPECT_EQ(reduced.Width(), c.Width);
        EXPECT_EQ(reduced.Height(), c.Height);
        // The reported size is always the file's own, whatever the reduction.
        EXPECT_EQ(original, (c.Path == jpeg ? TCVDimensions{1024, 768} : TCVDimensions{300, 200}));

        TPictureFile file;
        ASSERT_TRUE(TPictureFile::Open(c.Path.c_str(), file));
        TBitmap32 local, full, smaller;
        TCVDimensions localOriginal;
        // The same reduction done in this process must match the helper's result byte for byte.
        ASSERT_TRUE(DecodeReducedPicture(file, c.MaxSide, local, localOriginal));
        ASSERT_EQ(local.ByteSize(), reduced.ByteSize());
        EXPECT_EQ(std::memcmp(local.Bits(), reduced.Bits(), local.ByteSize()), 0);
        TPictureFile again;
        ASSERT_TRUE(TPictureFile::Open(c.Path.c_str(), again));
        // A full decode shrunk to the same size must lie within a mean of 8 per channel of the
        // reduced decode.
        ASSERT_TRUE(DecodeForDisplay(again, full, localOriginal));
        ASSERT_TRUE(ResampleBitmap32(full, c.Width, c.Height, smaller));
        EXPECT_LT(MeanChannelDifference(reduced, smaller), 8.0);
    }
    TBitmap32 none;
    TCVDimensions original;
    QString reason;
    // A file that cannot be decoded fails with a reason and leaves the bitmap empty; a limit of 0
    // is refused.
    EXPECT_FALSE(DecodeReduced(pool, bad, 100, none, original, &reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_TRUE(none.Empty());
    EXPECT_FALSE(DecodeReduced(pool, jpeg, 0, none, original, &reason));
}

} // namespace
} // namespace qvx
