#include "compare/fastcompare.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <barrier>
#include <bit>
#include <chrono>
#include <climits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "compare/fastcompare_simd.h"
#include "compare/matchoptions.h"
#include "platform/system.h"
#include "platform/workers.h"

namespace qvx {

namespace {

// Progress is published in batches so that the threads rarely share a cache line.
constexpr int64_t PublishEvery = 4096;
// Pairs handed to the vector tests at once; also how often a stop request is looked at.
constexpr int64_t ColumnStep = 64;
// Pictures claimed at once while the summaries are made.
constexpr int64_t SummaryChunk = 16;

// Pixels are read as bytes blue, green, red, alpha.
static_assert(std::endian::native == std::endian::little);

std::string_view NameOf(const TCVObject& object) {
    return object.FileName ? std::string_view(object.FileName) : std::string_view();
}

uint32_t PackedTolerances(const TPixelRule& rule) {
    return static_cast<uint32_t>(rule.AlphaTolerance) << 24 |
           static_cast<uint32_t>(rule.RedTolerance) << 16 |
           static_cast<uint32_t>(rule.GreenTolerance) << 8 |
           static_cast<uint32_t>(rule.BlueTolerance);
}

int RoundUpToLanes(int blocks) {
    const int m = fastsimd::BlockLaneMultiple;
    return (blocks + m - 1) / m * m;
}

// Edges that cut `length` into `parts` pieces whose sizes differ by at most one.
std::vector<int> Edges(int length, int parts) {
    std::vector<int> edges(static_cast<size_t>(parts) + 1);
    for (int k = 0; k <= parts; ++k)
        edges[static_cast<size_t>(k)] = static_cast<int>(static_cast<int64_t>(k) * length / parts);
    return edges;
}

// Everything about the pictures of one size that the pair tests need.
struct TLayout {
    int Width = 0;
    int Height = 0;
    int64_t Pixels = 0;
    bool AllMatch = false; // every pair of this size matches without a look at the pixels
    int Channels = 0; // channels whose tolerance is below 255, in alpha, red, green, blue order
    int ChannelOf[4] = {};
    int64_t WholeLimit[4] = {};  // largest |dS| over the whole picture that still allows a match
    bool QuartersUsable = false; // sums over a quarter fit 32 bits
    // Index: pictures fall into cells of a grid over the whole-picture sums of two rows, and
    // within a cell are sorted on the sum of a third. A picture only meets the pictures of the
    // cells within reach and, in them, within the limit on the sorted row.
    bool Indexed = false;
    int CellRow[2] = {-1, -1}; // -1: that axis of the grid has one cell
    int64_t CellWidth[2] = {1, 1};
    int64_t CellReach[2] = {0, 0};
    int KeyRow = 0;
    size_t CellsBegin = 0, CellsEnd = 0; // its cells in TStage::Cells

    // Fine grid: FineColumns x FineRows blocks; the coarse grid groups them.
    int FineColumns = 0, FineRows = 0;
    std::vector<int> FineEdgesX, FineEdgesY;
    int CoarseColumns = 0, CoarseRows = 0;
    std::vector<int> CoarseEdgesX, CoarseEdgesY;   // in fine blocks
    std::vector<int> QuarterEdgesX, QuarterEdgesY; // in fine blocks
    fastsimd::TQuarterRule Quarter;
    std::vector<uint16_t> FineThresholds, CoarseThresholds;
    fastsimd::TGridRule Fine, Coarse;
    // The rows that the grid tests read: all, or without alpha when every picture of this size
    // is opaque (its block sums are then the same everywhere and add nothing to a bound).
    fastsimd::TGridRule FineTested, CoarseTested;
    size_t FineTestedAt = 0, CoarseTestedAt = 0; // into a summary
    size_t SummaryWords = 0;                     // coarse rows, then fine rows

