#pragma once
/// The compare stage as the search run sees it: every picture of the table against every other
/// one, matching ordered pairs into the match list, progress through shared counters.
///
/// Roles: workers take rows by fetch-and-add on NextCompareIndex (allocate), compare (work) and
/// add to DoneCount and the match list; only the caller's thread turns the counters into text.
/// Workers never touch the user interface and post nothing.
///
/// Contract of every engine:
///  - each ordered pair (i, j) with i != j is compared once, so a matching pair enters the list
///    in both orders and no picture is compared with itself;
///  - with a collection (CollectionFrom), no pair of two collection pictures is compared or
///    entered: the work is N x M + N x (N - 1) / 2 pairs for N new and M collection pictures;
///    with CrossPairsOnly no pair of two new pictures either: N x M pairs (the CPU engines; the
///    OpenCL one rejects it);
///  - after a run to its end DoneCount is OrderedPairs(); a stopped run publishes less;
///  - RunningCompareThreads goes back to 0 when the last worker has ended, whatever the reason;
///    lowering it is each worker's last action.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "compare/matchlist.h"
#include "picture/cvtypes.h"
#include "platform/system.h"

namespace qvx {

/// Counters shared by the workers and the thread that waits for them. Workers change them only
/// by atomic read-modify-write; the waiting thread only reads them while the stage runs.
struct TCompareCounters {
    std::atomic<int64_t> NextCompareIndex{-1}; ///< last row handed out
    std::atomic<int64_t> DoneCount{0};         ///< comparisons finished and published
    std::atomic<int32_t> RunningCompareThreads{0};
};

/// Test hook run on a worker before each pixel scan of a pair (an engine may decide some pairs
/// without one).
using TCompareHook = std::function<void(int64_t i, int64_t j)>;

/// Inputs of one compare stage. The picture table, counters and match list must stay alive, and
/// the table unchanged, until the engine's Wait() has returned.
struct TCompareJob {
    std::span<const TCVObject> PictureObjects;
    TCompareParameters Parameters;
    TCompareCounters* Counters = nullptr;
    TMatchesListHolder* Matches = nullptr;
    int ThreadCount = 0;      ///< 0: one worker per usable CPU
    bool IdlePriority = true; ///< workers yield to every other program (benchmarks turn it off)
    TWorkPriority Priority = TWorkPriority::Idle; ///< how far they yield, with IdlePriority
    TCompareHook BeforeCompare;
    /// Pictures from this index on are the collection: they are only compared with the pictures
    /// before it, never with each other. -1: no collection.
    int64_t CollectionFrom = -1;
    /// With a collection, only the pairs of a new and a collection picture: one block of a
    /// compare split over several runs, whose two slices each met themselves elsewhere.
    bool CrossPairsOnly = false;

    bool InCollection(int64_t k) const { return CollectionFrom >= 0 && k >= CollectionFrom; }
    /// Whether the pair (i, j) is compared at all.
    bool Compares(int64_t i, int64_t j) const {
        if (CollectionFrom < 0)
            return true;
        return CrossPairsOnly ? InCollection(i) != InCollection(j)
                              : !InCollection(i) || !InCollection(j);
    }
    /// The ordered pairs a run to its end compares (and counts in DoneCount).
    int64_t OrderedPairs() const {
        return OrderedPairsOf(PictureObjects.size(), CollectionFrom, CrossPairsOnly);
    }
    static int64_t OrderedPairsOf(size_t count, int64_t collectionFrom,
                                  bool crossPairsOnly = false) {
        const auto n = static_cast<int64_t>(count);
        if (collectionFrom < 0)
            return n * (n - 1);
        const int64_t m = collectionFrom < n ? n - collectionFrom : 0;
        return crossPairsOnly ? 2 * (n - m) * m : n * (n - 1) - m * (m - 1);
    }

    TWorkPriority WorkerPriority() const { return IdlePriority ? Priority : TWorkPriority::Normal; }
};

/// One way to run the compare stage; a faster engine replaces another without the caller
/// changing.
class TCompareEngine {
public:
    virtual ~TCompareEngine() = default;

    /// Resets the counters (NextCompareIndex -1, DoneCount 0), raises RunningCompareThreads once
    /// per worker before creating it, and returns while the workers run. Ends the workers of
    /// an earlier Start first. Throws when no worker can be created (none is left running).
    virtual void Start(const TCompareJob& job) = 0;

    /// Asks every worker to stop at its next check (at most one comparison later). Returns at
    /// once; safe from any thread, a worker included.
    virtual void RequestStop() = 0;

    /// Waits until every worker has ended and frees them. Not from a worker.
    virtual void Wait() = 0;

    /// Ends the stage early or tidies up after it: RequestStop, then Wait.
    void Terminate() {
        RequestStop();
        Wait();
    }
};

/// The faithful engine: compare threads that run CVCompare row by row.
std::unique_ptr<TCompareEngine> CreateCpuCompareEngine();

} // namespace qvx
