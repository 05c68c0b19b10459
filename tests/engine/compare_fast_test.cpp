#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "compare/fastcompare.h"
#include "compare_fixtures.h"
#include "compare_reference.h"

namespace qvx {
namespace {

using fixture::ReferencePairs;
using fixture::TPairs;
using fixture::TTable;
using TPixels = std::vector<uint32_t>;

uint32_t Argb(int a, int r, int g, int b) {
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 |
           static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

int ChannelAt(uint32_t pixel, int c) { // c: 0 blue, 1 green, 2 red, 3 alpha
    return static_cast<int>((pixel >> (8 * c)) & 0xFFu);
}

uint32_t WithChannel(uint32_t pixel, int c, int value) {
    return (pixel & ~(0xFFu << (8 * c))) | static_cast<uint32_t>(value) << (8 * c);
}

struct TRun : fixture::TRunState {
    std::unique_ptr<TFastCompareEngine> Engine;

    explicit TRun(const TFastCompareOptions& options = {})
        : Engine(std::make_unique<TFastCompareEngine>(options)) {}

    void WaitByPolling() { TRunState::WaitByPolling(*Engine); }
};

// Runs a whole stage and checks what every finished run must leave behind.
TPairs RunToEnd(const TTable& table, const TCompareParameters& parameters,
                const TFastCompareOptions& options, int threads,
                TFastCompareStats* stats = nullptr) {
    TRun run(options);
    run.Engine->Start(run.Job(table, parameters, threads));
    run.WaitByPolling();
    const int64_t n = static_cast<int64_t>(table.Objects.size());
    EXPECT_EQ(run.Counters.DoneCount.load(), n * (n - 1));
    EXPECT_EQ(run.Counters.RunningCompareThreads.load(), 0);
    EXPECT_EQ(static_cast<int64_t>(run.Matches.Count()), 2 * run.Engine->Stats().Matching);
    // Each test only sees what the one before it kept.
    const TFastCompareStats figures = run.Engine->Stats();
    if (options.Pruning && !options.FailPreparation) {
        EXPECT_LE(figures.Visited, figures.Pairs);
        EXPECT_LE(figures.PastQuarters, figures.Visited);
        EXPECT_LE(figures.PastCoarse, figures.PastQuarters);
        EXPECT_LE(figures.PastFine, figures.PastCoarse);
        EXPECT_LE(figures.Scanned, figures.PastFine);
    }
    EXPECT_LE(figures.Rejected, figures.Scanned);
    EXPECT_EQ(figures.ScannedPixels > 0, figures.Rejected > 0);
    if (stats != nullptr)
        *stats = run.Engine->Stats();
    return run.SortedPairs();
}

// Smooth gradients, a few flat shapes and a little noise: what pruning meets in practice.
TPixels DrawPicture(std::mt19937& rng, int width, int height) {
    const auto uniform = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    int from[4], to[4];
    for (int c = 0; c < 4; ++c) {
        from[c] = uniform(0, 255);
        to[c] = uniform(0, 255);
    }
    if (uniform(0, 3) != 0)
        from[3] = to[3] = 255; // mostly opaque
    const double angle = uniform(0, 359) * 3.14159265 / 180;
    const double dx = std::cos(angle) / (width + height), dy = std::sin(angle) / (width + height);
    TPixels pixels(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double t =
                std::clamp(0.5 + x * dx + y * dy - (width * dx + height * dy) / 2, 0.0, 1.0);
            uint32_t p = 0;
            for (int c = 0; c < 4; ++c)
                p = WithChannel(p, c, static_cast<int>(from[c] + (to[c] - from[c]) * t));
            pixels[static_cast<size_t>(y) * width + x] = p;
        }
    }
    for (int s = uniform(0, 3); s > 0; --s) {
        const uint32_t colour = Argb(255, uniform(0, 255), uniform(0, 255), uniform(0, 255));
        const int x0 = uniform(0, width - 1), y0 = uniform(0, height - 1);
        const int x1 = std::min(width, x0 + uniform(2, width / 2 + 2));
        const int y1 = std::min(height, y0 + uniform(2, height / 2 + 2));
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x)
                pixels[static_cast<size_t>(y) * width + x] = colour;
        }
    }
    const int noise = uniform(0, 6);
    for (uint32_t& p : pixels) {
        for (int c = 0; c < 3; ++c)
            p = WithChannel(p, c, std::clamp(ChannelAt(p, c) + uniform(-noise, noise), 0, 255));
    }
    return pixels;
}

