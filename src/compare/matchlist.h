#pragma once
/// The list of matching pairs and the match groups made from it.
///
/// Producers (compare threads, OpenCL result handling) add ordered pairs concurrently with
/// TMatchesListHolder::Add. When the compare stage is over, ProcessMatchesList joins the pairs
/// into groups, the connected components of the "matches" graph, and hands them one by one to a
/// TMatchGroupReceiver (the results list).
///
/// Order of the output, which the results view and the XML export show as it is:
///  - groups in the order of the list position of their first pair;
///  - within a group, the two pictures of that first pair (first name, then second), then the
///    others in the order in which repeated sweeps over the list reach them: by sweep, then by
///    list position of the pair that reaches them. A sweep takes, in list order, every unused
///    pair that shares a name with the group as it stands at that moment;
///  - names are compared as exact byte strings (letter case counts).
/// Each member carries the dimensions recorded with the pair that brought it in.
///
/// Without chaining (BuildLeaderGroups) each group is a leader and pictures that match it
/// directly; see there for the order.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "picture/cvtypes.h"

namespace qvx {

/// One matching ordered pair. An empty name marks an entry as used.
struct TMatchItem {
    std::string FileName1;
    std::string FileName2;
    TCVDimensions File1Dimensions; ///< size of picture 1 before resampling
    TCVDimensions File2Dimensions;
    uint8_t Via = mvRule; ///< TMatchVia bits: how the pair matched
    /// Compare-bitmap positions that break the tolerances in the way the pair matched; -1 when
    /// not counted (yet).
    int32_t Differing = -1;
};

/// One member of a match group: full path and size before resampling.
struct TMatch {
    std::string FileName;
    TCVDimensions Dimensions;
    uint8_t Via = mvRule; ///< TMatchVia bits of the pair that brought it in (0 for the first)
    /// Position in the group of the member that pair joined it to (-1 for the first); Via
    /// says how this member matched that one. Not part of equality: it only explains Via.
    int32_t Partner = -1;
    /// The member's best count within its group: the fewest differing positions against any
    /// other member (-1 when not counted). Not part of equality, like Partner.
    int32_t Differing = -1;
    /// Another member of the group has the same bytes. Not part of equality.
    bool IdenticalFile = false;
    friend bool operator==(const TMatch& a, const TMatch& b) {
        return a.FileName == b.FileName && a.Dimensions == b.Dimensions && a.Via == b.Via;
    }
};

/// At least two members, all with different names.
using TMatchGroup = std::vector<TMatch>;

/// One stored pair in the list: both pictures by their number in the list's name table, so a
/// pair costs 32 bytes whatever its paths. NoName marks an entry as used.
struct TMatchEntry {
    static constexpr uint32_t NoName = UINT32_MAX;
    uint32_t Name1 = NoName;
    uint32_t Name2 = NoName;
    TCVDimensions File1Dimensions;
    TCVDimensions File2Dimensions;
    uint8_t Via = mvRule;
    int32_t Differing = -1;
    bool Used() const { return Name1 == NoName || Name2 == NoName; }
};

/// One pair as a producer hands it over with others (AddPairs); the names are read only during
/// that call.
struct TMatchPair {
    std::string_view FileName1;
    std::string_view FileName2;
    TCVDimensions File1Dimensions;
    TCVDimensions File2Dimensions;
    uint8_t Via = mvRule;
    int32_t Differing = -1;
};

/// Thread-safe store of matching pairs. Every distinct name is stored once and numbered in the
/// order it first came; entries hold those numbers. Storage grows in blocks of CapacityStep
/// entries, so an entry never moves once written and adding costs an allocation once per
/// CapacityStep pairs.
class TMatchesListHolder {
public:
    static constexpr uint64_t CapacityStep = 10000;

    TMatchesListHolder();
    virtual ~TMatchesListHolder();
    TMatchesListHolder(const TMatchesListHolder&) = delete;
    TMatchesListHolder& operator=(const TMatchesListHolder&) = delete;