    TLayout(int width, int height, const TPixelRule& rule, int64_t allowed,
            const TFastCompareOptions& options);
    void TestRowsFrom(int first);
};

// The rule for the rows of a grid from `first` on.
fastsimd::TGridRule RowsFrom(const fastsimd::TGridRule& grid, int first) {
    fastsimd::TGridRule rows = grid;
    rows.Channels = grid.Channels - first;
    rows.Thresholds = grid.Thresholds + static_cast<size_t>(first) * grid.Lanes;
    rows.SameDivisor = true;
    for (int r = 0; r < rows.Channels; ++r) {
        rows.Divisor[r] = grid.Divisor[r + first];
        rows.Reciprocal[r] = grid.Reciprocal[r + first];
        rows.SameDivisor = rows.SameDivisor && rows.Divisor[r] == rows.Divisor[0];
    }
    return rows;
}

void TLayout::TestRowsFrom(int first) {
    CoarseTested = RowsFrom(Coarse, first);
    FineTested = RowsFrom(Fine, first);
    CoarseTestedAt = static_cast<size_t>(first) * Coarse.Lanes;
    FineTestedAt =
        static_cast<size_t>(Channels) * Coarse.Lanes + static_cast<size_t>(first) * Fine.Lanes;
}

void FillGridRule(fastsimd::TGridRule& grid, std::vector<uint16_t>& thresholds,
                  const std::vector<int64_t>& blockPixels, const int tolerance[4],
                  const int channelOf[4], int channels) {
    grid.Lanes = RoundUpToLanes(static_cast<int>(blockPixels.size()));
    grid.Channels = channels;
    thresholds.assign(static_cast<size_t>(grid.Lanes) * static_cast<size_t>(channels), 0);
    grid.SameDivisor = true;
    for (int r = 0; r < channels; ++r) {
        const int t = tolerance[channelOf[r]];
        for (size_t b = 0; b < blockPixels.size(); ++b)
            thresholds[static_cast<size_t>(r) * static_cast<size_t>(grid.Lanes) + b] =
                static_cast<uint16_t>(blockPixels[b] * t);
        grid.Divisor[r] = static_cast<uint16_t>(255 - t);
        grid.Reciprocal[r] = static_cast<uint16_t>(std::min(65535, 65536 / (255 - t)));
        if (grid.Divisor[r] != grid.Divisor[0])
            grid.SameDivisor = false;
    }
    grid.Thresholds = thresholds.data();
}

TLayout::TLayout(int width, int height, const TPixelRule& rule, int64_t allowed,
                 const TFastCompareOptions& options)
    : Width(width), Height(height), Pixels(static_cast<int64_t>(width) * height) {
    const int tolerance[4] = {rule.AlphaTolerance, rule.RedTolerance, rule.GreenTolerance,
                              rule.BlueTolerance};
    for (int c = 0; c < 4; ++c) {
        if (tolerance[c] < 255) {
            ChannelOf[Channels] = c;
            WholeLimit[Channels] = Pixels * tolerance[c] + allowed * (255 - tolerance[c]);
            ++Channels;
        }
    }
    AllMatch = Channels == 0 || allowed >= Pixels;
    QuartersUsable = Pixels * 255 <= INT32_MAX;

    const int side = std::clamp(options.FineBlockSide, 1, 16);
    const int group = std::clamp(options.CoarseGroup, 1, 16 / side);
    FineColumns = (width + side - 1) / side;
    FineRows = (height + side - 1) / side;
    FineEdgesX = Edges(width, FineColumns);
    FineEdgesY = Edges(height, FineRows);
    CoarseColumns = (FineColumns + group - 1) / group;
    CoarseRows = (FineRows + group - 1) / group;
    CoarseEdgesX = Edges(FineColumns, CoarseColumns);
    CoarseEdgesY = Edges(FineRows, CoarseRows);

    std::vector<int64_t> finePixels;
    for (int by = 0; by < FineRows; ++by) {
        for (int bx = 0; bx < FineColumns; ++bx)
            finePixels.push_back(
                static_cast<int64_t>(FineEdgesX[static_cast<size_t>(bx) + 1] -
                                     FineEdgesX[static_cast<size_t>(bx)]) *
                (FineEdgesY[static_cast<size_t>(by) + 1] - FineEdgesY[static_cast<size_t>(by)]));
    }
    std::vector<int64_t> coarsePixels;
    for (int cy = 0; cy < CoarseRows; ++cy) {
        for (int cx = 0; cx < CoarseColumns; ++cx) {
            int64_t pixels = 0;
            for (int by = CoarseEdgesY[static_cast<size_t>(cy)];
                 by < CoarseEdgesY[static_cast<size_t>(cy) + 1]; ++by) {
                for (int bx = CoarseEdgesX[static_cast<size_t>(cx)];
                     bx < CoarseEdgesX[static_cast<size_t>(cx) + 1]; ++bx)
                    pixels += finePixels[static_cast<size_t>(by * FineColumns + bx)];
            }
            coarsePixels.push_back(pixels);
        }
    }
    QuarterEdgesX = Edges(FineColumns, 2);
    QuarterEdgesY = Edges(FineRows, 2);
    Quarter.Channels = Channels;
    Quarter.SameDivisor = true;
    for (int qy = 0; qy < 2; ++qy) {
        for (int qx = 0; qx < 2; ++qx) {
            int64_t pixels = 0;
            for (int by = QuarterEdgesY[static_cast<size_t>(qy)];
                 by < QuarterEdgesY[static_cast<size_t>(qy) + 1]; ++by) {
                for (int bx = QuarterEdgesX[static_cast<size_t>(qx)];
                     bx < QuarterEdgesX[static_cast<size_t>(qx) + 1]; ++bx)
                    pixels += finePixels[static_cast<size_t>(by * FineColumns + bx)];
            }
            for (int r = 0; r < Channels; ++r)
                Quarter.Thresholds[(qy * 2 + qx) * 4 + r] = static_cast<int32_t>(
                    std::min<int64_t>(pixels * tolerance[ChannelOf[r]], INT32_MAX));
        }
    }
    for (int r = 0; r < Channels; ++r) {
        Quarter.Limits[r] = static_cast<int32_t>(
            std::min<int64_t>(allowed * (255 - tolerance[ChannelOf[r]]), INT32_MAX));
        if (tolerance[ChannelOf[r]] != tolerance[ChannelOf[0]])
            Quarter.SameDivisor = false;
    }
    FillGridRule(Fine, FineThresholds, finePixels, tolerance, ChannelOf, Channels);
    FillGridRule(Coarse, CoarseThresholds, coarsePixels, tolerance, ChannelOf, Channels);
    SummaryWords = static_cast<size_t>(Channels) * static_cast<size_t>(Fine.Lanes + Coarse.Lanes);
    TestRowsFrom(0);
}

// Orders pairs packed as column << 32 | row by column (rows in any order): counting passes over
// 11 bits of the column at a time, linear in the pairs where a sort would not be.
void SortByColumn(std::vector<uint64_t>& pairs, std::vector<uint64_t>& buffer) {
    constexpr int Bits = 11;
    constexpr uint64_t Mask = (uint64_t{1} << Bits) - 1;
    uint64_t top = 0;
    for (const uint64_t pair : pairs)
        top = std::max(top, pair >> 32);
    buffer.resize(pairs.size());
    std::array<size_t, size_t{1} << Bits> counts;
    for (int shift = 32; (top >> (shift - 32)) != 0; shift += Bits) {
        counts.fill(0);
        for (const uint64_t pair : pairs)
            ++counts[(pair >> shift) & Mask];
        size_t at = 0;
        for (size_t& count : counts)
            at += std::exchange(count, at);
        for (const uint64_t pair : pairs)
            buffer[counts[(pair >> shift) & Mask]++] = pair;
        pairs.swap(buffer);
    }
}

struct TLocalStats {
    int64_t Visited = 0, PastQuarters = 0, PastCoarse = 0, PastFine = 0, Scanned = 0, Rejected = 0,
            ScannedPixels = 0, Matching = 0;
    // Matches not yet in the list: handed over a batch at a time, so that threads finding many
    // pairs do not queue on the list's lock for each.
    std::vector<TMatchPair> Found;
};

// Per-thread buffers for one run of columns.
struct TScratch {
    std::vector<uint32_t> Candidates = std::vector<uint32_t>(ColumnStep + fastsimd::RowPadding);
    std::vector<const uint16_t*> Summaries = std::vector<const uint16_t*>(ColumnStep);
    std::vector<uint32_t> Bounds = std::vector<uint32_t>(ColumnStep);
    // Column grouping: the pairs (sorted positions) of the tile in hand that are left to
    // scan, as column << 32 | row.
    bool Grouping = false;
    std::vector<uint64_t> Pending, Sorting;
    std::vector<uint8_t> Done = std::vector<uint8_t>(ColumnStep); // matched in an earlier variant
    // The row picture in its other orientations, with their summaries (index 0 unused).
    int64_t VariantsOf = -1;
    std::vector<TBitmap32> VariantBitmaps;
    std::vector<std::vector<uint16_t>> VariantSummaries;
    std::vector<std::array<int32_t, 16>> VariantQuarters;
    std::vector<uint32_t> Fine;
    std::vector<uint16_t> Columns;
};

// Sums of one bitmap in its layout: the coarse and fine rows into out (SummaryWords), the
// whole-picture sum of each row into whole[4] and the quarter sums into quarters[16].
void SummariseBitmap(const TLayout& layout, const TBitmap32& bitmap, uint16_t* out, int64_t* whole,
                     int32_t* quarters, std::vector<uint32_t>& fine,
                     std::vector<uint16_t>& columns);

// One pass of the compare stage: the pictures in one form, the orientations of the row picture
// that are tried, and which pairs of the table count.
struct TPass {
    TMatchForm Form = TMatchForm::Plain;
    bool Turned = false; // positions N + k hold the turned bitmap of picture k
    TPixelRule Rule;
    std::vector<TOrientation> Variants{TOrientation::Identity};
    std::span<const TCVObject> Table;
    std::vector<TCVObject> Objects; // Table, when the pass made its own
    std::vector<std::unique_ptr<TCVImageObject>> Owned;
    std::vector<int32_t> Owner; // empty: position k is picture k
    std::vector<uint8_t> Side;  // empty: any two; else only pairs of different sides
    std::vector<uint8_t> Class; // empty: any two; else only pairs of different classes
    int64_t Base = 0;           // DoneCount when the pass starts
    int64_t Share = 0;          // what the pass adds to DoneCount

    int32_t OwnerOf(int64_t k) const {
        return Owner.empty() ? static_cast<int32_t>(k) : Owner[static_cast<size_t>(k)];
    }
    bool Accepts(int64_t a, int64_t b) const {
        return (Owner.empty() || Owner[static_cast<size_t>(a)] != Owner[static_cast<size_t>(b)]) &&
               (Side.empty() || Side[static_cast<size_t>(a)] != Side[static_cast<size_t>(b)]) &&
               (Class.empty() || Class[static_cast<size_t>(a)] != Class[static_cast<size_t>(b)]);
    }
    bool Filtered() const { return !Owner.empty() || !Side.empty() || !Class.empty(); }
};

} // namespace

// What the workers of one Start share: the passes, one after the other, and the pairs found.
struct TFastCompareEngine::TRun {
    struct TPhaseDone {
        TRun* Run;
        void operator()() noexcept { Run->PhaseDone(); }
    };

    TRun(const TCompareJob& job, const TFastCompareOptions& options, int threads,
         const std::atomic<bool>& stop);

    void Work();
    void PhaseDone() noexcept;
    bool Stopped() const { return Stop.load(std::memory_order_relaxed); }
    // Builds pass number index of Plan into Pass and its stage; false when none is left.
    bool StartPass(size_t index);
    // Whether the pair of pictures was found before; records it when not.
    bool FirstFind(int32_t i, int32_t j);
    bool WasFound(int32_t i, int32_t j);

    TCompareJob Job;
    TFastCompareOptions Options;
    const std::atomic<bool>& Stop;
    const int64_t N;
    const int Threads;
    std::atomic<bool> Broken{false}; // a worker lost pairs: no later pass, no full count
    std::vector<std::pair<TMatchForm, bool>> Plan; // form, turned
    std::vector<uint8_t> Transparent;              // per picture, with transparent pictures on
    size_t Current = 0;
    std::unique_ptr<TPass> Pass;
    std::unique_ptr<TStage> Stage;
    std::barrier<TPhaseDone> Barrier;
    bool Arranging = true; // the next phase to end is the preparation of a pass
    bool Dedupe = false;   // more than one pass, or a pass that meets a pair twice
    std::mutex FoundLock;
    std::unordered_set<uint64_t> Found;
    std::atomic<int64_t> Visited{0}, PastQuarters{0}, PastCoarse{0}, PastFine{0}, Scanned{0},
        Rejected{0}, ScannedPixels{0}, Matching{0};
    double PrepareSeconds = 0;
};

struct TFastCompareEngine::TStage {
    TStage(TRun& run, const TPass& pass, int threads);
    void Arrange() noexcept;