// A copy of source in which exactly `differing` positions (as far as the channel values allow)
// have one channel past its tolerance, and every other channel moves by up to its tolerance,
// often exactly by it.
TPixels NearCopy(std::mt19937& rng, const TPixels& source, const int tolerance[4], int differing) {
    const auto uniform = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    TPixels copy = source;
    std::vector<size_t> order(copy.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t k = 0; k < order.size(); ++k) {
        uint32_t p = copy[order[k]];
        const int over = static_cast<int>(k) < differing ? uniform(0, 3) : -1;
        for (int c = 0; c < 4; ++c) {
            const int v = ChannelAt(p, c);
            const int t = tolerance[c];
            int delta = uniform(0, 2) == 0 ? uniform(0, t) : t;
            if (c == over)
                delta = std::min(255, t + uniform(1, 40));
            const int moved = v + delta <= 255 ? v + delta : v - delta;
            p = WithChannel(p, c, std::clamp(moved, 0, 255));
        }
        copy[order[k]] = p;
    }
    return copy;
}

// Routes the vector kernels to one instruction set at a time (every one this build has and
// this CPU runs), then back to the best.
template <class F> void ForEachTarget(F&& body) {
    for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
        SCOPED_TRACE(std::string("target ") + hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        hwy::GetChosenTarget().Update(hwy::SupportedTargets());
        body();
    }
    hwy::SetSupportedTargetsForTest(0);
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
}

TEST(FastCompare, VectorScanFollowsTheRuleOnEveryTarget) {
    std::mt19937 rng(4711);
    const auto uniform = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    struct TCase {
        int Width, Height, Tolerance[4];
        int32_t Allowed;
        int Differing;
    };
    std::vector<TCase> cases;
    for (int k = 0; k < 40; ++k) {
        // Sizes that leave every kind of tail after whole vectors.
        TCase c{uniform(1, 70), uniform(1, 9), {}, 0, 0};
        for (int& t : c.Tolerance)
            t = uniform(0, 4) == 0 ? 255 : uniform(0, 60);
        const int pixels = c.Width * c.Height;
        c.Allowed = uniform(-1, pixels);
        c.Differing = std::clamp(c.Allowed + uniform(-1, 1), 0, pixels);
        cases.push_back(c);
    }
    int matches = 0;
    ForEachTarget([&] {
        for (const TCase& c : cases) {
            TTable table;
            const TPixels base = DrawPicture(rng, c.Width, c.Height);
            table.Add(c.Width, c.Height, base);
            table.Add(c.Width, c.Height, NearCopy(rng, base, c.Tolerance, c.Differing));
            const TPixelRule rule{c.Allowed, static_cast<uint8_t>(c.Tolerance[3]),
                                  static_cast<uint8_t>(c.Tolerance[2]),
                                  static_cast<uint8_t>(c.Tolerance[1]),
                                  static_cast<uint8_t>(c.Tolerance[0])};
            int32_t expected = 0;
            ASSERT_EQ(reference::Compare(table.Objects[0], table.Objects[1], c.Allowed,
                                         rule.AlphaTolerance, rule.RedTolerance,
                                         rule.GreenTolerance, rule.BlueTolerance, expected),
                      0);
            const TBitmap32& a = table.Objects[0].ImageObject->Bitmap;
            const TBitmap32& b = table.Objects[1].ImageObject->Bitmap;
            ASSERT_EQ(FastBitmapsMatch(a, b, rule), expected != 0)
                << c.Width << "x" << c.Height << " allowed " << c.Allowed;
            ASSERT_EQ(FastBitmapsMatch(b, a, rule), expected != 0);
            matches += expected != 0;
        }
    });
    EXPECT_GT(matches, 10);
}