    /// Stores one pair at index Count(). Safe from any number of threads. Throws
    /// std::bad_alloc (after releasing the lock) when the storage cannot grow.
    void Add(std::string_view FileName1, std::string_view FileName2, TCVDimensions File1Dimensions,
             TCVDimensions File2Dimensions, uint8_t via = mvRule, int32_t differing = -1);

    /// Stores the pairs in their order at Count() on, under one taking of the lock: what a
    /// producer that finds many pairs uses. The same guarantees as Add.
    void AddPairs(std::span<const TMatchPair> pairs);

    /// Frees every entry and name and returns to one block. Only while no producer can call Add.
    void Clear();

    /// Drops the entries from count on, so that a producer that failed can take back what it
    /// added. Only while no producer can call Add.
    void Truncate(uint64_t count);

    /// Marks every stored entry used and frees the names; Count() stays.
    void MarkAllUsed();

    /// The reads below are for the main thread once every producer has finished.
    uint64_t Count() const { return FCount; }
    uint64_t Capacity() const { return FBlocks.size() * CapacityStep; }
    const TMatchEntry& Entry(uint64_t index) const {
        return FBlocks[index / CapacityStep][index % CapacityStep];
    }
    TMatchEntry& Entry(uint64_t index) {
        return FBlocks[index / CapacityStep][index % CapacityStep];
    }
    /// The entry with its names (empty for a used entry).
    TMatchItem Item(uint64_t index) const;

    /// Distinct names stored so far; numbers run from 0 to NameCount() - 1.
    uint32_t NameCount() const;
    const std::string& Name(uint32_t number) const;
    /// The number of a stored name, or TMatchEntry::NoName.
    uint32_t FindName(std::string_view name) const;

private:
    class TNames;
    void Grow();

    std::vector<std::unique_ptr<TMatchEntry[]>> FBlocks;
    std::unique_ptr<TNames> FNames;
    uint64_t FCount = 0;
    std::mutex FCriticalSection;
};

/// Where the groups go: implemented by the results list. All calls come on the thread that runs
/// ProcessMatchesList (the main thread).
class TMatchGroupReceiver {
public:
    virtual ~TMatchGroupReceiver() = default;