    void Prepare();
    void Summarise(int64_t k, std::vector<uint32_t>& fine, std::vector<uint16_t>& columns);
    void CompareTiles(TLocalStats& stats);
    void CompareUnpruned(TLocalStats& stats);
    // false when stopped
    bool ComparePairs(int64_t p, int64_t from, int64_t to, TLocalStats& stats, TScratch& scratch);
    // Scans the row picture (rowBits: in the given variant) against position q. False when
    // stopped; matched tells whether the pair was found here.
    bool ScanPair(int64_t p, int64_t q, const TLayout& layout, const uint32_t* rowBits,
                  size_t variant, TLocalStats& stats, bool& matched);
    bool CompareRange(int64_t p, int64_t from, int64_t to, TLocalStats& stats, TScratch& scratch);
    // Scans the pairs that the rows of a tile left, column by column. False when stopped.
    bool ScanPending(TLocalStats& stats, TScratch& scratch);
    bool CompareIndexedRow(int64_t p, TLocalStats& stats, TScratch& scratch);
    bool IsIndexed(int64_t p) const { return CellAt[static_cast<size_t>(p)] >= 0; }
    // Whether table position k (any side of a turned pass) is a collection picture.
    bool Collected(int64_t k) const { return Run.Job.InCollection(Pass.OwnerOf(k)); }
    // The ordered pairs a row at sorted position p stands for, looked at or not.
    int64_t RowPairs(int64_t p) const {
        if (!HasCollection)
            return 2 * (N - 1 - p);
        return CollectionAt[static_cast<size_t>(p)]
                   ? 0
                   : 2 * ((CrossOnly ? 0 : NewAfter[static_cast<size_t>(p)]) + CollectionCount);
    }
    bool Stopped() const { return Stop.load(std::memory_order_relaxed); }
    // Table positions a and b matched through the pass's variant; added unless found before.
    // differing: the scan's count of differing positions, -1 when the pixels were not scanned.
    void AddMatch(int64_t a, int64_t b, size_t variant, TLocalStats& stats, int64_t differing = -1);
    void HandOverMatches(TLocalStats& stats);
    // Adds pending to DoneCount once it reaches atLeast.
    void Publish(int64_t& pending, int64_t atLeast);
    // The row picture at position p in every variant, into scratch.
    void PrepareVariants(int64_t p, TScratch& scratch);

    TRun& Run;
    const TPass& Pass;
    TCompareJob Job; // PictureObjects: the pass's table
    TFastCompareOptions Options;
    const std::atomic<bool>& Stop;
    const int64_t N;
    TPixelRule Rule;
    std::atomic<int64_t> PassDone{0}; // published pairs of this pass
    // With a collection, collection pictures start no row of their own: new rows meet them on
    // both sides of their sorted position, and meet other new pictures only after it.
    bool HasCollection = false;
    bool CrossOnly = false;            // only pairs of a new and a collection picture
    int64_t CollectionCount = 0;       // table positions of collection pictures
    int64_t Pairs = 0;                 // ordered pairs of this pass's table
    std::vector<uint8_t> CollectionAt; // per sorted position, with a collection
    std::vector<int32_t> NewAfter;     // per sorted position: new pictures after it
    // A negative allowance behaves like 0: only a pair without any differing position matches.
    int64_t Allowed;
    uint32_t Tolerances; // 0xAARRGGBB
    std::chrono::steady_clock::time_point Started = std::chrono::steady_clock::now();
    double PrepareSeconds = 0;

    std::vector<std::unique_ptr<TLayout>> Layouts;
    std::vector<int32_t> LayoutOf;          // per picture, -1: cannot take part in a match
    std::vector<size_t> SummaryAt;          // per picture, into Summaries
    std::unique_ptr<uint16_t[]> Summaries;  // filled by the workers, so Start stays quick
    std::unique_ptr<uint16_t[]> CoarseRows; // the summaries' coarse rows, in sorted order
    std::vector<size_t> CoarseAt;           // per position, into CoarseRows
    size_t CoarseBytes = 0;                 // the longest coarse rows of a picture
    std::vector<int64_t> WholeSums;         // 4 per picture, rows as in its layout
    std::vector<int32_t> QuarterSums;       // 16 per picture: quarter * 4 + row
    std::atomic<int64_t> NextPicture{0};
    std::atomic<bool> Failed{false};

    // Sorted positions: pictures that cannot match first, then one run per size.
    std::vector<int32_t> Order;
    std::vector<const uint32_t*> BitsAt; // per position: the bitmap's pixels, if it can match
    std::vector<int64_t> WindowEnd;   // unindexed position p meets the positions p < q < WindowEnd
    std::vector<int64_t> WindowBegin; // ... from this one on (p + 1 unless cross pairs only)
    struct TCell {
        int64_t A = 0, B = 0;       // grid coordinates
        int64_t Begin = 0, End = 0; // positions
        int64_t Mid = 0; // its collection pictures, sorted on their own, start here (else End)
    };
    std::vector<TCell> Cells;         // per indexed size, ordered by A, then B
    std::vector<int32_t> CellAt;      // per position
    std::vector<int64_t> KeyAt;       // per position: the sum it is sorted on within its cell
    std::vector<int32_t> QuarterRows; // per quarter and row: the sums of every position
    size_t RowStride = 0;
    int64_t TileRows = 1;
};

TFastCompareEngine::TStage::TStage(TRun& run, const TPass& pass, int threads)
    : Run(run), Pass(pass), Job(run.Job), Options(run.Options), Stop(run.Stop),
      N(static_cast<int64_t>(pass.Table.size())), Rule(pass.Rule),
      Allowed(std::max<int64_t>(0, pass.Rule.AllowedDifferentPixels)),
      Tolerances(PackedTolerances(pass.Rule)) {
    Job.PictureObjects = pass.Table;
    for (int64_t k = 0; k < N; ++k)
        CollectionCount += Collected(k) ? 1 : 0;
    CrossOnly = Job.CollectionFrom >= 0 && Job.CrossPairsOnly;
    HasCollection = CollectionCount > 0 || CrossOnly;
    Pairs = CrossOnly ? 2 * (N - CollectionCount) * CollectionCount
                      : N * (N - 1) - CollectionCount * (CollectionCount - 1);
    const TPixelRule& rule = Rule;
    const TCompareJob& job = Job;
    const TFastCompareOptions& options = Options;
    std::map<std::pair<int, int>, int32_t> layoutOfSize;
    LayoutOf.assign(static_cast<size_t>(N), -1);
    SummaryAt.assign(static_cast<size_t>(N), 0);
    size_t words = 0;
    for (int64_t k = 0; k < N; ++k) {
        const TCVObject& object = job.PictureObjects[static_cast<size_t>(k)];
        if (object.ImageObject == nullptr || object.ImageObject->Bitmap.Empty())
            continue;
        const TBitmap32& bitmap = object.ImageObject->Bitmap;
        const auto size = std::make_pair(bitmap.Width(), bitmap.Height());
        auto found = layoutOfSize.find(size);
        if (found == layoutOfSize.end()) {
            Layouts.push_back(
                std::make_unique<TLayout>(size.first, size.second, rule, Allowed, options));
            found = layoutOfSize.emplace(size, static_cast<int32_t>(Layouts.size() - 1)).first;
        }
        LayoutOf[static_cast<size_t>(k)] = found->second;
        SummaryAt[static_cast<size_t>(k)] = words;
        if (options.Pruning)
            words += Layouts[static_cast<size_t>(found->second)]->SummaryWords;
    }
    if (options.Pruning) {
        Summaries = std::make_unique_for_overwrite<uint16_t[]>(words);
        WholeSums.assign(static_cast<size_t>(N) * 4, 0);
        QuarterSums.assign(static_cast<size_t>(N) * 16, 0);
    }
    // Small tables get small tiles, so that every thread finds work.
    TileRows = std::clamp<int64_t>(N / (static_cast<int64_t>(threads) * 16), 1,
                                   std::max(1, options.TileRows));
}

void TFastCompareEngine::TStage::Summarise(int64_t k, std::vector<uint32_t>& fine,
                                           std::vector<uint16_t>& columns) {
    const int32_t id = LayoutOf[static_cast<size_t>(k)];
    if (id < 0)
        return;
    SummariseBitmap(*Layouts[static_cast<size_t>(id)],
                    Job.PictureObjects[static_cast<size_t>(k)].ImageObject->Bitmap,
                    Summaries.get() + SummaryAt[static_cast<size_t>(k)],
                    WholeSums.data() + static_cast<size_t>(k) * 4,
                    QuarterSums.data() + static_cast<size_t>(k) * 16, fine, columns);
}

namespace {

void SummariseBitmap(const TLayout& layout, const TBitmap32& bitmap, uint16_t* out, int64_t* whole,
                     int32_t* quarters, std::vector<uint32_t>& fine,
                     std::vector<uint16_t>& columns) {
    const size_t fineBlocks = static_cast<size_t>(layout.FineColumns) * layout.FineRows;
    const size_t rowBytes = static_cast<size_t>(layout.Width) * 4;
    fine.assign(fineBlocks * 4, 0); // per block: blue, green, red, alpha
    columns.resize(rowBytes);
    // Column sums over the rows of one band of blocks (a plain byte loop that vectorises), then
    // the columns of each block. A band has at most 16 rows, so 16 bits hold the sums.
    for (int by = 0; by < layout.FineRows; ++by) {
        std::fill(columns.begin(), columns.end(), 0);
        for (int y = layout.FineEdgesY[static_cast<size_t>(by)];
             y < layout.FineEdgesY[static_cast<size_t>(by) + 1]; ++y) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(bitmap.ScanLine(y));
            uint16_t* sums = columns.data();
            for (size_t b = 0; b < rowBytes; ++b)
                sums[b] = static_cast<uint16_t>(sums[b] + bytes[b]);
        }
        uint32_t* blocks = fine.data() + static_cast<size_t>(by) * layout.FineColumns * 4;
        for (int bx = 0; bx < layout.FineColumns; ++bx) {
            uint32_t* block = blocks + static_cast<size_t>(bx) * 4;
            for (int x = layout.FineEdgesX[static_cast<size_t>(bx)];
                 x < layout.FineEdgesX[static_cast<size_t>(bx) + 1]; ++x) {
                for (size_t c = 0; c < 4; ++c)
                    block[c] += columns[static_cast<size_t>(x) * 4 + c];
            }
        }
    }
    uint16_t* coarseOut = out;
    std::fill_n(coarseOut, layout.SummaryWords, 0); // padding blocks must read 0
    uint16_t* fineOut = coarseOut + static_cast<size_t>(layout.Channels) * layout.Coarse.Lanes;
    for (int row = 0; row < layout.Channels; ++row) {
        const size_t c = static_cast<size_t>(3 - layout.ChannelOf[row]); // byte of the channel
        int64_t total = 0;
        uint16_t* fineRow = fineOut + static_cast<size_t>(row) * layout.Fine.Lanes;
        for (size_t b = 0; b < fineBlocks; ++b) {
            fineRow[b] = static_cast<uint16_t>(fine[b * 4 + c]);
            total += fine[b * 4 + c];
        }
        whole[row] = total;
        for (int qy = 0; qy < 2; ++qy) {
            for (int qx = 0; qx < 2; ++qx) {
                int64_t sum = 0;
                for (int by = layout.QuarterEdgesY[static_cast<size_t>(qy)];
                     by < layout.QuarterEdgesY[static_cast<size_t>(qy) + 1]; ++by) {
                    for (int bx = layout.QuarterEdgesX[static_cast<size_t>(qx)];
                         bx < layout.QuarterEdgesX[static_cast<size_t>(qx) + 1]; ++bx)
                        sum += fine[(static_cast<size_t>(by) * layout.FineColumns + bx) * 4 + c];
                }
                // Only read when the layout's sums fit.
                quarters[(qy * 2 + qx) * 4 + row] =
                    static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
            }
        }
        uint16_t* coarseRow = coarseOut + static_cast<size_t>(row) * layout.Coarse.Lanes;
        for (int cy = 0; cy < layout.CoarseRows; ++cy) {
            for (int cx = 0; cx < layout.CoarseColumns; ++cx) {
                uint32_t sum = 0;
                for (int by = layout.CoarseEdgesY[static_cast<size_t>(cy)];
                     by < layout.CoarseEdgesY[static_cast<size_t>(cy) + 1]; ++by) {
                    for (int bx = layout.CoarseEdgesX[static_cast<size_t>(cx)];
                         bx < layout.CoarseEdgesX[static_cast<size_t>(cx) + 1]; ++bx)
                        sum += fine[(static_cast<size_t>(by) * layout.FineColumns + bx) * 4 + c];
                }
                coarseRow[cy * layout.CoarseColumns + cx] = static_cast<uint16_t>(sum);
            }
        }
    }
}

} // namespace

