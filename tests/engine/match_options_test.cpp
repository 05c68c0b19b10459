// The match options in the fast engine against their brute-force definition.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "compare/fastcompare.h"
#include "compare/matchoptions.h"
#include "compare_fixtures.h"

namespace qvx {
namespace {

using fixture::TTable;
using TPixels = std::vector<uint32_t>;
using TViaPairs = std::vector<std::tuple<std::string, std::string, int>>;

// Packs four channels into one 32-bit ARGB value, with alpha in the top byte and blue in the
// bottom one; for example, Argb(255, 1, 2, 3) gives 0xFF010203.
uint32_t Argb(int a, int r, int g, int b) {
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 |
           static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

// Copies the row-major pixels into the bitmap's bits, so the vector must hold no more than width *
// height values.
TBitmap32 BitmapOf(int width, int height, const TPixels& pixels) {
    TBitmap32 bitmap(width, height);
    std::copy(pixels.begin(), pixels.end(), bitmap.Bits());
    return bitmap;
}

// Reads Width * Height values from Bits as one contiguous run, the same layout that BitmapOf
// writes.
TPixels PixelsOf(const TBitmap32& bitmap) {
    return TPixels(bitmap.Bits(), bitmap.Bits() + bitmap.Width() * bitmap.Height());
}

// Nothing symmetric about it: a gradient, a block off the centre and a stripe.
TPixels Drawing(std::mt19937& rng, int width, int height, bool transparent) {
    // Each call draws fresh base colours from the shared generator, so two drawings from one rng
    // differ.
    std::uniform_int_distribution<int> colour(0, 255);
    const int r0 = colour(rng), g0 = colour(rng), b0 = colour(rng);
    TPixels pixels(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Each channel wraps modulo 256; for example, r0 = 250 at x = 30 gives (250 + 270) %
            // 256 = 8.
            int r = (r0 + 9 * x) % 256, g = (g0 + 5 * y) % 256, b = (b0 + 3 * (x + 2 * y)) % 256;
            // The inverted-red, fixed-blue block in the top-left third breaks mirror and rotation
            // symmetry.
            if (x < width / 3 && y < height / 2)
                r = 255 - r, b = 20;
            // The stripe three rows above the bottom edge breaks up-down symmetry.
            if (y == height - 3)
                g = 255 - g;
            int a = 255;
            // Three of every seven diagonals are see-through: even columns are fully transparent
            // (alpha 0) and odd columns are half transparent (alpha 120).
            if (transparent && (x + y) % 7 < 3)
                a = x % 2 == 0 ? 0 : 120;
            pixels[static_cast<size_t>(y) * width + x] = Argb(a, r, g, b);
        }
    }
    return pixels;
}

// Moves every channel by up to `noise` (alpha kept).
TPixels Noisy(std::mt19937& rng, TPixels pixels, int noise) {
    // Each step is uniform in [-noise, noise], so a noise of 0 returns the pixels unchanged.
    std::uniform_int_distribution<int> step(-noise, noise);
    for (uint32_t& p : pixels) {
        // Alpha is carried over as it is; only the three colour bytes are rebuilt.
        uint32_t out = p & 0xFF000000u;
        // Shifts 0, 8 and 16 are blue, green and red; each is clamped to 0..255, so 254 + 3
        // becomes 255.
        for (int shift = 0; shift < 24; shift += 8)
            out |= static_cast<uint32_t>(
                       std::clamp(static_cast<int>((p >> shift) & 0xFFu) + step(rng), 0, 255))
                   << shift;
        p = out;
    }
    return pixels;
}

// Brute-force definition: every ordered pair of distinct loaded objects goes through MatchVia, and
// a negative result means no match; a pair that matches both ways is listed twice.
TViaPairs ReferenceViaPairs(const TTable& table, const TCompareParameters& parameters) {
    TViaPairs pairs;
    const TPixelRule rule = TPixelRule::FromParameters(parameters);
    for (const TCVObject& a : table.Objects) {
        for (const TCVObject& b : table.Objects) {
            // The test compares addresses, not contents, so two objects with identical pixels are
            // still tested against each other.
            if (&a == &b || a.ImageObject == nullptr || b.ImageObject == nullptr)
                continue;
            const int via =
                MatchVia(a.ImageObject->Bitmap, b.ImageObject->Bitmap, rule, parameters.Match);
            if (via >= 0)
                pairs.emplace_back(a.FileName, b.FileName, via);
        }
    }
    // Sorting makes the list independent of the order in which workers reported, so it compares
    // equal to the engine's list.
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

// Runs the engine to completion by polling, checks that every ordered pair was counted, then
// returns its matches in the same sorted tuple form as ReferenceViaPairs.
TViaPairs EngineViaPairs(const TTable& table, const TCompareParameters& parameters, int threads,
                         const TFastCompareOptions& options = {}) {
    fixture::TRunState state;
    TFastCompareEngine engine(options);
    engine.Start(state.Job(table, parameters, threads));
    state.WaitByPolling(engine);
    // n counts every object, including ones with no picture or another size; for example, 4
    // objects give 12 ordered pairs.
    const int64_t n = static_cast<int64_t>(table.Objects.size());
    EXPECT_EQ(state.Counters.DoneCount.load(), n * (n - 1));
    TViaPairs pairs;
    for (uint64_t k = 0; k < state.Matches.Count(); ++k) {
        const TMatchItem& item = state.Matches.Item(k);
        pairs.emplace_back(item.FileName1, item.FileName2, item.Via);
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

// One tolerance serves all four channels; the cast to uint8_t means it must lie in 0..255.
TCompareParameters Parameters(int width, int height, int tolerance, int allowed,
                              const TMatchOptions& match) {
    TCompareParameters parameters;
    parameters.ResampleX = width;
    parameters.ResampleY = height;
    parameters.AllowedDifferentPixels = allowed;
    parameters.AlphaTolerance = parameters.RedTolerance = parameters.GreenTolerance =
        parameters.BlueTolerance = static_cast<uint8_t>(tolerance);
    parameters.Match = match;
    return parameters;
}

// Each kind of copy is found with its option on, with the way it matched, and not with it off.
TEST(MatchOptions, EachCopyIsFoundOnlyWithItsOption) {
    constexpr int Side = 24;
    std::mt19937 rng(7);
    // The opaque original and the transparent cut-out are separate drawings, taken one after the
    // other from the same generator.
    const TPixels original = Drawing(rng, Side, Side, false);
    const TBitmap32 bitmap = BitmapOf(Side, Side, original);
    const TPixels cutOut = Drawing(rng, Side, Side, true);
    TBitmap32 flatWhite, flatBlack, grey;
    FormOf(BitmapOf(Side, Side, cutOut), TMatchForm::FlattenedOverWhite, false, flatWhite);
    FormOf(BitmapOf(Side, Side, cutOut), TMatchForm::FlattenedOverBlack, false, flatBlack);
    FormOf(bitmap, TMatchForm::Grey, false, grey);

    struct TCase {
        const char* Name;
        TPixels First, Second;
        TMatchOptions On;
        int Via;
    };
    std::vector<TCase> cases;
    // Each non-identity orientation becomes its own case, expecting the via value that ViaOf gives
    // for that orientation.
    const TMatchOptions rotations{.RotationsAndMirrors = true};
    for (const TOrientation o : AllOrientations) {
        if (o == TOrientation::Identity)
            continue;
        TBitmap32 turned;
        Orient(bitmap, o, turned);
        cases.push_back({"orientation", original, PixelsOf(turned), rotations, ViaOf(o)});
    }
    cases.push_back({"grey", original, PixelsOf(grey), {.GreyCopies = true}, mvGrey});
    // The white-flattened copy gets noise of at most 3, which stays inside the tolerance of 10
    // used below.
    cases.push_back({"over white",
                     cutOut,
                     Noisy(rng, PixelsOf(flatWhite), 3),
                     {.TransparentPictures = true},
                     mvFlattened});
    cases.push_back(
        {"over black", cutOut, PixelsOf(flatBlack), {.TransparentPictures = true}, mvFlattened});
    // The same cut-out with other colour under its transparent pixels.
    TPixels hiddenChanged = cutOut;
    // The XOR changes the colour bytes of fully transparent pixels only; alpha stays 0, so only
    // the colour nobody sees differs.
    for (uint32_t& p : hiddenChanged) {
        if (p >> 24 == 0)
            p ^= 0x00FFFFFFu;
    }
    cases.push_back({"hidden colour", cutOut, hiddenChanged, {.TransparentPictures = true}, 0});

    for (const TCase& c : cases) {
        // The via value is added to the trace because the eight orientation cases all share one
        // name.
        SCOPED_TRACE(c.Name + std::to_string(c.Via));
        TTable table;
        table.Add(Side, Side, c.First);
        table.Add(Side, Side, c.Second);
        // With default options and tolerance 10, allowing 2 differing pixels, none of these copies
        // may match.
        const TViaPairs off = EngineViaPairs(table, Parameters(Side, Side, 10, 2, {}), 2);
        EXPECT_TRUE(off.empty());
        const TCompareParameters on = Parameters(Side, Side, 10, 2, c.On);
        const TViaPairs found = EngineViaPairs(table, on, 2);
        // Two entries means the pair was found in both orders.
        ASSERT_EQ(found.size(), 2u);
        // After sorting, found[0] is the pair whose first name sorts lower.
        EXPECT_EQ(std::get<2>(found[0]), c.Via);
        EXPECT_EQ(found, ReferenceViaPairs(table, on));
    }
}

// Random tables of pictures and their transformed, grey and flattened near-copies: the engine
// finds exactly the pairs and ways of the definition, for each option alone and together, on
// square and other sizes, pruned and not, on one and two threads.
TEST(MatchOptions, EngineAgreesWithTheDefinition) {
    // Each option is tried alone and then all three together.
    const std::vector<TMatchOptions> optionSets{
        {.RotationsAndMirrors = true},
        {.GreyCopies = true},
        {.TransparentPictures = true},
        {.RotationsAndMirrors = true, .GreyCopies = true, .TransparentPictures = true},
    };
    // The unpruned engine runs on a single thread below, while the default engine uses two, so
    // both paths are checked against the same reference.
    TFastCompareOptions unpruned;
    unpruned.Pruning = false;
    for (const auto& [width, height] : {std::pair{16, 16}, std::pair{18, 12}}) {
        for (size_t set = 0; set < optionSets.size(); ++set) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " set " +
                         std::to_string(set));
            // The seed depends on the set and the width, so each combination is reproducible and
            // differs from the others.
            std::mt19937 rng(static_cast<unsigned>(100 + set + width));
            TTable table;
            std::uniform_int_distribution<int> pick(0, 9);
            // There are 14 originals, each with 0 to 3 copies. pick gives 0..9, so kinds 0-3 (40%)
            // are orientations, 4-5 grey, 6-7 flattened and 8-9 plain copies.
            for (int k = 0; k < 14; ++k) {
                // pick < 3 makes about 30% of the originals transparent.
                const TPixels original = Drawing(rng, width, height, pick(rng) < 3);
                const TBitmap32 bitmap = BitmapOf(width, height, original);
                table.Add(width, height, original);
                for (int copies = pick(rng) % 4; copies > 0; --copies) {
                    TBitmap32 copy;
                    const int kind = pick(rng);
                    if (kind < 4) {
                        const auto o = AllOrientations[static_cast<size_t>(pick(rng) % 8)];
                        // A square picture may take any of the eight orientations; otherwise the
                        // source is the bitmap or its TurnedOf, oriented by one of the
                        // SizeKeepingOrientations.
                        if (width == height)
                            Orient(bitmap, o, copy);
                        else
                            Orient(pick(rng) < 5 ? bitmap : TurnedOf(bitmap),
                                   SizeKeepingOrientations[static_cast<size_t>(pick(rng) % 4)],
                                   copy);
                    } else if (kind < 6) {
                        FormOf(bitmap, TMatchForm::Grey, false, copy);
                    } else if (kind < 8) {
                        FormOf(bitmap,
                               kind == 6 ? TMatchForm::FlattenedOverWhite
                                         : TMatchForm::FlattenedOverBlack,
                               false, copy);
                    } else {
                        copy = bitmap;
                    }
                    // Every copy gets its own noise level of 0..9, so some land inside tolerance 6
                    // and some do not.
                    table.Add(width, height, Noisy(rng, PixelsOf(copy), pick(rng)));
                }
            }
            // These two extra objects must be skipped by both sides, yet still counted in
            // DoneCount.
            table.Add(0, 0, {});                                                  // failed to load
            table.Add(width + 1, height, Drawing(rng, width + 1, height, false)); // other size
            const TCompareParameters parameters =
                Parameters(width, height, 6, width * height / 40, optionSets[set]);
            const TViaPairs expected = ReferenceViaPairs(table, parameters);
            // A non-empty reference ensures that the agreement below is not trivially true.
            EXPECT_FALSE(expected.empty());
            EXPECT_EQ(EngineViaPairs(table, parameters, 2), expected);
            EXPECT_EQ(EngineViaPairs(table, parameters, 1, unpruned), expected);
        }
    }
}

// A stop in a later pass ends the run there: every worker gone, the count short of the whole.
TEST(MatchOptions, StopEndsEveryPass) {
    // The table holds 60 pictures of 12×12, every third one transparent, each with noise 2.
    std::mt19937 rng(3);
    TTable table;
    for (int k = 0; k < 60; ++k)
        table.Add(12, 12, Noisy(rng, Drawing(rng, 12, 12, k % 3 == 0), 2));
    // The stop is requested at the 1st, 100th and 300th compare call, so it lands at different
    // points of the run.
    for (const int stopAfter : {1, 100, 300}) {
        fixture::TRunState state;
        TFastCompareEngine engine;
        TCompareJob job = state.Job(
            table, Parameters(12, 12, 255, 0, {.GreyCopies = true, .TransparentPictures = true}),
            2);
        job.Parameters.RedTolerance = 40; // only the grey pass has a channel to scan
        std::atomic<int> calls{0};
        // The counter is atomic because the callback runs on both worker threads, and only the
        // call that reaches stopAfter requests the stop.
        job.BeforeCompare = [&](int64_t, int64_t) {
            if (++calls == stopAfter)
                engine.RequestStop();
        };
        engine.Start(job);
        state.WaitByPolling(engine);
        // Once polling ends, no compare thread may still be counted as running.
        EXPECT_EQ(state.Counters.RunningCompareThreads.load(), 0);
        // A finished run would count 60 * 59 = 3540 ordered pairs, so a lower count shows the stop
        // ended it early.
        EXPECT_LT(state.Counters.DoneCount.load(), 60 * 59);
        // At least stopAfter calls happened, so the stop was really requested before the end.
        EXPECT_GE(calls.load(), stopAfter);
    }
}

} // namespace
} // namespace qvx
