/*
 * Splits the comparison of every picture with every other into slices and plans which slice pairs
 * meet and in what runs. SliceOf cuts the objects into one contiguous range per worker, and the
 * ring functions choose for each worker the slices it meets so that each unordered pair of slices
 * is met once. BlockRuns turns a slice pair into at most two compare runs that leave out
 * collection-against-collection pairs. CompareBlock runs each of those on a fresh engine over a
 * copied table and can stop early through a shared flag. CompareInBlocks walks all workers and
 * their slices one after another on the calling thread.
 */
#include "compare/blockplan.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace qvx {

// Integer division spreads the remainder over the later slices, e.g. count 10 and 3 workers give
// [0,3), [3,6), [6,10); a worker count below 1 is treated as 1.
TSliceRange SliceOf(int64_t count, int workers, int slice) {
    const int64_t k = std::max(1, workers);
    return {count * slice / k, count * (slice + 1) / k};
}

// Steps after the own slice; with 4 workers that is 2, with 3 workers 1.
int RingSteps(int workers) {
    return std::max(0, workers / 2);
}

// Slice met at a step: the one step places further round the ring, e.g. worker 3 of 4 at step 1
// meets slice 0.
int VisitingSlice(int workers, int worker, int step) {
    return (worker + step) % std::max(1, workers);
}

// With an even count, the last step pairs each worker with the one half the ring away, so both
// halves would meet the same pair; only the lower half compares then. For 4 workers: step 1 gives
// 0-1, 1-2, 2-3, 3-0 and step 2 only 0-2 and 1-3, six pairs in all, each pair of slices once.
bool ComparesAtStep(int workers, int worker, int step) {
    if (step < 1 || step > RingSteps(workers))
        return false;
    return workers % 2 != 0 || step < workers / 2 || worker < workers / 2;
}

// Each run holds one or two table ranges, a collection start counted from the start of that run's
// own table (-1 for none) and whether only pairs across the two ranges count. With collectionFrom
// 5, a=[3,6) and b=[6,9), only a's new part [3,5) against all of b is planned, since b has no new
// pictures.
std::vector<TBlockRun> BlockRuns(TSliceRange a, TSliceRange b, int64_t collectionFrom) {
    std::vector<TBlockRun> runs;
    runs.reserve(2);
    const bool collection = collectionFrom >= 0;
    // The new pictures of a slice, then its collection pictures.
    const auto newPart = [&](TSliceRange s) {
        // Without a collection the whole slice counts as new and the collection part is an empty
        // range at its end.
        return collection ? TSliceRange{s.Begin, std::clamp(collectionFrom, s.Begin, s.End)} : s;
    };
    const auto collectionPart = [&](TSliceRange s) {
        return collection ? TSliceRange{std::clamp(collectionFrom, s.Begin, s.End), s.End}
                          : TSliceRange{s.End, s.End};
    };
    // A slice met with itself needs at least two pictures and one new one; its collection start is
    // its count of new pictures when collection pictures follow them, else -1.
    if (a.Begin == b.Begin && a.End == b.End) {
        const TSliceRange fresh = newPart(a);
        if (fresh.Size() > 0 && a.Size() > 1)
            runs.push_back({a, {}, collectionPart(a).Size() > 0 ? fresh.Size() : -1, false});
        return runs;
    }
    // Across the two slices, leaving out the pairs of two collection pictures: a's new pictures
    // with all of b, then b's new pictures with a's collection pictures.
    const TSliceRange aNew = newPart(a), aCollection = collectionPart(a), bNew = newPart(b);
    if (aNew.Size() > 0 && b.Size() > 0)
        runs.push_back({aNew, b, aNew.Size(), true});
    if (bNew.Size() > 0 && aCollection.Size() > 0)
        runs.push_back({bNew, aCollection, bNew.Size(), true});
    return runs;
}

std::vector<TBlockRun> BlockRuns(int64_t count, int workers, int first, int second,
                                 int64_t collectionFrom) {
    return BlockRuns(SliceOf(count, workers, first), SliceOf(count, workers, second),
                     collectionFrom);
}

std::vector<int> SlicesMetBy(int workers, int worker) {
    std::vector<int> slices{worker};
    for (int step = 1; step <= RingSteps(workers); ++step)
        if (ComparesAtStep(workers, worker, step))
            slices.push_back(VisitingSlice(workers, worker, step));
    return slices;
}

// A run over one range counts as the job does; a cross run counts each pair in both orders, e.g. 2
// by 3 pictures gives 12.
int64_t OrderedPairsOf(const TBlockRun& run) {
    if (run.Second.Size() == 0)
        return TCompareJob::OrderedPairsOf(static_cast<size_t>(run.First.Size()),
                                           run.CollectionFrom);
    return 2 * run.First.Size() * run.Second.Size();
}

// The run's two ranges are copied one after the other into a table of their own, so the run's
// collection start and cross-pair split are indices into that table, not into objects.
bool CompareBlock(std::span<const TCVObject> objects, const std::vector<TBlockRun>& runs,
                  const TCompareJob& jobTemplate,
                  const std::function<std::unique_ptr<TCompareEngine>()>& makeEngine,
                  TMatchesListHolder& matches, const std::atomic<bool>* stop, int64_t* done) {
    for (const TBlockRun& run : runs) {
        if (stop && stop->load())
            return false;
        std::vector<TCVObject> table;
        table.reserve(static_cast<size_t>(run.First.Size() + run.Second.Size()));
        for (const TSliceRange part : {run.First, run.Second})
            for (int64_t k = part.Begin; k < part.End; ++k)
                table.push_back(objects[static_cast<size_t>(k)]);
        TCompareCounters counters;
        TCompareJob job = jobTemplate;
        job.PictureObjects = table;
        job.CollectionFrom = run.CollectionFrom;
        job.CrossPairsOnly = run.CrossPairsOnly;
        job.Counters = &counters;
        job.Matches = &matches;
        const std::unique_ptr<TCompareEngine> engine = makeEngine();
        engine->Start(job);
        // With a stop flag, the running threads are polled every 10 ms and the engine is
        // terminated as soon as the flag is set; that run's done count is then not added. Without
        // one, Wait alone blocks until the run ends.
        if (stop) {
            while (counters.RunningCompareThreads.load() > 0) {
                if (stop->load()) {
                    engine->Terminate();
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        engine->Wait();
        if (done)
            *done += counters.DoneCount.load();
    }
    // A stop set during the last run's wait still reports false.
    return !(stop && stop->load());
}

// Blocks run one at a time on this thread in worker order; the first block that reports a stop
// ends the whole compare with false.
bool CompareInBlocks(std::span<const TCVObject> objects, int workers,
                     const TCompareJob& jobTemplate,
                     const std::function<std::unique_ptr<TCompareEngine>()>& makeEngine,
                     TMatchesListHolder& matches, const std::atomic<bool>* stop, int64_t* done) {
    const auto count = static_cast<int64_t>(objects.size());
    for (int worker = 0; worker < workers; ++worker)
        for (const int slice : SlicesMetBy(workers, worker))
            if (!CompareBlock(objects,
                              BlockRuns(count, workers, worker, slice, jobTemplate.CollectionFrom),
                              jobTemplate, makeEngine, matches, stop, done))
                return false;
    return true;
}

} // namespace qvx