// Near-copies built so that the block-sum bound is exactly the number of differing positions:
// every other position sits right at the tolerance, in the same direction as the differing
// ones, which sit at the far end of the channel. One position too few pruned or one too many
// kept shows here.
TEST(FastCompare, BoundsAreTightButNeverPruneAMatch) {
    struct TCase {
        const char* Name;
        int Channel; // 0 blue, 1 green, 2 red, 3 alpha
        int Tolerance;
        bool Upward;
        bool Spread; // differing positions spread over the picture, else the first rows
    };
    const TCase cases[] = {
        {"red, tolerance 25, upward", 2, 25, true, true},
        {"red, tolerance 25, downward, first rows", 2, 25, false, false},
        {"alpha, tolerance 0", 3, 0, true, true},
        {"blue, tolerance 254", 0, 254, false, true},
        {"green, tolerance 100, first rows", 1, 100, true, false},
        {"green, tolerance 7", 1, 7, false, true},
    };
    TCompareParameters parameters;
    parameters.AllowedDifferentPixels = ComputeAllowedDifferentPixels(75, 75, 100);
    ASSERT_EQ(parameters.AllowedDifferentPixels, 562);
    const int pixels = 75 * 75;
    TFastCompareOptions coarseOnly;
    coarseOnly.FineLevel = false;
    TFastCompareOptions singlePixels;
    singlePixels.FineBlockSide = 1;
    singlePixels.CoarseGroup = 16;
    ForEachTarget([&] {
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            parameters.AlphaTolerance = parameters.RedTolerance = parameters.GreenTolerance =
                parameters.BlueTolerance = 30;
            uint8_t* tolerance[4] = {&parameters.BlueTolerance, &parameters.GreenTolerance,
                                     &parameters.RedTolerance, &parameters.AlphaTolerance};
            *tolerance[c.Channel] = static_cast<uint8_t>(c.Tolerance);
            const int low = c.Upward ? 0 : 255;
            const int step = c.Upward ? 1 : -1;
            const uint32_t base = WithChannel(Argb(255, 90, 120, 150), c.Channel, low);
            TTable table;
            table.AddFilled(75, 75, base);
            for (const int differing : {562, 563}) {
                TPixels copy(static_cast<size_t>(pixels),
                             WithChannel(base, c.Channel, low + step * c.Tolerance));
                for (int k = 0; k < differing; ++k) {
                    const int at = c.Spread ? k * pixels / differing : k;
                    copy[static_cast<size_t>(at)] = WithChannel(base, c.Channel, 255 - low);
                }
                table.Add(75, 75, copy);
            }
            // The two copies may match each other; the base matches only the first.
            const TPairs expected = ReferencePairs(table, parameters);
            ASSERT_TRUE(std::count(expected.begin(), expected.end(),
                                   std::make_pair(std::string("/p/0"), std::string("/p/1"))));
            ASSERT_FALSE(std::count(expected.begin(), expected.end(),
                                    std::make_pair(std::string("/p/0"), std::string("/p/2"))));
            for (const TFastCompareOptions& options :
                 {TFastCompareOptions{}, coarseOnly, singlePixels})
                EXPECT_EQ(RunToEnd(table, parameters, options, 2), expected);
        }
    });
}

// A matching pair whose whole-picture sums lie exactly the allowed distance apart on the two
// channels that the pictures are grouped by (rather than sorted on), one going up, the other up
// or down, with every offset of the sums: no grouping may keep such a pair apart. Decoys that
// spread widely in a third channel make it the one sorted on.
TEST(FastCompare, PairsAtTheLimitAreFoundWhateverTheirSums) {
    TCompareParameters parameters;
    parameters.AlphaTolerance = parameters.RedTolerance = parameters.GreenTolerance =
        parameters.BlueTolerance = 0;
    parameters.AllowedDifferentPixels = ComputeAllowedDifferentPixels(10, 10, 10);
    ASSERT_EQ(parameters.AllowedDifferentPixels, 1); // sums may differ by 255 per channel
    for (int c = 0; c < 4; ++c) {
        const int up = c, other = (c + 1) % 4, sorted = (c + 2) % 4;
        for (const bool otherUp : {true, false}) {
            for (int offset = 0; offset < 63; ++offset) {
                SCOPED_TRACE("channels " + std::to_string(up) + ", " + std::to_string(other) +
                             (otherUp ? " up" : " down") + ", offset " + std::to_string(offset));
                uint32_t plain =
                    WithChannel(WithChannel(Argb(128, 128, 128, 128), up, 0), other, 0);
                TPixels base(100, plain);
                base[0] = WithChannel(plain, other, otherUp ? 0 : 255);
                base[99] = WithChannel(WithChannel(plain, up, offset), other, offset);
                TPixels copy = base; // one differing position, two channels 255 apart
                copy[0] = WithChannel(WithChannel(base[0], up, 255), other, otherUp ? 255 : 0);
                TTable table;
                table.Add(10, 10, base);
                table.Add(10, 10, copy);
                for (int k = 0; k < 4; ++k)
                    table.AddFilled(10, 10, WithChannel(plain, sorted, 10 + 80 * k));
                const TPairs expected = {{"/p/0", "/p/1"}, {"/p/1", "/p/0"}};
                ASSERT_EQ(ReferencePairs(table, parameters), expected);
                ASSERT_EQ(RunToEnd(table, parameters, {}, 1), expected);
            }
        }
    }
}

