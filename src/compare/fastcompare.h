#pragma once
/// The fast compare stage: the same match set as the faithful engine, reached with far less work.
///
///  - Each unordered pair is looked at once; a match still enters the list in both orders and
///    DoneCount still ends at N x (N - 1) (pairs never looked at count as done).
///  - Exact pruning: per picture and channel the sums over the whole picture, its quarters and
///    two grids of blocks. A position that does not differ moves a block's sum by at most the
///    tolerance t, one that differs by at most 255, so a block of n pixels whose sums differ by
///    |dS| holds at least ceil((|dS| - n t) / (255 - t)) differing positions. When these bounds add
///    up to more than AllowedDifferentPixels the pair cannot match and its pixels are never read.
///    All of it is integer arithmetic; a pair that matches is never ruled out.
///  - An index over the whole-picture sums: pictures fall into cells of a grid over two channels'
///    sums and are sorted on a third within a cell, so a picture only meets the pictures of the
///    cells within reach, and in them those within the limit on the sorted channel. Most pairs
///    are never visited one by one; those that are go through the bounds many at a time.
///  - The pixel scan that remains runs on vector registers, picked at run time for the CPU.
///    Pairs of different sizes, or with a picture that failed to load, are never compared; when
///    no channel can differ (every tolerance 255) or every position may, equal-sized pairs match
///    without a look at their pixels.
///  - Rows of the sorted order are shared out in small tiles by NextCompareIndex. The pairs
///    that a tile's rows leave after the coarse grid are tested on the fine grid and scanned
///    column by column, so that a column picture comes from memory once per tile rather than
///    once per row (passes that try one orientation). When every picture of a size is opaque
///    the alpha sums, the same everywhere, are left out of the grid tests.
///  - Memory: the compare bitmaps plus a few kilobytes of summaries per picture (their coarse
///    rows a second time, in sorted order, so that the coarse test reads a window's pictures
///    side by side), and per thread the pairs of the tile in hand (8 bytes each).
///  - Match options (Parameters.Match) run as passes, one after the other, each with the same
///    pruning: one per form (plain, grey, flattened over white, over black), each over a table
///    of the pictures in that form. Rotations and mirrors try the row picture in each
///    orientation against the column picture's own summaries (the whole-picture sums, and so
///    the index, are the same in every orientation); for other than square compare sizes a
///    second pass per form holds each picture's turned bitmap beside it. A pair found in an
///    earlier pass is not looked at again, and each pass counts for its share of DoneCount.
///    Every match carries how it matched, as the definition in matchoptions.h names it.
///
///  - With a collection (CollectionFrom) only new pictures start rows: within their cells new
///    and collection pictures are sorted apart, a new row meets the new pictures after it and
///    the collection pictures of every cell within reach, on both sides of its own, so the work
///    grows with N x M + N x N / 2, not (N + M) x (N + M) / 2. With cross pairs only (a block of
///    a split compare) a new row meets the collection pictures alone.
///
/// BeforeCompare, when set, runs before each pair whose pixels are scanned, with the two
/// picture indices (the row's picture first); pairs decided by their summaries never reach
/// it. A stop request is seen before each scan and at least every 64 pairs looked at.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "compare/compareengine.h"
#include "compare/cvcompare.h"

namespace qvx {

/// Knobs for benchmarks and tests; the defaults are what the program uses.
struct TFastCompareOptions {
    bool Pruning = true;   ///< off: every pair of equal-sized pictures is scanned
    bool FineLevel = true; ///< test the fine block grid before scanning
    /// Scan the pairs that a tile of rows leaves column by column, so that a column picture
    /// is read from memory once per tile rather than once per row.
    bool GroupByColumn = true;
    int FineBlockSide = 5; ///< side of a fine block in pixels (1 to 16)
    int CoarseGroup = 3;   ///< fine blocks per coarse block side (coarse side at most 16 pixels)
    int TileRows = 32;     ///< rows claimed at once (fewer on small tables)
    /// Copy the coarse rows of the summaries in sorted order for the coarse test (a few
    /// hundred bytes per picture), rather than read them where each picture's summary lies.
    bool CoarseCopy = true;
    /// Match-list entries (two per match) a thread keeps before it hands them to the list under
    /// one lock (1: each at once).
    int MatchBatch = 512;
    bool FailPreparation = false; ///< tests: act as if the summaries could not be made
    /// Benchmarks: off, matches carry no count of differing positions (as before counts were
    /// kept), so the cost of keeping them can be measured.
    bool KeepCounts = true;
};

/// What a finished run did, in unordered pairs.
/// With rotations and mirrors a pair is tested once per orientation, so the figures after
/// Visited may pass Pairs.
struct TFastCompareStats {
    int64_t Pairs = 0;         ///< N x (N - 1) / 2
    int64_t Visited = 0;       ///< looked at one by one (inside a sorted window)
    int64_t PastQuarters = 0;  ///< not ruled out by the sums over the quarters
    int64_t PastCoarse = 0;    ///< not ruled out by the coarse grid
    int64_t PastFine = 0;      ///< not ruled out by the fine grid (when it is tested)
    int64_t Scanned = 0;       ///< pixels read
    int64_t Rejected = 0;      ///< scanned and found not to match
    int64_t ScannedPixels = 0; ///< pixels read of the Rejected pairs
    int64_t Matching = 0;      ///< matching pairs (each entered twice)
    double PrepareSeconds = 0; ///< summaries and sorting, before the first pair
};

class TFastCompareEngine final : public TCompareEngine {
public:
    explicit TFastCompareEngine(const TFastCompareOptions& options = {});
    ~TFastCompareEngine() override;

    void Start(const TCompareJob& job) override;
    void RequestStop() override;
    void Wait() override;

    /// Figures of the last run; complete once Wait() has returned.
    TFastCompareStats Stats() const;

    struct TRun;   // shared by the workers of one Start
    struct TStage; // one pass over the pictures

private:
    TFastCompareOptions FOptions;
    std::unique_ptr<TRun> FRun;
    std::vector<std::thread> FThreads;
    std::atomic<bool> FStopRequested{false};
    TFastCompareStats FLastStats;
};

/// The fast engine with the program's defaults.
std::unique_ptr<TCompareEngine> CreateFastCompareEngine();

/// The pixel rule on two same-sized, non-empty bitmaps with the vector scan; the same answer
/// as BitmapsMatch.
bool FastBitmapsMatch(const TBitmap32& first, const TBitmap32& second, const TPixelRule& rule);

} // namespace qvx