void TFastCompareEngine::TStage::Arrange() noexcept {
    try {
        if (Stopped() || Failed.load())
            return;
        const size_t n = static_cast<size_t>(N);
        Order.resize(n);
        for (size_t k = 0; k < n; ++k)
            Order[k] = static_cast<int32_t>(k);
        const bool sorted = Options.Pruning;
        if (sorted) {
            // Rank the rows of each size by how widely their sums spread against what a match
            // allows: the widest is sorted on, the next two make the grid.
            std::vector<double> moments(Layouts.size() * 12, 0.0); // count, sum, squares per row
            for (size_t k = 0; k < n; ++k) {
                if (LayoutOf[k] < 0)
                    continue;
                double* m = moments.data() + static_cast<size_t>(LayoutOf[k]) * 12;
                for (int row = 0; row < 4; ++row) {
                    const double v = static_cast<double>(WholeSums[k * 4 + row]);
                    m[row * 3] += 1;
                    m[row * 3 + 1] += v;
                    m[row * 3 + 2] += v * v;
                }
            }
            std::vector<uint8_t> opaque(Layouts.size(), 1);
            for (size_t k = 0; k < n; ++k) {
                const int32_t id = LayoutOf[k];
                if (id >= 0 && WholeSums[k * 4] != 255 * Layouts[static_cast<size_t>(id)]->Pixels)
                    opaque[static_cast<size_t>(id)] = 0;
            }
            for (size_t id = 0; id < Layouts.size(); ++id) {
                TLayout& layout = *Layouts[id];
                if (layout.AllMatch)
                    continue;
                if (opaque[id] && layout.Channels > 1 && layout.ChannelOf[0] == 0)
                    layout.TestRowsFrom(1);
                std::vector<std::pair<double, int>> ranked;
                for (int row = 0; row < layout.Channels; ++row) {
                    const double* m = moments.data() + id * 12 + static_cast<size_t>(row) * 3;
                    const double count = std::max(1.0, m[0]);
                    const double mean = m[1] / count;
                    const double limit = static_cast<double>(layout.WholeLimit[row]) + 1;
                    ranked.emplace_back(-(m[2] / count - mean * mean) / (limit * limit), row);
                }
                std::sort(ranked.begin(), ranked.end());
                layout.Indexed = true;
                layout.KeyRow = ranked[0].second;
                for (size_t axis = 0; axis < 2 && axis + 1 < ranked.size(); ++axis) {
                    const int row = ranked[axis + 1].second;
                    const int64_t limit = layout.WholeLimit[row];
                    layout.CellRow[axis] = row;
                    // Narrow cells waste less of the reach at its edges; keys that may differ by
                    // `limit` lie at most limit / width + 1 cells apart.
                    layout.CellWidth[axis] = std::max<int64_t>(1, limit / 4);
                    layout.CellReach[axis] = limit / layout.CellWidth[axis] + 1;
                }
            }
        }
        struct TSortKey {
            int32_t Layout;
            int64_t A, B;
            uint8_t Collection; // within a cell, the collection after the new pictures
            int64_t Key;
            int32_t Index;
        };
        std::vector<TSortKey> keys(n);
        for (size_t k = 0; k < n; ++k) {
            TSortKey& key = keys[k];
            key = {LayoutOf[k], 0,
                   0,           static_cast<uint8_t>(Collected(static_cast<int64_t>(k))),
                   0,           static_cast<int32_t>(k)};
            if (key.Layout < 0 || !Layouts[static_cast<size_t>(key.Layout)]->Indexed)
                continue;
            const TLayout& layout = *Layouts[static_cast<size_t>(key.Layout)];
            const int64_t* sums = WholeSums.data() + k * 4;
            if (layout.CellRow[0] >= 0)
                key.A = sums[layout.CellRow[0]] / layout.CellWidth[0];
            if (layout.CellRow[1] >= 0)
                key.B = sums[layout.CellRow[1]] / layout.CellWidth[1];
            key.Key = sums[layout.KeyRow];
        }
        std::sort(keys.begin(), keys.end(), [](const TSortKey& x, const TSortKey& y) {
            return std::tie(x.Layout, x.A, x.B, x.Collection, x.Key, x.Index) <
                   std::tie(y.Layout, y.A, y.B, y.Collection, y.Key, y.Index);
        });
        if (HasCollection) {
            CollectionAt.assign(n, 0);
            NewAfter.assign(n, 0);
            int32_t newSeen = 0;
            for (size_t p = n; p-- > 0;) {
                CollectionAt[p] = keys[p].Collection;
                NewAfter[p] = newSeen;
                newSeen += keys[p].Collection ? 0 : 1;
            }
        }

        WindowEnd.assign(n, 0);
        WindowBegin.assign(n, 0);
        CellAt.assign(n, -1);
        KeyAt.assign(n, 0);
        RowStride = n + fastsimd::RowPadding;
        if (sorted)
            QuarterRows.assign(RowStride * 16, 0);
        BitsAt.assign(n, nullptr);
        for (size_t p = 0; p < n; ++p) {
            Order[p] = keys[p].Index;
            KeyAt[p] = keys[p].Key;
            if (keys[p].Layout >= 0)
                BitsAt[p] =
                    Job.PictureObjects[static_cast<size_t>(Order[p])].ImageObject->Bitmap.Bits();
        }
        size_t groupStart = 0;
        while (groupStart < n) {
            const int32_t id = keys[groupStart].Layout;
            size_t groupEnd = groupStart;
            while (groupEnd < n && keys[groupEnd].Layout == id)
                ++groupEnd;
            TLayout* layout = id >= 0 ? Layouts[static_cast<size_t>(id)].get() : nullptr;
            // Unindexed, a size is one cell: a new row meets the new pictures after it (unless
            // only cross pairs count) and then every collection picture; a collection row meets
            // nothing.
            size_t collectionStart = groupStart;
            while (collectionStart < groupEnd && !keys[collectionStart].Collection)
                ++collectionStart;
            for (size_t p = groupStart; p < groupEnd; ++p) {
                WindowEnd[p] =
                    static_cast<int64_t>(id < 0 || keys[p].Collection ? p + 1 : groupEnd);
                WindowBegin[p] = static_cast<int64_t>(
                    CrossOnly && !keys[p].Collection ? std::max(collectionStart, p + 1) : p + 1);
            }
            if (layout != nullptr && layout->Indexed) {
                layout->CellsBegin = Cells.size();
                for (size_t p = groupStart; p < groupEnd; ++p) {
                    if (p == groupStart || keys[p].A != keys[p - 1].A || keys[p].B != keys[p - 1].B)
                        Cells.push_back({keys[p].A, keys[p].B, static_cast<int64_t>(p), 0, -1});
                    TCell& cell = Cells.back();
                    if (keys[p].Collection && cell.Mid < 0)
                        cell.Mid = static_cast<int64_t>(p);
                    cell.End = static_cast<int64_t>(p) + 1;
                    CellAt[p] = static_cast<int32_t>(Cells.size() - 1);
                }
                layout->CellsEnd = Cells.size();
                for (size_t c = layout->CellsBegin; c < Cells.size(); ++c) {
                    if (Cells[c].Mid < 0)
                        Cells[c].Mid = Cells[c].End;
                }
            }
            if (sorted && layout != nullptr && layout->QuartersUsable) {
                for (size_t p = groupStart; p < groupEnd; ++p) {
                    for (size_t at = 0; at < 16; ++at)
                        QuarterRows[at * RowStride + p] =
                            QuarterSums[static_cast<size_t>(Order[p]) * 16 + at];
                }
            }
            groupStart = groupEnd;
        }
        if (sorted && Options.CoarseCopy) {
            // The coarse rows again, in sorted order (they open each summary).
            CoarseAt.assign(n, 0);
            size_t words = 0;
            for (size_t p = 0; p < n; ++p) {
                CoarseAt[p] = words;
                if (const int32_t id = LayoutOf[static_cast<size_t>(Order[p])]; id >= 0) {
                    const size_t picture =
                        static_cast<size_t>(Layouts[static_cast<size_t>(id)]->Channels) *
                        static_cast<size_t>(Layouts[static_cast<size_t>(id)]->Coarse.Lanes);
                    words += picture;
                    CoarseBytes = std::max(CoarseBytes, picture * sizeof(uint16_t));
                }
            }
            CoarseRows = std::make_unique_for_overwrite<uint16_t[]>(std::max<size_t>(words, 1));
            for (size_t p = 0; p < n; ++p) {
                const size_t end = p + 1 < n ? CoarseAt[p + 1] : words;
                std::copy_n(Summaries.get() + SummaryAt[static_cast<size_t>(Order[p])],
                            end - CoarseAt[p], CoarseRows.get() + CoarseAt[p]);
            }
        }
        std::vector<int64_t>().swap(WholeSums);
        std::vector<int32_t>().swap(QuarterSums);
        PrepareSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count();
    } catch (...) {
        Failed.store(true);
    }
}