TEST(FastCompare, BrokenAndOddSizedEntries) {
    struct TCase {
        const char* Name;
        int Tolerance; // all four channels
        int Position;  // P
    };
    const TCase cases[] = {
        {"defaults", 25, 100},
        {"exact", 0, 0},
        {"no channel can differ", 255, 0},
        {"every position may differ", 0, 1000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTable table;
        table.AddFilled(12, 10, 0xFF336699u);          // 0
        table.Add(0, 0, {});                           // 1 failed to decode
        table.AddFilled(12, 10, 0xFF336699u);          // 2
        table.Add(12, 10, {}, false);                  // 3 no image object
        table.AddFilled(10, 12, 0xFF336699u);          // 4 other size, transposed
        table.AddFilled(10, 12, 0xFF336699u);          // 5
        table.AddFilled(12, 10, Argb(0, 200, 10, 10)); // 6 differs everywhere from 0 and 2
        TCompareParameters parameters;
        parameters.AlphaTolerance = parameters.RedTolerance = parameters.GreenTolerance =
            parameters.BlueTolerance = static_cast<uint8_t>(c.Tolerance);
        parameters.AllowedDifferentPixels = ComputeAllowedDifferentPixels(12, 10, c.Position);
        const TPairs expected = ReferencePairs(table, parameters);
        for (const bool pruning : {true, false}) {
            TFastCompareOptions options;
            options.Pruning = pruning;
            EXPECT_EQ(RunToEnd(table, parameters, options, 3), expected) << "pruning " << pruning;
        }
    }
}

// Random tables of natural-looking pictures, near-copies around the allowance and broken
// entries, over the whole range of settings: the fast engine must find exactly the ordered
// pairs that the literal rule finds, whichever of its parts are switched on, and with its
// defaults on every instruction set. Some tables are wholly opaque, as photographs are.
TEST(FastCompare, FindsExactlyTheReferencePairs) {
    std::mt19937 rng(8086);
    const auto uniform = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    std::vector<TFastCompareOptions> variants(8);
    variants[1].Pruning = false;
    variants[2].FineLevel = false;
    variants[3].FineBlockSide = 3;
    variants[3].CoarseGroup = 5;
    variants[4].FineBlockSide = 16;
    variants[4].TileRows = 1;
    variants[5].FailPreparation = true; // no summaries to prune with: still every match
    variants[6].GroupByColumn = false;
    variants[7].CoarseCopy = false;
    variants[7].GroupByColumn = false; // the fine test too reads where the coarse one did
    int64_t matchingPairs = 0;
    TFastCompareStats total;
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool large = round % 4 == 0;
        const int width = large ? uniform(150, 200) : uniform(10, 80);
        const int height = large ? uniform(110, 150) : uniform(10, 60);
        int tolerance[4]; // blue, green, red, alpha
        const int style = round % 5;
        for (int c = 0; c < 4; ++c) {
            tolerance[c] = style == 0   ? uniform(0, 255)
                           : style == 1 ? 255 - uniform(0, 1) // the loosest settings
                           : style == 2 ? 0
                                        : uniform(0, 60);
        }
        if (style == 3)
            tolerance[1] = tolerance[2] = tolerance[0];
        TCompareParameters parameters;
        parameters.ResampleX = width;
        parameters.ResampleY = height;
        const int position = style == 1           ? 900
                             : uniform(0, 4) == 0 ? uniform(0, 900)
                                                  : uniform(0, 150);
        parameters.AllowedDifferentPixels = ComputeAllowedDifferentPixels(width, height, position);
        parameters.BlueTolerance = static_cast<uint8_t>(tolerance[0]);
        parameters.GreenTolerance = static_cast<uint8_t>(tolerance[1]);
        parameters.RedTolerance = static_cast<uint8_t>(tolerance[2]);
        parameters.AlphaTolerance = static_cast<uint8_t>(tolerance[3]);
        const int allowed = parameters.AllowedDifferentPixels;
        TTable table;
        std::vector<TPixels> drawn;
        const bool opaque = round % 3 == 1;
        const auto add = [&](TPixels pixels) {
            if (opaque) {
                for (uint32_t& p : pixels)
                    p |= 0xFF000000u;
            }
            drawn.push_back(std::move(pixels));
            table.Add(width, height, drawn.back());
        };

        const int n = large ? uniform(8, 14) : uniform(20, 60);
        for (int k = 0; k < n; ++k) {
            const int kind = uniform(0, 19);
            if (kind == 0) {
                table.Add(0, 0, {});
            } else if (kind == 1) {
                table.Add(width, height, {}, false);
            } else if (kind == 2) {
                table.Add(width + 1, height, TPixels(static_cast<size_t>(width + 1) * height));
            } else if (kind < 9 || drawn.empty()) {
                add(DrawPicture(rng, width, height));
            } else {
                const TPixels& source =
                    drawn[static_cast<size_t>(uniform(0, static_cast<int>(drawn.size()) - 1))];
                const int differing = kind == 9 ? 0 : std::max(0, allowed + uniform(-2, 2));
                add(NearCopy(rng, source, tolerance, differing));
            }
        }
        const TPairs expected = ReferencePairs(table, parameters);
        matchingPairs += static_cast<int64_t>(expected.size());
        const int threads = uniform(1, 3);
        ForEachTarget([&] { ASSERT_EQ(RunToEnd(table, parameters, {}, threads), expected); });
        for (size_t v = 0; v < variants.size(); ++v) {
            TFastCompareStats stats;
            ASSERT_EQ(RunToEnd(table, parameters, variants[v], uniform(1, 3), &stats), expected)
                << "variant " << v;
            if (v == 0) {
                total.Pairs += stats.Pairs;
                total.Visited += stats.Visited;
                total.Scanned += stats.Scanned;
            }
        }
    }
    // Both outcomes common, and most pairs settled without their pixels, or the comparison
    // proves little.
    EXPECT_GT(matchingPairs, 500);
    EXPECT_LT(total.Visited, total.Pairs * 3 / 4);
    EXPECT_LT(total.Scanned, total.Pairs / 2);
}

