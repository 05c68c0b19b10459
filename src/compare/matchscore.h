#pragma once
/// How close the members of a match group are: each member's count of differing compare-bitmap
/// positions in its best match within the group, and whether two members hold the same bytes.
///
/// The count is that of the pair's way of matching (its Via), the same number the compare stage
/// decides by and ComparePair reports; a share of the positions allowed makes it a percentage
/// (0 % = no position breaks the tolerances, 100 % = just within the rule).

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "compare/matchlist.h"
#include "picture/cvtypes.h"

namespace qvx {

/// differing as a share of allowed, in percent; 0 when no position is allowed or the count is
/// unknown (negative).
double ScorePercent(int32_t differing, int32_t allowed);

/// The group's score: its weakest member's, the largest member Differing; -1 when no member
/// was counted.
int32_t GroupScore(const TMatchGroup& group);

/// Positions of two compare bitmaps that break the tolerances in the first way the pair
/// matches under parameters (its match options included), counted in full: what ComparePair
/// reports as Differing. -1 when the pair cannot be compared (empty or different sizes).
int32_t PairDiffering(const TBitmap32& first, const TBitmap32& second,
                      const TCompareParameters& parameters);

/// Counts, on the CPU, every entry of the first Count() that carries no count yet (Differing
/// -1), from the compare bitmaps of pictures (indexed like fileList) in the way the pair
/// matched. Pairs stored in both orders are counted once. Runs on threadCount threads (0: one
/// per usable CPU); returns false when stop turned true (the entries counted so far keep their
/// count).
bool CountUncountedPairs(TMatchesListHolder& holder, std::span<const TCVObject> pictures,
                         std::span<const std::string> fileList,
                         const TCompareParameters& parameters, int threadCount = 0,
                         const std::atomic<bool>* stop = nullptr);

/// Sets each member's Differing to the lowest count of the entries that join it with another
/// member of its group (entries without a count are left out; -1 when none has one). Reads the
/// names of the entries, so call it before the list is marked used.
void FillMemberScores(const TMatchesListHolder& holder, std::vector<TMatchGroup>& groups);

/// A 128-bit hash of a file's bytes (BLAKE2b, cut to 128 bits: equal hashes are taken as equal
/// content), read in chunks. nullopt when the file cannot be read or stop turned true.
struct TContentHash {
    uint64_t Low = 0;
    uint64_t High = 0;
    friend bool operator==(const TContentHash&, const TContentHash&) = default;
};
std::optional<TContentHash> ContentHash(const std::string& path,
                                        const std::atomic<bool>* stop = nullptr);

/// Sets IdenticalFile on every member that has another member of its group with the same
/// bytes. Only members whose file sizes are equal are hashed. Returns false when stop turned true
/// (the groups finished so far keep their flags, the rest stay false).
bool MarkIdenticalFiles(std::vector<TMatchGroup>& groups, const std::atomic<bool>* stop = nullptr);

} // namespace qvx