void TFastCompareEngine::TStage::AddMatch(int64_t a, int64_t b, size_t variant, TLocalStats& stats,
                                          int64_t differing) {
    const int32_t i = Pass.OwnerOf(a), j = Pass.OwnerOf(b);
    if (Run.Dedupe && !Run.FirstFind(i, j))
        return;
    uint8_t via = ViaOf(Pass.Form) | ViaOf(Pass.Variants[variant]);
    if (Pass.Turned) {
        // The pair may have met twice in this pass (each side turned): name the first way in
        // the fixed order, whichever meeting found it.
        const auto bitmap = [&](int64_t k) -> const TBitmap32& {
            return Pass.Table[static_cast<size_t>(k)].ImageObject->Bitmap;
        };
        const int64_t n = static_cast<int64_t>(Run.N);
        via = ViaOf(Pass.Form) | mvRotated;
        TBitmap32 first, second;
        for (const TOrientation o : SizeKeepingOrientations) {
            Orient(bitmap(n + j), o, second);
            Orient(bitmap(n + i), o, first);
            if (FastBitmapsMatch(bitmap(i), second, Rule) ||
                FastBitmapsMatch(first, bitmap(j), Rule)) {
                via = static_cast<uint8_t>(via | (ViaOf(o) & mvMirrored));
                break;
            }
        }
    }
    // The scan's count is the way's count only for the unturned picture as it is; the other
    // ways are counted afterwards, in the way the pair is named by.
    const int32_t count = Options.KeepCounts && !Pass.Turned && variant == 0 && differing >= 0
                              ? static_cast<int32_t>(differing)
                              : -1;
    const TCVObject& first = Run.Job.PictureObjects[static_cast<size_t>(i)];
    const TCVObject& second = Run.Job.PictureObjects[static_cast<size_t>(j)];
    stats.Found.push_back({NameOf(first), NameOf(second), first.OriginalDimensions,
                           second.OriginalDimensions, via, count});
    stats.Found.push_back({NameOf(second), NameOf(first), second.OriginalDimensions,
                           first.OriginalDimensions, via, count});
    ++stats.Matching;
    if (stats.Found.size() >= static_cast<size_t>(std::max(1, Options.MatchBatch)))
        HandOverMatches(stats);
}

void TFastCompareEngine::TStage::HandOverMatches(TLocalStats& stats) {
    Job.Matches->AddPairs(stats.Found);
    stats.Found.clear();
}

void TFastCompareEngine::TStage::Publish(int64_t& pending, int64_t atLeast) {
    if (pending == 0 || pending < atLeast)
        return;
    std::atomic<int64_t>& doneCount = Job.Counters->DoneCount;
    const int64_t pairs = Pairs;
    if (Pass.Share == pairs && Pass.Base == 0) {
        doneCount.fetch_add(pending);
    } else {
        // A pass stands for its share of the job's pairs.
        const int64_t done = PassDone.fetch_add(pending) + pending;
        const int64_t target =
            Pass.Base + static_cast<int64_t>(static_cast<long double>(done) * Pass.Share / pairs);
        int64_t seen = doneCount.load();
        while (seen < target && !doneCount.compare_exchange_weak(seen, target)) {
        }
    }
    pending = 0;
}

void TFastCompareEngine::TStage::PrepareVariants(int64_t p, TScratch& scratch) {
    if (scratch.VariantsOf == p)
        return;
    const size_t count = Pass.Variants.size();
    const int32_t i = Order[static_cast<size_t>(p)];
    const int32_t id = LayoutOf[static_cast<size_t>(i)];
    const TBitmap32& bitmap = Job.PictureObjects[static_cast<size_t>(i)].ImageObject->Bitmap;
    scratch.VariantBitmaps.resize(count);
    scratch.VariantSummaries.resize(count);
    scratch.VariantQuarters.resize(count);
    for (size_t v = 1; v < count; ++v) {
        Orient(bitmap, Pass.Variants[v], scratch.VariantBitmaps[v]);
        if (!Options.Pruning || id < 0)
            continue;
        const TLayout& layout = *Layouts[static_cast<size_t>(id)];
        scratch.VariantSummaries[v].resize(layout.SummaryWords);
        int64_t whole[4];
        SummariseBitmap(layout, scratch.VariantBitmaps[v], scratch.VariantSummaries[v].data(),
                        whole, scratch.VariantQuarters[v].data(), scratch.Fine, scratch.Columns);
    }
    scratch.VariantsOf = p;
}

bool TFastCompareEngine::TStage::ScanPair(int64_t p, int64_t q, const TLayout& layout,
                                          const uint32_t* rowBits, size_t variant,
                                          TLocalStats& stats, bool& matched) {
    const int32_t i = Order[static_cast<size_t>(p)];
    const int32_t j = Order[static_cast<size_t>(q)];
    matched = Run.Dedupe && Run.WasFound(Pass.OwnerOf(i), Pass.OwnerOf(j));
    if (matched)
        return true;
    if (Job.BeforeCompare)
        Job.BeforeCompare(Pass.OwnerOf(i), Pass.OwnerOf(j));
    if (Stopped())
        return false;
    ++stats.Scanned;
    const uint32_t* columnBits = BitsAt[static_cast<size_t>(q)];
    size_t read = 0;
    const size_t differing =
        fastsimd::CountDifferences(rowBits, columnBits, static_cast<size_t>(layout.Pixels),
                                   Tolerances, static_cast<size_t>(Allowed), &read);
    const bool match = differing <= static_cast<size_t>(Allowed);
    if (!match) {
        ++stats.Rejected;
        stats.ScannedPixels += static_cast<int64_t>(read);
    }
    // A stopped thread drops the pair in hand.
    if (Stopped())
        return false;
    if (match) {
        AddMatch(i, j, variant, stats, static_cast<int64_t>(differing));
        matched = true;
    }
    return true;
}

