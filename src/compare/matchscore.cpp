/*
 * Measures how far matching pairs are from breaking the tolerances, and marks group members whose
 * files have the same bytes. CountUncountedPairs maps each listed name to its picture through
 * fileList and collects the unused, uncounted entries. It counts each unordered pair and way once,
 * on worker threads, with PairDiffering, and writes that count back to every entry of the pair.
 * FillMemberScores turns those entry counts into each member's lowest count within its group, and
 * GroupScore takes a group's largest member count. MarkIdenticalFiles works from the files alone,
 * first by size and then by ContentHash's Blake2b-256 digest; where a stop flag is given, it is
 * polled so that the long calls can return early.
 */
#include "compare/matchscore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include "compare/cvcompare.h"
#include "compare/fastcompare_simd.h"
#include "compare/pairdifference.h"
#include "platform/system.h"
#include "platform/workers.h"

namespace qvx {

namespace {

// Puts the tolerances in the same byte layout as the ARGB pixels, with alpha in the top byte.
uint32_t PackedTolerances(const TCompareParameters& parameters) {
    return static_cast<uint32_t>(parameters.AlphaTolerance) << 24 |
           static_cast<uint32_t>(parameters.RedTolerance) << 16 |
           static_cast<uint32_t>(parameters.GreenTolerance) << 8 |
           static_cast<uint32_t>(parameters.BlueTolerance);
}

bool Stopped(const std::atomic<bool>* stop) {
    return stop && stop->load(std::memory_order_relaxed);
}

// A count above INT32_MAX saturates instead of wrapping, so a huge bitmap never yields a negative
// value that would read as not counted.
int32_t Clamped(int64_t count) {
    return static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
}

} // namespace

// Returns 0 for an uncounted pair or a non-positive allowance; for example, 30 differing of 120
// allowed gives 25.0.
double ScorePercent(int32_t differing, int32_t allowed) {
    if (allowed <= 0 || differing < 0)
        return 0.0;
    return static_cast<double>(differing) / static_cast<double>(allowed) * 100.0;
}

// Starts at -1, so a group with no counted member stays -1; otherwise the result is the largest
// member count.
int32_t GroupScore(const TMatchGroup& group) {
    int32_t score = -1;
    for (const TMatch& member : group)
        score = std::max(score, member.Differing);
    return score;
}

int32_t PairDiffering(const TBitmap32& first, const TBitmap32& second,
                      const TCompareParameters& parameters) {
    if (first.Empty() || second.Empty() || first.Width() != second.Width() ||
        first.Height() != second.Height())
        return -1;
    if (!parameters.Match.ChangesPairTest()) {
        // One way only: the plain rule, counted by the compare stage's own scan.
        const size_t pixels = static_cast<size_t>(first.Width()) * first.Height();
        size_t read = 0;
        return Clamped(static_cast<int64_t>(fastsimd::CountDifferences(
            first.Bits(), second.Bits(), pixels, PackedTolerances(parameters), pixels, &read)));
    }
    // With options that change the pair test, ComparePair applies them, and a result that is not
    // comparable counts as -1.
    const TPairDifference difference = ComparePair(first, second, parameters);
    return difference.Comparable ? Clamped(difference.Differing) : -1;
}

bool CountUncountedPairs(TMatchesListHolder& holder, std::span<const TCVObject> pictures,
                         std::span<const std::string> fileList,
                         const TCompareParameters& parameters, int threadCount,
                         const std::atomic<bool>* stop) {
    // The picture of each name the list holds.
    constexpr uint32_t None = TMatchEntry::NoName;
    // Indexed by name number; only the first fileList position of each name is kept, and positions
    // past the end of pictures are ignored.
    std::vector<uint32_t> pictureOf(holder.NameCount(), None);
    for (size_t i = 0; i < fileList.size() && i < pictures.size(); ++i) {
        const uint32_t name = holder.FindName(fileList[i]);
        if (name != None && pictureOf[name] == None)
            pictureOf[name] = static_cast<uint32_t>(i);
    }

    // Each unordered pair and way once; its entries (both orders) take the same count.
    struct TWork {
        uint32_t First, Second;
        uint8_t Via;
        uint64_t Entry;
    };
    std::vector<TWork> work;
    // Entries that are already counted or used, that name a picture missing from fileList, or that
    // pair a picture with itself get no work.
    for (uint64_t e = 0; e < holder.Count(); ++e) {
        const TMatchEntry& entry = holder.Entry(e);
        if (entry.Differing >= 0 || entry.Used())
            continue;
        const uint32_t a = pictureOf[entry.Name1];
        const uint32_t b = pictureOf[entry.Name2];
        if (a == None || b == None || a == b)
            continue;
        work.push_back({a, b, entry.Via, e});
    }
    if (work.empty())
        return !Stopped(stop);
    // The key orders the two picture indices, so A-B and B-A with the same Via share a key;
    // sorting by key and then by entry index puts a pair's entries together, earliest entry first.
    const auto key = [](const TWork& w) {
        return std::tuple(std::min(w.First, w.Second), std::max(w.First, w.Second), w.Via);
    };
    std::sort(work.begin(), work.end(), [&](const TWork& x, const TWork& y) {
        return key(x) != key(y) ? key(x) < key(y) : x.Entry < y.Entry;
    });
    // heads[h] is the first work item of the h-th distinct key; for example, keys x, x, y give
    // heads {0, 2}.
    std::vector<size_t> heads; // first entry of each distinct pair
    for (size_t w = 0; w < work.size(); ++w) {
        if (w == 0 || key(work[w]) != key(work[w - 1]))
            heads.push_back(w);
    }

    // A count stays -1 for a pair that was never reached because of a stop, or whose bitmap is
    // missing, so its entries remain uncounted.
    std::vector<int32_t> counts(heads.size(), -1);
    // Threads take pair indices from this shared counter, so each pair is counted by exactly one
    // thread and counts[h] is written without a lock.
    std::atomic<size_t> next{0};
    const auto worker = [&] {
        for (;;) {
            if (Stopped(stop))
                return;
            const size_t h = next.fetch_add(1);
            if (h >= heads.size())
                return;
            const TWork& w = work[heads[h]];
            const TCVObject& first = pictures[w.First];
            const TCVObject& second = pictures[w.Second];
            if (first.ImageObject && second.ImageObject)
                counts[h] = PairDiffering(first.ImageObject->Bitmap, second.ImageObject->Bitmap,
                                          parameters);
        }
    };
    RunOnThreads(heads.size(), threadCount, worker);

    // A pair's entries run from its head to the next head, or to the end of work for the last
    // pair.
    for (size_t h = 0; h < heads.size(); ++h) {
        const size_t end = h + 1 < heads.size() ? heads[h + 1] : work.size();
        for (size_t w = heads[h]; w < end; ++w)
            holder.Entry(work[w].Entry).Differing = counts[h];
    }
    // Returns false whenever the stop flag is set, even if every pair was counted.
    return !Stopped(stop);
}

// Resets every member's count, then lowers it over each counted entry whose two names are
// different members of the same group; a member that no counted entry reaches keeps -1.
void FillMemberScores(const TMatchesListHolder& holder, std::vector<TMatchGroup>& groups) {
    struct TPlace {
        uint32_t Group, Member;
    };
    constexpr uint32_t None = TMatchEntry::NoName;
    std::vector<TPlace> placeOf(holder.NameCount(), TPlace{None, None});
    // placeOf maps a name number to its first place in groups; names the list does not hold are
    // skipped.
    for (size_t g = 0; g < groups.size(); ++g) {
        for (size_t m = 0; m < groups[g].size(); ++m) {
            groups[g][m].Differing = -1;
            const uint32_t name = holder.FindName(groups[g][m].FileName);
            if (name != None && placeOf[name].Group == None)
                placeOf[name] = {static_cast<uint32_t>(g), static_cast<uint32_t>(m)};
        }
    }
    const auto lower = [](int32_t& best, int32_t count) {
        if (best < 0 || count < best)
            best = count;
    };
    for (uint64_t e = 0; e < holder.Count(); ++e) {
        const TMatchEntry& entry = holder.Entry(e);
        if (entry.Differing < 0 || entry.Used())
            continue;
        const TPlace a = placeOf[entry.Name1];
        const TPlace b = placeOf[entry.Name2];
        // Entries that link two different groups, or that name the same member twice, do not
        // score.
        if (a.Group == None || a.Group != b.Group || a.Member == b.Member)
            continue;
        TMatchGroup& group = groups[a.Group];
        lower(group[a.Member].Differing, entry.Differing);
        lower(group[b.Member].Differing, entry.Differing);
    }
}

// Reads the file in 1 MiB chunks into the hash and retries reads interrupted by a signal; a failed
// open or read, or a stop, gives nullopt.
std::optional<TContentHash> ContentHash(const std::string& path, const std::atomic<bool>* stop) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Blake2b_256);
    std::vector<char> buffer(size_t{1} << 20);
    bool failed = false;
    for (;;) {
        if (Stopped(stop)) {
            failed = true;
            break;
        }
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            failed = true;
            break;
        }
        if (got == 0)
            break;
        hash.addData(QByteArrayView(buffer.data(), got));
    }
    ::close(fd);
    if (failed)
        return std::nullopt;
    const QByteArray digest = hash.result();
    TContentHash result;
    // The first 16 digest bytes become Low and High; the rest of the 32-byte digest is not kept.
    std::memcpy(&result.Low, digest.constData(), 8);
    std::memcpy(&result.High, digest.constData() + 8, 8);
    return result;
}

