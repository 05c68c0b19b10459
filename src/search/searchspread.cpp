/*
 * Moves a spread search's data between processes as byte strings: TWriter packs trivially copyable
 * values and length-prefixed strings in host layout, and TReader unpacks them in the same order,
 * throwing when a message runs short. ShareFileList sends the leader's list out, GatherLoad brings
 * each process's sizes, problems and cache counts back, and Compare passes slices round a ring so
 * each process compares its own slice with visiting ones. Found pairs travel as raw index records
 * that the leader turns back into names and sizes. Every process must make these calls in the same
 * order, since each Receive waits for a matching Send.
 */
#include "search/searchspread.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "compare/fastcompare.h"
#include "compare/matchscore.h"

namespace qvx {

namespace {

// Plain values in the host's own layout, strings with their length.
class TWriter {
public:
    template <class T> void Put(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        PutBytes(&value, sizeof(T));
    }
    void PutBytes(const void* data, size_t size) {
        // A zero-size write returns early, so memcpy is never handed the possibly null pointer of
        // an empty string_view.
        if (size == 0)
            return;
        const size_t at = Bytes.size();
        Bytes.resize(at + size);
        std::memcpy(Bytes.data() + at, data, size);
    }
    void PutString(std::string_view text) {
        // The length goes first as 64 bits so GetString knows how many bytes follow: "abc" is 8
        // length bytes holding 3, then a, b, c.
        Put(static_cast<uint64_t>(text.size()));
        PutBytes(text.data(), text.size());
    }
    std::vector<uint8_t> Bytes;
};

class TReader {
public:
    // Keeps a reference, so the byte vector must outlive the reader.
    explicit TReader(const std::vector<uint8_t>& bytes) : fBytes(bytes) {}
    template <class T> T Get() {
        T value;
        std::memcpy(&value, Take(sizeof(T)), sizeof(T));
        return value;
    }
    const uint8_t* Take(size_t size) {
        // Comparing size with the bytes left, rather than fAt + size with the total, stops a huge
        // size from a damaged message wrapping round and passing.
        if (size > fBytes.size() - fAt)
            throw std::runtime_error("a message between the search's processes was cut short");
        const uint8_t* at = fBytes.data() + fAt;
        fAt += size;
        return at;
    }
    std::string GetString() {
        const auto size = static_cast<size_t>(Get<uint64_t>());
        const auto* at = reinterpret_cast<const char*>(Take(size));
        return {at, size};
    }
    // ReadSlice uses this to insist that a message was consumed exactly.
    bool AtEnd() const { return fAt == fBytes.size(); }

private:
    const std::vector<uint8_t>& fBytes;
    size_t fAt = 0;
};

// A slice's pictures as the compare stage reads them: sizes and compare bitmaps.
std::vector<uint8_t> WriteSlice(const std::vector<TCVObject>& view, TSliceRange range) {
    TWriter out;
    // The first pass sums the bytes the second writes, two dimension records and a flag per
    // picture plus two ints and width × height pixels of 4 bytes for pictures with an image, so
    // the buffer grows once; a 100 × 50 bitmap adds 8 + 20000 bytes.
    size_t size = 0;
    for (int64_t k = range.Begin; k < range.End; ++k) {
        const TCVObject& object = view[static_cast<size_t>(k)];
        size += 2 * sizeof(TCVDimensions) + 1;
        if (object.ImageObject)
            size += 2 * sizeof(int32_t) + static_cast<size_t>(object.ImageObject->Bitmap.Width()) *
                                              object.ImageObject->Bitmap.Height() *
                                              sizeof(uint32_t);
    }
    out.Bytes.reserve(size);
    for (int64_t k = range.Begin; k < range.End; ++k) {
        const TCVObject& object = view[static_cast<size_t>(k)];
        out.Put(object.OriginalDimensions);
        out.Put(object.ProcessedDimensions);
        const bool image = object.ImageObject != nullptr;
        out.Put(static_cast<uint8_t>(image));
        if (!image)
            continue;
        const TBitmap32& bitmap = object.ImageObject->Bitmap;
        out.Put(static_cast<int32_t>(bitmap.Width()));
        out.Put(static_cast<int32_t>(bitmap.Height()));
        // An empty bitmap sends only its width and height; ReadSlice takes pixels only when both
        // are positive.
        if (!bitmap.Empty())
            out.PutBytes(bitmap.Bits(),
                         static_cast<size_t>(bitmap.Width()) * bitmap.Height() * sizeof(uint32_t));
    }
    return std::move(out.Bytes);
}

// Puts a slice written by WriteSlice into view, its bitmaps owned by images.
void ReadSlice(const std::vector<uint8_t>& bytes, TSliceRange range,
               const std::vector<std::string>& files, std::vector<TCVObject>& view,
               std::vector<std::unique_ptr<TCVImageObject>>& images) {
    TReader in(bytes);
    for (int64_t k = range.Begin; k < range.End; ++k) {
        TCVObject& object = view[static_cast<size_t>(k)];
        // FileName points into files, so files must stay unchanged while view uses it.
        object.FileName = files[static_cast<size_t>(k)].c_str();
        object.OriginalDimensions = in.Get<TCVDimensions>();
        object.ProcessedDimensions = in.Get<TCVDimensions>();
        // Cleared first, so a picture sent without an image ends with a null ImageObject.
        object.ImageObject = nullptr;
        if (in.Get<uint8_t>() == 0)
            continue;
        const auto width = in.Get<int32_t>();
        const auto height = in.Get<int32_t>();
        // The image object is made even for a zero size, so the picture keeps a non-null image
        // with an empty bitmap.
        auto image = std::make_unique<TCVImageObject>();
        if (width > 0 && height > 0) {
            image->Bitmap.SetSize(width, height);
            const size_t size = static_cast<size_t>(width) * height * sizeof(uint32_t);
            std::memcpy(image->Bitmap.Bits(), in.Take(size), size);
        }
        object.ImageObject = image.get();
        // view holds only raw pointers; images owns the bitmaps, so view's entries for this slice
        // must be replaced before images is destroyed.
        images.push_back(std::move(image));
    }
    // Bytes left over mean the sender wrote a different range of pictures than the reader
    // expected.
    if (!in.AtEnd())
        throw std::runtime_error("a slice of pictures did not match its place in the list");
}

// Sent as raw bytes, padding included, so every process must share this layout; First and Second
// are table positions, Via and Differing come from the match.
struct TFoundPair {
    int64_t First;
    int64_t Second;
    uint8_t Via;
    int32_t Differing;
};

} // namespace

void TSearchSpread::Send(int to, const std::vector<uint8_t>& bytes) {
    fTransport.Send(to, bytes);
    // Every byte sent through this method is counted for BytesSent.
    fBytesSent += static_cast<int64_t>(bytes.size());
}

void TSearchSpread::ShareFileList(std::vector<std::string>& files, int64_t& collectionFrom) {
    // The leader sends the same bytes, collectionFrom, the count and each name, to every other
    // rank; the others replace their list and collectionFrom with the leader's.
    if (Leader()) {
        TWriter out;
        out.Put(collectionFrom);
        out.Put(static_cast<uint64_t>(files.size()));
        for (const std::string& file : files)
            out.PutString(file);
        for (int rank = 1; rank < Processes(); ++rank)
            Send(rank, out.Bytes);
        return;
    }
    const std::vector<uint8_t> bytes = fTransport.Receive(0);
    TReader in(bytes);
    collectionFrom = in.Get<int64_t>();
    files.resize(static_cast<size_t>(in.Get<uint64_t>()));
    for (std::string& file : files)
        file = in.GetString();
}

TSliceRange TSearchSpread::LoadShare(int64_t count) const {
    // This process's share is slice Rank of Processes slices over count pictures.
    return SliceOf(count, Processes(), fTransport.Rank());
}

// Walks the same block runs Compare hands to CompareBlock, so this total matches what Compare adds
// to done.
int64_t TSearchSpread::OwnPairs(int64_t count, int64_t collectionFrom) const {
    int64_t pairs = 0;
    for (const int slice : SlicesMetBy(Processes(), fTransport.Rank()))
        for (const TBlockRun& run :
             BlockRuns(count, Processes(), fTransport.Rank(), slice, collectionFrom))
            pairs += OrderedPairsOf(run);
    return pairs;
}

void TSearchSpread::GatherLoad(TPictureObjects& objects, std::vector<TDecodeProblem>& problems,
                               int64_t& cacheHits, int64_t& cacheMisses) {
    const auto count = static_cast<int64_t>(objects.size());
    // A non-leader sends only the sizes of its own share, then all its problems and its cache
    // counts.
    if (!Leader()) {
        const TSliceRange share = LoadShare(count);
        TWriter out;
        for (int64_t k = share.Begin; k < share.End; ++k) {
            out.Put(objects[static_cast<size_t>(k)].OriginalDimensions);
            out.Put(objects[static_cast<size_t>(k)].ProcessedDimensions);
        }
        out.Put(static_cast<uint64_t>(problems.size()));
        for (const TDecodeProblem& problem : problems) {
            out.Put(problem.Index);
            out.Put(static_cast<int32_t>(problem.Outcome));
            out.PutString(problem.Reason);
        }
        out.Put(cacheHits);
        out.Put(cacheMisses);
        Send(0, out.Bytes);
        return;
    }
    for (int rank = 1; rank < Processes(); ++rank) {
        const std::vector<uint8_t> bytes = fTransport.Receive(rank);
        TReader in(bytes);
        // The leader works out each sender's share again with SliceOf rather than receiving it, so
        // both sides must agree on count and process count.
        const TSliceRange share = SliceOf(count, Processes(), rank);
        for (int64_t k = share.Begin; k < share.End; ++k) {
            objects[static_cast<size_t>(k)].OriginalDimensions = in.Get<TCVDimensions>();
            objects[static_cast<size_t>(k)].ProcessedDimensions = in.Get<TCVDimensions>();
        }
        // Problems from other ranks are appended after the leader's own, rank by rank.
        for (auto n = in.Get<uint64_t>(); n > 0; --n) {
            TDecodeProblem problem;
            problem.Index = in.Get<int64_t>();
            problem.Outcome = static_cast<TDecodeOutcome>(in.Get<int32_t>());
            problem.Reason = in.GetString();
            problems.push_back(std::move(problem));
        }
        cacheHits += in.Get<int64_t>();
        cacheMisses += in.Get<int64_t>();
    }
}

bool TSearchSpread::Compare(const TPictureObjects& objects, const TCompareJob& job,
                            const std::vector<std::string>& files, TMatchesListHolder& matches,
                            const std::atomic<bool>& stop, std::atomic<int64_t>& done) {
    const int processes = Processes();
    const int rank = fTransport.Rank();
    const auto count = static_cast<int64_t>(objects.size());
    // The whole table as this process sees it: its own slice loaded, one visiting slice at a
    // time put in beside it.
    std::vector<TCVObject> view(objects.begin(), objects.end());
    // Turns a match's file names back into table positions; the string_view keys point into files,
    // and for a repeated name emplace keeps the first position.
    std::unordered_map<std::string_view, int64_t> indexOf;
    indexOf.reserve(files.size());
    for (size_t k = 0; k < files.size(); ++k)
        indexOf.emplace(files[k], static_cast<int64_t>(k));

    std::vector<TFoundPair> found;
    const auto makeEngine = [] { return CreateFastCompareEngine(); };
    // Compares the block between slices first and second, counts its pairs, and records each as
    // positions; indexOf.at throws for a name not in the list.
    const auto block = [&](int first, int second) {
        TMatchesListHolder pairs;
        int64_t pairsDone = 0;
        const bool compared =
            CompareBlock(view, BlockRuns(count, processes, first, second, job.CollectionFrom), job,
                         makeEngine, pairs, &stop, &pairsDone);
        // done grows even when the block stops partway, so progress reflects pairs actually
        // compared.
        done += pairsDone;
        // Counted while both slices are here: the leader holds no other process's bitmaps.
        if (!compared ||
            !CountUncountedPairs(pairs, view, files, job.Parameters, job.ThreadCount, &stop))
            return false;
        for (uint64_t k = 0; k < pairs.Count(); ++k) {
            const TMatchItem item = pairs.Item(k);
            found.push_back(
                {indexOf.at(item.FileName1), indexOf.at(item.FileName2), item.Via, item.Differing});
        }
        return true;
    };

    // The process's own slice against itself comes first, needing no data from others.
    if (!block(rank, rank))
        return false;
    // With no ring steps, a single process, nothing is written or passed on.
    std::vector<uint8_t> holding =
        RingSteps(processes) > 0 ? WriteSlice(view, LoadShare(count)) : std::vector<uint8_t>();
    for (int step = 1; step <= RingSteps(processes); ++step) {
        // Hand on the slice held and take the next one: at step s, slice rank + s.
        fBytesSent += static_cast<int64_t>(holding.size());
        // Each rank sends to the one before it and receives from the one after; with 4 processes
        // rank 0 sends to 3 and receives from 1. Adding processes before the modulo keeps rank 0's
        // target from going negative.
        holding = fTransport.SendReceive((rank + processes - 1) % processes, holding,
                                         (rank + 1) % processes);
        const int visiting = VisitingSlice(processes, rank, step);
        const TSliceRange range = SliceOf(count, processes, visiting);
        std::vector<std::unique_ptr<TCVImageObject>> images;
        ReadSlice(holding, range, files, view, images);
        // On some steps a slice is only passed on and not compared; ComparesAtStep decides which.
        const bool compared = !ComparesAtStep(processes, rank, step) || block(rank, visiting);
        // The visiting slice's entries go back to the loaded objects before images is destroyed at
        // the end of the step, even when stopped, so view never keeps dangling bitmap pointers.
        for (int64_t k = range.Begin; k < range.End; ++k)
            view[static_cast<size_t>(k)] = objects[static_cast<size_t>(k)];
        if (!compared)
            return false;
    }

    // A non-leader sends its found pairs as raw records and leaves grouping to the leader.
    if (!Leader()) {
        TWriter out;
        out.PutBytes(found.data(), found.size() * sizeof(TFoundPair));
        Send(0, out.Bytes);
        return true;
    }
    // Rebuilds each match from positions, taking names from files and original sizes from the
    // leader's objects, which GatherLoad has filled in.
    const auto add = [&](const TFoundPair* pairs, size_t n) {
        std::vector<TMatchPair> batch;
        batch.reserve(n);
        for (size_t k = 0; k < n; ++k) {
            const TFoundPair& p = pairs[k];
            batch.push_back(
                {files[static_cast<size_t>(p.First)], files[static_cast<size_t>(p.Second)],
                 objects[static_cast<size_t>(p.First)].OriginalDimensions,
                 objects[static_cast<size_t>(p.Second)].OriginalDimensions, p.Via, p.Differing});
        }
        matches.AddPairs(batch);
    };
    add(found.data(), found.size());
    for (int from = 1; from < processes; ++from) {
        const std::vector<uint8_t> bytes = fTransport.Receive(from);
        // A length that is not a whole number of records means the message was cut.
        if (bytes.size() % sizeof(TFoundPair) != 0)
            throw std::runtime_error("a list of matches between the search's processes was cut");
        std::vector<TFoundPair> pairs(bytes.size() / sizeof(TFoundPair));
        // Copied into a vector of records instead of reading the bytes in place, so every record
        // is properly aligned.
        std::memcpy(pairs.data(), bytes.data(), bytes.size());
        for (const TFoundPair& p : pairs) {
            // Positions are checked before they index files and objects.
            if (p.First < 0 || p.First >= count || p.Second < 0 || p.Second >= count)
                throw std::runtime_error("a match named a picture outside the list");
        }
        add(pairs.data(), pairs.size());
    }
    return true;
}

} // namespace qvx