bool TFastCompareEngine::TStage::ComparePairs(int64_t p, int64_t from, int64_t to,
                                              TLocalStats& stats, TScratch& scratch) {
    const int32_t i = Order[static_cast<size_t>(p)];
    const TLayout& layout = *Layouts[static_cast<size_t>(LayoutOf[static_cast<size_t>(i)])];
    const size_t count = static_cast<size_t>(to - from);
    stats.Visited += to - from;
    const auto accepted = [&](int64_t q) {
        return !Pass.Filtered() || Pass.Accepts(i, Order[static_cast<size_t>(q)]);
    };
    if (layout.AllMatch) {
        for (int64_t q = from; q < to; ++q) {
            if (accepted(q))
                AddMatch(i, Order[static_cast<size_t>(q)], 0, stats);
        }
        return true;
    }
    const size_t variants = Pass.Variants.size();
    if (variants > 1)
        PrepareVariants(p, scratch);
    uint8_t* done = scratch.Done.data();
    for (size_t k = 0; k < count; ++k)
        done[k] = accepted(from + static_cast<int64_t>(k)) ? 0 : 1;
    const uint32_t* ownBits = BitsAt[static_cast<size_t>(p)];
    for (size_t v = 0; v < variants; ++v) {
        const uint32_t* rowBits = v == 0 ? ownBits : scratch.VariantBitmaps[v].Bits();
        if (!Options.Pruning) {
            for (size_t k = 0; k < count; ++k) {
                bool matched = false;
                if (!done[k] && !ScanPair(p, from + static_cast<int64_t>(k), layout, rowBits, v,
                                          stats, matched))
                    return false;
                done[k] |= matched ? 1 : 0;
            }
            continue;
        }
        // Quarter sums, then the coarse grid, then the fine grid: each test only sees the
        // pairs that the cheaper one before it could not rule out.
        uint32_t* candidates = scratch.Candidates.data();
        size_t left = count;
        if (layout.QuartersUsable) {
            const int32_t* rows[16];
            int32_t own[16];
            for (size_t at = 0; at < 16; ++at) {
                rows[at] = QuarterRows.data() + at * RowStride + static_cast<size_t>(from);
                own[at] = v == 0 ? QuarterRows[at * RowStride + static_cast<size_t>(p)]
                                 : scratch.VariantQuarters[v][at];
            }
            left = fastsimd::QuarterCandidates(rows, count, own, layout.Quarter, candidates);
        } else {
            for (size_t k = 0; k < count; ++k)
                candidates[k] = static_cast<uint32_t>(k);
        }
        size_t open = 0;
        for (size_t k = 0; k < left; ++k) {
            if (!done[candidates[k]])
                candidates[open++] = candidates[k];
        }
        left = open;
        stats.PastQuarters += static_cast<int64_t>(left);
        const uint16_t** summaries = scratch.Summaries.data();
        // The whole summaries of the pairs left, for the fine test (and the coarse one when the
        // coarse rows were not copied).
        const uint16_t* wholeOwn = v == 0 ? Summaries.get() + SummaryAt[static_cast<size_t>(i)]
                                          : scratch.VariantSummaries[v].data();
        const auto pointAtWholeSummaries = [&] {
            for (size_t k = 0; k < left; ++k)
                summaries[k] =
                    Summaries.get() + SummaryAt[static_cast<size_t>(
                                          Order[static_cast<size_t>(from) + candidates[k]])];
        };
        const uint16_t* own = wholeOwn;
        if (CoarseRows) {
            // The coarse rows from their copy in sorted order, fetched ahead: a window's
            // pictures lie side by side there, where their whole summaries are spread over the
            // table (the bounds waited on memory more than they computed).
            if (v == 0)
                own = CoarseRows.get() + CoarseAt[static_cast<size_t>(p)];
            for (size_t k = 0; k < left; ++k) {
                summaries[k] =
                    CoarseRows.get() + CoarseAt[static_cast<size_t>(from) + candidates[k]];
                for (size_t line = 0; line < CoarseBytes; line += 64)
                    __builtin_prefetch(reinterpret_cast<const char*>(summaries[k]) + line);
            }
        } else {
            pointAtWholeSummaries();
        }
        const auto keepPossible = [&](size_t offset, const fastsimd::TGridRule& grid) {
            fastsimd::GridLowerBounds(own + offset, summaries, offset, left, grid,
                                      scratch.Bounds.data());
            size_t kept = 0;
            for (size_t k = 0; k < left; ++k) {
                if (scratch.Bounds[k] <= Allowed) {
                    candidates[kept] = candidates[k];
                    summaries[kept] = summaries[k];
                    ++kept;
                }
            }
            left = kept;
        };
        keepPossible(layout.CoarseTestedAt, layout.CoarseTested);
        stats.PastCoarse += static_cast<int64_t>(left);
        if (scratch.Grouping) {
            // Tested on the fine grid and scanned with the rest of the tile, column by column.
            for (size_t k = 0; k < left; ++k)
                scratch.Pending.push_back(static_cast<uint64_t>(from + candidates[k]) << 32 |
                                          static_cast<uint64_t>(p));
            continue;
        }
        if (Options.FineLevel) {
            if (CoarseRows) {
                own = wholeOwn;
                pointAtWholeSummaries();
            }
            keepPossible(layout.FineTestedAt, layout.FineTested);
        }
        stats.PastFine += static_cast<int64_t>(left);
        for (size_t k = 0; k < left; ++k) {
            bool matched = false;
            if (!ScanPair(p, from + candidates[k], layout, rowBits, v, stats, matched))
                return false;
            done[candidates[k]] |= matched ? 1 : 0;
        }
    }
    return true;
}

bool TFastCompareEngine::TStage::ScanPending(TLocalStats& stats, TScratch& scratch) {
    std::vector<uint64_t>& pending = scratch.Pending;
    SortByColumn(pending, scratch.Sorting);
    for (size_t first = 0; first < pending.size();) {
        const auto q = static_cast<int64_t>(pending[first] >> 32);
        size_t last = first + 1;
        while (last < pending.size() && static_cast<int64_t>(pending[last] >> 32) == q)
            ++last;
        const size_t count = last - first;
        const auto rowOf = [&](size_t k) {
            return static_cast<int64_t>(pending[first + k] & 0xFFFFFFFFu);
        };
        const auto pictureAt = [&](int64_t position) {
            return static_cast<size_t>(Order[static_cast<size_t>(position)]);
        };
        // Pairs meet only within one size.
        const TLayout& layout = *Layouts[static_cast<size_t>(LayoutOf[pictureAt(q)])];
        if (Options.FineLevel) {
            // The bound is symmetric: the column against the rows that met it, at once.
            scratch.Summaries.resize(std::max(scratch.Summaries.size(), count));
            scratch.Bounds.resize(std::max(scratch.Bounds.size(), count));
            for (size_t k = 0; k < count; ++k)
                scratch.Summaries[k] = Summaries.get() + SummaryAt[pictureAt(rowOf(k))];
            fastsimd::GridLowerBounds(Summaries.get() + SummaryAt[pictureAt(q)] +
                                          layout.FineTestedAt,
                                      scratch.Summaries.data(), layout.FineTestedAt, count,
                                      layout.FineTested, scratch.Bounds.data());
        }
        for (size_t k = 0; k < count; ++k) {
            if (Options.FineLevel && scratch.Bounds[k] > Allowed)
                continue;
            ++stats.PastFine;
            const int64_t p = rowOf(k);
            bool matched = false;
            if (!ScanPair(p, q, layout, BitsAt[static_cast<size_t>(p)], 0, stats, matched))
                return false;
        }
        first = last;
    }
    pending.clear();
    return true;
}

bool TFastCompareEngine::TStage::CompareRange(int64_t p, int64_t from, int64_t to,
                                              TLocalStats& stats, TScratch& scratch) {
    for (int64_t at = from; at < to; at += ColumnStep) {
        if (Stopped() || !ComparePairs(p, at, std::min(to, at + ColumnStep), stats, scratch))
            return false;
    }
    return true;
}

bool TFastCompareEngine::TStage::CompareIndexedRow(int64_t p, TLocalStats& stats,
                                                   TScratch& scratch) {
    if (HasCollection && CollectionAt[static_cast<size_t>(p)])
        return true; // met by the new rows
    const TLayout& layout =
        *Layouts[static_cast<size_t>(LayoutOf[static_cast<size_t>(Order[static_cast<size_t>(p)])])];
    const TCell& own = Cells[static_cast<size_t>(CellAt[static_cast<size_t>(p)])];
    const int64_t key = KeyAt[static_cast<size_t>(p)];
    const int64_t limit = layout.WholeLimit[layout.KeyRow];
    const auto keys = KeyAt.begin();
    // The positions of [begin, end) within the limit on the sorted row.
    const auto window = [&](int64_t begin, int64_t end) {
        const int64_t from = std::lower_bound(keys + begin, keys + end, key - limit) - keys;
        const int64_t to = std::upper_bound(keys + from, keys + end, key + limit) - keys;
        return CompareRange(p, from, to, stats, scratch);
    };
    // Each pair of new pictures once: in its own cell only with the pictures after it,
    // otherwise only with the cells after its own (by A, then B). Collection pictures are met
    // in every cell within reach, before the row's own or after it.
    if (!CrossOnly) {
        const int64_t ownEnd = std::upper_bound(keys + p + 1, keys + own.Mid, key + limit) - keys;
        if (!CompareRange(p, p + 1, ownEnd, stats, scratch))
            return false;
    }
    if (own.Mid < own.End && !window(own.Mid, own.End))
        return false;
    const auto cellsBegin = Cells.begin() + static_cast<std::ptrdiff_t>(layout.CellsBegin);
    const auto cellsEnd = Cells.begin() + static_cast<std::ptrdiff_t>(layout.CellsEnd);
    for (int64_t da = HasCollection ? -layout.CellReach[0] : 0; da <= layout.CellReach[0]; ++da) {
        const int64_t a = own.A + da;
        const int64_t bFirst = da == 0 && !HasCollection ? own.B + 1 : own.B - layout.CellReach[1];
        const int64_t bLast = own.B + layout.CellReach[1];
        auto cell = std::lower_bound(cellsBegin, cellsEnd, std::make_pair(a, bFirst),
                                     [](const TCell& c, const std::pair<int64_t, int64_t>& at) {
                                         return std::tie(c.A, c.B) < std::tie(at.first, at.second);
                                     });
        for (; cell != cellsEnd && cell->A == a && cell->B <= bLast; ++cell) {
            if (cell->A == own.A && cell->B == own.B)
                continue;
            const bool after = !CrossOnly && std::tie(cell->A, cell->B) > std::tie(own.A, own.B);
            if (after && !window(cell->Begin, cell->Mid))
                return false;
            if (cell->Mid < cell->End && !window(cell->Mid, cell->End))
                return false;
        }
    }
    return true;
}