// Identical pictures and nothing allowed to differ: no pair can be decided without its
// pixels, so every pair reaches the hook.
TCompareParameters Exact() {
    TCompareParameters parameters;
    parameters.AllowedDifferentPixels = 0;
    return parameters;
}

TTable IdenticalPictures(int n) {
    TTable table;
    for (int k = 0; k < n; ++k)
        table.AddFilled(10, 10, 0xFF808080u);
    return table;
}

TEST(FastCompare, StopEndsAtTheNextCheck) {
    const TTable table = IdenticalPictures(80);
    TRun run;
    TCompareJob job = run.Job(table, Exact(), 1);
    int seen = 0;
    job.BeforeCompare = [&](int64_t i, int64_t j) {
        EXPECT_NE(i, j);
        if (++seen == 3000)
            run.Engine->RequestStop();
    };
    run.Engine->Start(job);
    run.WaitByPolling();
    EXPECT_EQ(seen, 3000);
    EXPECT_EQ(run.Counters.RunningCompareThreads.load(), 0);
    // The pair in hand is dropped; only whole tiles of rows were published.
    EXPECT_EQ(run.Matches.Count(), 2u * 2999);
    EXPECT_GT(run.Counters.DoneCount.load(), 0);
    EXPECT_LE(run.Counters.DoneCount.load(), 2 * 2999);
}

} // namespace
} // namespace qvx
