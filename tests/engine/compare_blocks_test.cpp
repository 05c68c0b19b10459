// A compare stage split into blocks over K workers: the ring meets every pair of slices once,
// and the blocks together give exactly the match list of one run.

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "compare/blockplan.h"
#include "compare/fastcompare.h"
#include "compare/matchoptions.h"
#include "compare_fixtures.h"

namespace qvx {
namespace {

using fixture::TTable;

TEST(CompareBlocks, RingMeetsEverySliceOnceAndPassesSlicesToItsNeighbour) {
    for (int workers = 1; workers <= 9; ++workers) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        std::multiset<std::pair<int, int>> met;
        for (int worker = 0; worker < workers; ++worker)
            met.insert({worker, worker});
        for (int step = 1; step <= RingSteps(workers); ++step) {
            for (int worker = 0; worker < workers; ++worker) {
                const int visiting = VisitingSlice(workers, worker, step);
                // Taken from the next worker, which held it one step before.
                const int before = step == 1
                                       ? (worker + 1) % workers
                                       : VisitingSlice(workers, (worker + 1) % workers, step - 1);
                EXPECT_EQ(visiting, before);
                EXPECT_NE(visiting, worker);
                if (ComparesAtStep(workers, worker, step))
                    met.insert({std::min(worker, visiting), std::max(worker, visiting)});
            }
        }
        for (int a = 0; a < workers; ++a)
            for (int b = a; b < workers; ++b)
                EXPECT_EQ(met.count({a, b}), 1u) << a << " with " << b;
        EXPECT_EQ(met.size(), static_cast<size_t>(workers * (workers + 1) / 2));
    }
    // Slices cover the table in order, sizes within one of each other.
    for (const int64_t count : {0, 1, 7, 100}) {
        int64_t end = 0;
        for (int slice = 0; slice < 3; ++slice) {
            const TSliceRange range = SliceOf(count, 3, slice);
            EXPECT_EQ(range.Begin, end);
            EXPECT_LE(std::abs(range.Size() - count / 3), 1);
            end = range.End;
        }
        EXPECT_EQ(end, count);
    }
}

using TEntries = std::vector<std::tuple<std::string, std::string, uint8_t, int32_t>>;

TEntries Entries(const TMatchesListHolder& matches) {
    TEntries entries;
    for (uint64_t k = 0; k < matches.Count(); ++k) {
        const TMatchItem item = matches.Item(k);
        entries.emplace_back(item.FileName1, item.FileName2, item.Via, item.Differing);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Every split, with and without a collection and match options: the same entries (pairs, how
// they matched, their counts) as one run, and every ordered pair counted once.
TEST(CompareBlocks, BlocksGiveTheEntriesOfOneRun) {
    std::mt19937 rng(7);
    const TTable table = fixture::CopiesTable(rng, 150);
    const auto make = [] { return std::make_unique<TFastCompareEngine>(); };
    TMatchOptions rotated, grey;
    rotated.RotationsAndMirrors = true;
    grey.GreyCopies = true;
    for (const TMatchOptions& match : {TMatchOptions{}, rotated, grey}) {
        for (const int64_t collectionFrom : {int64_t{-1}, int64_t{100}, int64_t{20}}) {
            fixture::TRunState whole;
            TCompareParameters parameters;
            parameters.AllowedDifferentPixels = 4;
            parameters.AlphaTolerance = parameters.RedTolerance = parameters.GreenTolerance =
                parameters.BlueTolerance = 10;
            parameters.Match = match;
            TCompareJob job = whole.Job(table, parameters, 2);
            job.CollectionFrom = collectionFrom;
            const std::unique_ptr<TCompareEngine> engine = make();
            engine->Start(job);
            whole.WaitByPolling(*engine);
            const TEntries expected = Entries(whole.Matches);
            ASSERT_GT(expected.size(), 40u);
            for (const int workers : {1, 2, 3, 5}) {
                SCOPED_TRACE("workers " + std::to_string(workers) + ", collection from " +
                             std::to_string(collectionFrom) + ", rotations " +
                             std::to_string(match.RotationsAndMirrors));
                TMatchesListHolder matches;
                int64_t done = 0;
                ASSERT_TRUE(
                    CompareInBlocks(table.Objects, workers, job, make, matches, nullptr, &done));
                EXPECT_EQ(Entries(matches), expected);
                EXPECT_EQ(done, job.OrderedPairs());
            }
        }
    }
}

} // namespace
} // namespace qvx