void TFastCompareEngine::TStage::CompareTiles(TLocalStats& stats) {
    TCompareCounters& counters = *Job.Counters;
    TScratch scratch;
    // One orientation only: with more, a pair found in one is not tried in the next, which
    // needs each scan's outcome at once.
    scratch.Grouping = Options.GroupByColumn && Options.Pruning && Pass.Variants.size() == 1;
    int64_t pending = 0;
    while (!Stopped()) {
        const int64_t first = counters.NextCompareIndex.fetch_add(TileRows) + 1;
        if (first >= N)
            break;
        const int64_t last = std::min(N, first + TileRows);
        // Rows without an index meet long runs of columns: take the runs a slice at a time for
        // every row of the tile, so the slice's bitmaps are still in cache for the next row.
        int64_t columnsEnd = first + 1;
        for (int64_t p = first; p < last; ++p) {
            if (!IsIndexed(p))
                columnsEnd = std::max(columnsEnd, WindowEnd[static_cast<size_t>(p)]);
        }
        for (int64_t c0 = first + 1; c0 < columnsEnd; c0 += ColumnStep) {
            const int64_t c1 = std::min(columnsEnd, c0 + ColumnStep);
            for (int64_t p = first; p < last; ++p) {
                const int64_t from = std::max(c0, WindowBegin[static_cast<size_t>(p)]);
                const int64_t to = std::min(c1, WindowEnd[static_cast<size_t>(p)]);
                // A stopped thread leaves its unpublished count behind.
                if (!IsIndexed(p) && from < to && !CompareRange(p, from, to, stats, scratch))
                    return;
            }
        }
        for (int64_t p = first; p < last; ++p) {
            if (IsIndexed(p) && !CompareIndexedRow(p, stats, scratch))
                return;
        }
        if (scratch.Grouping && !ScanPending(stats, scratch))
            return;
        // Each row stands for its pairs in both orders, looked at or not.
        for (int64_t p = first; p < last; ++p)
            pending += RowPairs(p);
        Publish(pending, PublishEvery);
    }
    Publish(pending, 1);
}

// Every pair in table order, scanned in full: what is left when the summaries or the order could
// not be made (out of memory).
void TFastCompareEngine::TStage::CompareUnpruned(TLocalStats& stats) {
    TCompareCounters& counters = *Job.Counters;
    const auto comparable = [](const TCVObject& a, const TCVObject& b) {
        return a.ImageObject && b.ImageObject && !a.ImageObject->Bitmap.Empty() &&
               a.ImageObject->Bitmap.Width() == b.ImageObject->Bitmap.Width() &&
               a.ImageObject->Bitmap.Height() == b.ImageObject->Bitmap.Height();
    };
    std::vector<TBitmap32> oriented(Pass.Variants.size());
    int64_t pending = 0;
    while (!Stopped()) {
        const int64_t p = counters.NextCompareIndex.fetch_add(1) + 1;
        if (p >= N)
            break;
        const TCVObject& first = Job.PictureObjects[static_cast<size_t>(p)];
        if (first.ImageObject != nullptr) {
            for (size_t v = 1; v < oriented.size(); ++v)
                Orient(first.ImageObject->Bitmap, Pass.Variants[v], oriented[v]);
        }
        const bool collected = Collected(p);
        int64_t rowPairs = 0;
        for (int64_t q = p + 1; q < N; ++q) {
            if (Stopped())
                return;
            if (CrossOnly ? collected == Collected(q) : collected && Collected(q))
                continue;
            ++rowPairs;
            const TCVObject& second = Job.PictureObjects[static_cast<size_t>(q)];
            if (!comparable(first, second) || (Pass.Filtered() && !Pass.Accepts(p, q)) ||
                (Run.Dedupe && Run.WasFound(Pass.OwnerOf(p), Pass.OwnerOf(q))))
                continue;
            for (size_t v = 0; v < oriented.size(); ++v) {
                if (Job.BeforeCompare)
                    Job.BeforeCompare(Pass.OwnerOf(p), Pass.OwnerOf(q));
                ++stats.Scanned;
                if (FastBitmapsMatch(v == 0 ? first.ImageObject->Bitmap : oriented[v],
                                     second.ImageObject->Bitmap, Rule)) {
                    AddMatch(p, q, v, stats);
                    break;
                }
            }
        }
        pending += 2 * rowPairs;
        Publish(pending, PublishEvery);
    }
    Publish(pending, 1);
}

void TFastCompareEngine::TStage::Prepare() {
    try {
        if (Options.Pruning) {
            std::vector<uint32_t> fine;
            std::vector<uint16_t> columns;
            while (!Stopped() && !Failed.load(std::memory_order_relaxed)) {
                const int64_t first = NextPicture.fetch_add(SummaryChunk);
                if (first >= N)
                    break;
                for (int64_t k = first; k < std::min(N, first + SummaryChunk); ++k)
                    Summarise(k, fine, columns);
            }
        }
    } catch (...) {
        Failed.store(true);
    }
    if (Options.FailPreparation)
        Failed.store(true);
}

TFastCompareEngine::TRun::TRun(const TCompareJob& job, const TFastCompareOptions& options,
                               int threads, const std::atomic<bool>& stop)
    : Job(job), Options(options), Stop(stop), N(static_cast<int64_t>(job.PictureObjects.size())),
      Threads(threads), Barrier(threads, TPhaseDone{this}) {
    const TMatchOptions& match = job.Parameters.Match;
    const bool nonSquare = job.Parameters.ResampleX != job.Parameters.ResampleY;
    bool anyTransparent = false, anyOpaque = false;
    if (match.TransparentPictures) {
        Transparent.assign(static_cast<size_t>(N), 0);
        for (size_t k = 0; k < static_cast<size_t>(N); ++k) {
            const TCVImageObject* image = job.PictureObjects[k].ImageObject;
            if (image == nullptr || image->Bitmap.Empty())
                continue;
            Transparent[k] = HasTransparency(image->Bitmap) ? 1 : 0;
            (Transparent[k] ? anyTransparent : anyOpaque) = true;
        }
    }
    for (const TMatchForm form : FormsOf(match)) {
        // A flattened form only joins a picture with transparency to an opaque one.
        if ((form == TMatchForm::FlattenedOverWhite || form == TMatchForm::FlattenedOverBlack) &&
            !(anyTransparent && anyOpaque))
            continue;
        Plan.emplace_back(form, false);
        if (match.RotationsAndMirrors && nonSquare)
            Plan.emplace_back(form, true);
    }
    Dedupe = Plan.size() > 1;
    if (!StartPass(0))
        throw std::bad_alloc();
}