    /// Grouping is about to start ("Creating matching groups...").
    virtual void MatchGroupsCreating() {}
    /// groupCount groups follow ("Loading matching pictures..."); a view may stop repainting.
    virtual void MatchGroupsReady(std::size_t groupCount) { (void)groupCount; }
    /// One group, in output order.
    virtual void AddMatchGroupToList(const TMatchGroup& group) = 0;
    /// The same with the pairs that joined its members (in list order), for receivers that
    /// rebuild a group when some of its pairs are set aside later.
    virtual void AddMatchGroupWithPairs(const TMatchGroup& group,
                                        std::span<const TMatchItem> pairs) {
        (void)pairs;
        AddMatchGroupToList(group);
    }
    /// Asked after the groups at positions 0, 8, 16, ...; may process pending events first.
    /// Returning true ends the hand-over.
    virtual bool MatchGroupsAbortRequested() = 0;
    /// The hand-over is over; aborted tells whether groups were left out.
    virtual void MatchGroupsFinished(bool aborted) { (void)aborted; }
};

/// Builds the groups of the first Count() entries without changing the list. Entries with an
/// empty name count as used; a pair of a name with itself brings no one in. Runs in
/// O(pairs log pairs).
std::vector<TMatchGroup> BuildMatchGroups(const TMatchesListHolder& holder);

/// Groups without chaining, from the first Count() entries (entries with an empty name and
/// pairs of a name with itself are skipped, as above). Every name's distinct direct matches
/// are counted; names are visited by that count, most first, ties by their position in
/// fileList (names it does not hold come after it, in byte order). A visited name that is in
/// no group yet becomes a leader and takes, in that same position order, its direct matches
/// that are in no group yet; a leader that takes no one forms no group (its matches all lead
/// or belong to earlier groups). Groups come in visiting order of their leaders; the leader is
/// listed first. A member's Via and dimensions are those of its pair with the leader (the
/// plainest Via when the pair was stored twice); the leader's dimensions come from its pair
/// with its first member and its Via is 0. The result depends only on the set of pairs, not
/// on the order in which they were added. O(pairs log pairs).
std::vector<TMatchGroup> BuildLeaderGroups(const TMatchesListHolder& holder,
                                           std::span<const std::string> fileList);

/// Puts the first Count() entries in the order of their names' positions in fileList: by the
/// first name, then the second, then Via (names fileList does not hold come after it, in byte
/// order). Compare threads store pairs in the order they happen to finish; after this the
/// list, and so the groups made from it, depend only on the set of pairs. A list filled row by
/// row over fileList (the OpenCL full matrix) keeps its order. O(pairs log pairs).
void SortMatchesList(TMatchesListHolder& holder, std::span<const std::string> fileList);

/// The pairs of each group: the entries whose two names are members of that group, in list
/// order.
using TGroupPairs = std::vector<std::vector<TMatchItem>>;

/// Groups the pairs (with chaining, or by leaders over fileList when noChaining), fills each
/// member's best count within its group (FillMemberScores) and marks every entry used. With a
/// fileList and chaining the list is first put in its order (SortMatchesList). With groupPairs,
/// each group's pairs are copied there before the entries are marked used.
std::vector<TMatchGroup> GroupMatchesList(TMatchesListHolder& holder, bool noChaining = false,
                                          std::span<const std::string> fileList = {},
                                          TGroupPairs* groupPairs = nullptr);

/// Hands groups to receiver in order, from MatchGroupsReady to MatchGroupsFinished; with pairs
/// (one list per group) through AddMatchGroupWithPairs. Returns false when the receiver asked to
/// stop before the last group.
bool HandOverMatchGroups(const std::vector<TMatchGroup>& groups, TMatchGroupReceiver& receiver,
                         const TGroupPairs* pairs = nullptr);

/// Puts names in the order of their places in fileList; names it does not hold come after, in
/// byte order. What leaders are chosen by when their counts tie.
void SortByFileList(std::vector<std::string>& names, std::span<const std::string> fileList);

/// The groups that the pairs of one group make among members (the names still listed) once
/// some pairs are gone, under the grouping in force: with chaining, the groups of those pairs in
/// their order (what grouping the whole list without the gone pairs gives for these names);
/// without chaining, leaders over the members' order (give them by SortByFileList). Pairs that
/// name anyone else are left out; members left alone form no group. Scores are filled from the
/// pairs' counts. Each result comes with its own pairs when pairsOut is given.
std::vector<TMatchGroup> RegroupPairs(std::span<const TMatchItem> pairs,
                                      std::span<const std::string> members, bool noChaining,
                                      TGroupPairs* pairsOut = nullptr);

/// MatchGroupsCreating, GroupMatchesList and HandOverMatchGroups in one: groups the pairs,
/// marks every entry used and hands the groups to receiver in order. With a fileList the list is
/// first put in its order (SortMatchesList), so the same search gives the same groups in the same
/// order whatever the thread count. Returns false when the receiver asked to stop before the last
/// group.
bool ProcessMatchesList(TMatchesListHolder& holder, TMatchGroupReceiver& receiver,
                        bool noChaining = false, std::span<const std::string> fileList = {});

/// Words for the TMatchVia bits, in bit order: "rotated", "mirrored", "grey", "flattened";
/// none for mvRule.
std::vector<std::string_view> MatchViaNames(uint8_t via);

/// Checks the group invariants: at least two members each, no name twice in the output.
bool MatchGroupsAreValid(const std::vector<TMatchGroup>& groups);

} // namespace qvx
