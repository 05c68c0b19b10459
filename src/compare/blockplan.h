#pragma once
/// One compare stage split over K workers (processes on several machines) so that every
/// unordered pair of pictures is compared exactly once and no worker holds more than two slices
/// of the pictures at a time.
///
/// The table falls into K slices of consecutive positions (their sizes differ by at most one).
/// Worker r loads slice r and compares it with itself. Then the slices travel round a ring: at
/// each step a worker hands the slice it visits (its own at first) to worker r - 1 and takes one
/// from worker r + 1, so at step s it holds slice (r + s) mod K beside its own and compares the
/// pairs across the two. There are K / 2 steps (rounded down). With K even the last step would
/// bring each pair of slices together twice (r with r + K/2, and r + K/2 with r); only workers
/// below K/2 compare at it.
///
/// A block is one such meeting: a slice with itself, or the pairs across two slices. With a
/// collection (a suffix of the table) the pairs of two collection pictures stay out, as in one
/// run; a block is then at most two runs of an engine.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "compare/compareengine.h"

namespace qvx {

/// Table positions [Begin, End).
struct TSliceRange {
    int64_t Begin = 0;
    int64_t End = 0;
    int64_t Size() const { return End - Begin; }
};

/// Slice `slice` of `count` positions split `workers` ways.
TSliceRange SliceOf(int64_t count, int workers, int slice);

/// Steps of the ring after the first block (a slice with itself): workers / 2.
int RingSteps(int workers);

/// The slice worker `worker` holds beside its own at step `step` (1 to RingSteps).
int VisitingSlice(int workers, int worker, int step);

/// Whether the worker compares its own slice with the visiting one at that step (false only at
/// the last step of an even ring, for the upper half of the workers).
bool ComparesAtStep(int workers, int worker, int step);

/// One engine run of a block: a table of `first`'s pictures followed by `second`'s (none for a
/// slice with itself), and how the pairs form in it.
struct TBlockRun {
    TSliceRange First;
    TSliceRange Second;          ///< empty for a slice with itself
    int64_t CollectionFrom = -1; ///< within the run's table
    bool CrossPairsOnly = false;
};

/// The runs that compare slice a with slice b (a == b: with itself) of a table whose collection
/// starts at collectionFrom (-1: none): each pair the whole table's run would compare, once.
std::vector<TBlockRun> BlockRuns(TSliceRange a, TSliceRange b, int64_t collectionFrom);

/// The same for slices first and second of count positions split workers ways.
std::vector<TBlockRun> BlockRuns(int64_t count, int workers, int first, int second,
                                 int64_t collectionFrom);

/// The slices a worker compares its own with: its own first, then the visiting slice of each
/// step it compares at.
std::vector<int> SlicesMetBy(int workers, int worker);

/// Ordered pairs of a run, as DoneCount counts them.
int64_t OrderedPairsOf(const TBlockRun& run);

/// Compares the runs of one block with a fresh engine each, on a table assembled from
/// `objects` (indexed as the whole table), into matches. The job template gives the
/// parameters, threads and priority. False when stop was raised.
bool CompareBlock(std::span<const TCVObject> objects, const std::vector<TBlockRun>& runs,
                  const TCompareJob& jobTemplate,
                  const std::function<std::unique_ptr<TCompareEngine>()>& makeEngine,
                  TMatchesListHolder& matches, const std::atomic<bool>* stop = nullptr,
                  int64_t* done = nullptr);

/// Every block of a K-way split run one after the other in this process: the matches of one
/// run over the whole table. Worker programs run only their own blocks.
bool CompareInBlocks(std::span<const TCVObject> objects, int workers,
                     const TCompareJob& jobTemplate,
                     const std::function<std::unique_ptr<TCompareEngine>()>& makeEngine,
                     TMatchesListHolder& matches, const std::atomic<bool>* stop = nullptr,
                     int64_t* done = nullptr);

} // namespace qvx