bool TFastCompareEngine::TRun::StartPass(size_t index) {
    Stage.reset();
    Pass.reset();
    if (index >= Plan.size())
        return false;
    Current = index;
    auto pass = std::make_unique<TPass>();
    const auto [form, turned] = Plan[index];
    const TMatchOptions& match = Job.Parameters.Match;
    pass->Form = form;
    pass->Turned = turned;
    pass->Rule = RuleOf(form, TPixelRule::FromParameters(Job.Parameters));
    if (match.RotationsAndMirrors) {
        const bool square = Job.Parameters.ResampleX == Job.Parameters.ResampleY;
        if (square && !turned)
            pass->Variants.assign(AllOrientations.begin(), AllOrientations.end());
        else
            pass->Variants.assign(SizeKeepingOrientations.begin(), SizeKeepingOrientations.end());
    }
    const bool hide = match.TransparentPictures;
    const bool flattened =
        form == TMatchForm::FlattenedOverWhite || form == TMatchForm::FlattenedOverBlack;
    if (form == TMatchForm::Plain && !hide && !turned) {
        pass->Table = Job.PictureObjects; // the pictures as they are
    } else {
        const size_t n = static_cast<size_t>(N);
        pass->Objects.resize(turned ? 2 * n : n);
        if (flattened)
            pass->Class.assign(pass->Objects.size(), 0);
        for (size_t k = 0; k < n; ++k) {
            const TCVObject& source = Job.PictureObjects[k];
            TCVObject& object = pass->Objects[k];
            object = source;
            if (source.ImageObject == nullptr || source.ImageObject->Bitmap.Empty())
                continue;
            const TBitmap32& bitmap = source.ImageObject->Bitmap;
            const bool transparent = !Transparent.empty() && Transparent[k] != 0;
            if (flattened)
                pass->Class[k] = transparent ? 1 : 0;
            // Opaque pictures stay shared where their form is the picture itself.
            if ((form == TMatchForm::Plain || flattened) && !turned && !transparent)
                continue;
            auto owned = std::make_unique<TCVImageObject>();
            FormOf(bitmap, form, hide, owned->Bitmap);
            object.ImageObject = owned.get();
            pass->Owned.push_back(std::move(owned));
        }
        if (turned) {
            pass->Owner.resize(2 * n);
            pass->Side.resize(2 * n);
            for (size_t k = 0; k < n; ++k) {
                pass->Owner[k] = pass->Owner[n + k] = static_cast<int32_t>(k);
                pass->Side[k] = 0;
                pass->Side[n + k] = 1;
                if (flattened)
                    pass->Class[n + k] = pass->Class[k];
                TCVObject& object = pass->Objects[n + k];
                object = pass->Objects[k];
                if (object.ImageObject == nullptr || object.ImageObject->Bitmap.Empty())
                    continue;
                auto owned = std::make_unique<TCVImageObject>();
                owned->Bitmap = TurnedOf(object.ImageObject->Bitmap);
                object.ImageObject = owned.get();
                pass->Owned.push_back(std::move(owned));
            }
        }
        pass->Table = pass->Objects;
    }
    // Each pass stands for a share of the job's pairs, in proportion to the pairs of its table.
    const int64_t total = Job.OrderedPairs();
    if (Plan.size() == 1) {
        pass->Share = total;
    } else if (total == 0) {
        // Nothing to compare (every picture in the collection): no share to split.
        pass->Base = 0;
        pass->Share = 0;
    } else {
        const long double m = static_cast<long double>(
            N - (Job.CollectionFrom >= 0 ? std::min(N, Job.CollectionFrom) : N));
        const auto weightOf = [&](bool doubled) {
            const long double f = doubled ? 2.0L : 1.0L;
            if (Job.CrossPairsOnly && Job.CollectionFrom >= 0)
                return 2 * f * (N - m) * f * m;
            return f * N * (f * N - 1) - f * m * (f * m - 1);
        };
        long double weights = 0, before = 0;
        for (size_t k = 0; k < Plan.size(); ++k) {
            weights += weightOf(Plan[k].second);
            if (k < index)
                before += weightOf(Plan[k].second);
        }
        pass->Base = static_cast<int64_t>(total * before / weights);
        const int64_t end =
            index + 1 == Plan.size()
                ? total
                : static_cast<int64_t>(total * (before + weightOf(turned)) / weights);
        pass->Share = end - pass->Base;
    }
    Job.Counters->NextCompareIndex.store(-1);
    Pass = std::move(pass);
    Stage = std::make_unique<TStage>(*this, *Pass, Threads);
    return true;
}

void TFastCompareEngine::TRun::PhaseDone() noexcept {
    try {
        if (Arranging) {
            Arranging = false;
            Stage->Arrange();
            if (Current == 0)
                PrepareSeconds = Stage->PrepareSeconds;
            return;
        }
        Arranging = true;
        if (Stopped() || Broken.load()) {
            Stage.reset();
            return;
        }
        if (Plan.size() > 1)
            Job.Counters->DoneCount.store(Pass->Base + Pass->Share);
        StartPass(Current + 1);
    } catch (...) {
        // Out of memory for the next pass: the run ends short of its count, as a stopped one.
        Stage.reset();
    }
}

bool TFastCompareEngine::TRun::FirstFind(int32_t i, int32_t j) {
    const uint64_t key =
        static_cast<uint64_t>(std::min(i, j)) << 32 | static_cast<uint32_t>(std::max(i, j));
    const std::lock_guard<std::mutex> lock(FoundLock);
    return Found.insert(key).second;
}

bool TFastCompareEngine::TRun::WasFound(int32_t i, int32_t j) {
    const uint64_t key =
        static_cast<uint64_t>(std::min(i, j)) << 32 | static_cast<uint32_t>(std::max(i, j));
    const std::lock_guard<std::mutex> lock(FoundLock);
    return Found.contains(key);
}

void TFastCompareEngine::TRun::Work() {
    TLocalStats stats;
    for (;;) {
        TStage* stage = Stage.get();
        if (stage == nullptr)
            break;
        stage->Prepare();
        Barrier.arrive_and_wait();
        try {
            if (!stage->Failed.load())
                stage->CompareTiles(stats);
            else
                stage->CompareUnpruned(stats); // slower, but never an empty result called complete
            // Also after a stop: what was found is kept, as when each match went in at once.
            stage->HandOverMatches(stats);
        } catch (...) {
            // A failure (the match list unable to grow, a throwing hook) ends this thread's part
            // of the pass, and the passes after it.
            stats.Found.clear();
            Broken.store(true);
        }
        Barrier.arrive_and_wait();
    }
    Visited.fetch_add(stats.Visited);
    PastQuarters.fetch_add(stats.PastQuarters);
    PastCoarse.fetch_add(stats.PastCoarse);
    PastFine.fetch_add(stats.PastFine);
    Scanned.fetch_add(stats.Scanned);
    Rejected.fetch_add(stats.Rejected);
    ScannedPixels.fetch_add(stats.ScannedPixels);
    Matching.fetch_add(stats.Matching);
}

TFastCompareEngine::TFastCompareEngine(const TFastCompareOptions& options) : FOptions(options) {}

TFastCompareEngine::~TFastCompareEngine() {
    Terminate();
}

void TFastCompareEngine::Start(const TCompareJob& job) {
    if (job.Counters == nullptr || job.Matches == nullptr)
        throw std::invalid_argument("compare job without counters or match list");
    Terminate();
    FStopRequested.store(false);
    FLastStats = {};
    TCompareCounters& counters = *job.Counters;
    counters.NextCompareIndex.store(-1);
    counters.DoneCount.store(0);
    counters.RunningCompareThreads.store(0);
    const int threadCount = job.ThreadCount > 0 ? job.ThreadCount : UsableCpuCount();
    FRun = std::make_unique<TRun>(job, FOptions, threadCount, FStopRequested);
    FThreads.reserve(static_cast<size_t>(threadCount));
    for (int t = 0; t < threadCount; ++t) {
        try {
            FThreads.push_back(StartCountedWorker(counters.RunningCompareThreads,
                                                  job.WorkerPriority(),
                                                  [run = FRun.get()] { run->Work(); }));
        } catch (...) {
            RequestStop();
            // The threads that exist must not wait for the ones that never came.
            for (int missing = t; missing < threadCount; ++missing)
                FRun->Barrier.arrive_and_drop();
            Wait();
            throw;
        }
    }
}

void TFastCompareEngine::RequestStop() {
    FStopRequested.store(true, std::memory_order_relaxed);
}

void TFastCompareEngine::Wait() {
    for (std::thread& thread : FThreads) {
        if (thread.joinable())
            thread.join();
    }
    FThreads.clear();
    if (FRun) {
        const TRun& stage = *FRun;
        FLastStats.Pairs = stage.Job.OrderedPairs() / 2;
        FLastStats.Visited = stage.Visited.load();
        FLastStats.PastQuarters = stage.PastQuarters.load();
        FLastStats.PastCoarse = stage.PastCoarse.load();
        FLastStats.PastFine = stage.PastFine.load();
        FLastStats.Scanned = stage.Scanned.load();
        FLastStats.Rejected = stage.Rejected.load();
        FLastStats.ScannedPixels = stage.ScannedPixels.load();
        FLastStats.Matching = stage.Matching.load();
        FLastStats.PrepareSeconds = stage.PrepareSeconds;
        FRun.reset();
    }
}

TFastCompareStats TFastCompareEngine::Stats() const {
    return FLastStats;
}

std::unique_ptr<TCompareEngine> CreateFastCompareEngine() {
    return std::make_unique<TFastCompareEngine>();
}

bool FastBitmapsMatch(const TBitmap32& first, const TBitmap32& second, const TPixelRule& rule) {
    return fastsimd::PixelsWithinAllowance(
        first.Bits(), second.Bits(), static_cast<size_t>(second.Width()) * second.Height(),
        PackedTolerances(rule), std::max<int64_t>(0, rule.AllowedDifferentPixels));
}

} // namespace qvx