// Resets each group's flags before rescanning it; a stop returns false and leaves later groups
// untouched.
bool MarkIdenticalFiles(std::vector<TMatchGroup>& groups, const std::atomic<bool>* stop) {
    for (TMatchGroup& group : groups) {
        if (Stopped(stop))
            return false;
        for (TMatch& member : group)
            member.IdenticalFile = false;
        // Only members that share a size can share their bytes.
        std::map<int64_t, std::vector<size_t>> bySize;
        for (size_t m = 0; m < group.size(); ++m) {
            struct stat facts {};
            // Only regular files that stat succeeds on are considered, so the others are never
            // flagged.
            if (::stat(group[m].FileName.c_str(), &facts) == 0 && S_ISREG(facts.st_mode))
                bySize[facts.st_size].push_back(m);
        }
        for (const auto& [size, members] : bySize) {
            // A size held by a single member cannot have a twin, so that member is never hashed.
            if (members.size() < 2)
                continue;
            std::vector<std::pair<TContentHash, size_t>> hashes;
            for (const size_t m : members) {
                const std::optional<TContentHash> hash = ContentHash(group[m].FileName, stop);
                if (Stopped(stop))
                    return false;
                if (hash)
                    hashes.emplace_back(*hash, m);
            }
            // Every member of an equal-hash pair is flagged, so three identical files all get
            // true, and a file that could not be hashed stays false.
            for (size_t x = 0; x < hashes.size(); ++x) {
                for (size_t y = x + 1; y < hashes.size(); ++y) {
                    if (hashes[x].first == hashes[y].first) {
                        group[hashes[x].second].IdenticalFile = true;
                        group[hashes[y].second].IdenticalFile = true;
                    }
                }
            }
        }
    }
    return true;
}

} // namespace qvx
