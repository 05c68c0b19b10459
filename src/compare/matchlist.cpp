#include "compare/matchlist.h"

#include "compare/matchscore.h"

#include <algorithm>
#include <cassert>
#include <functional>
#include <iterator>
#include <limits>
#include <queue>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace qvx {

constexpr uint32_t NoNode = TMatchEntry::NoName;

// Numbers every distinct name in the order it first came. Open addressing over (hash, number)
// keeps the lookups of millions of pairs in a few flat arrays; the names themselves are stored
// once each.
class TMatchesListHolder::TNames {
public:
    static uint64_t Hash(std::string_view name) { return std::hash<std::string_view>()(name); }

    uint32_t IdOf(std::string_view name, uint64_t hash) {
        if ((Names.size() + 1) * 2 > fSlots.size())
            Rehash(std::max<std::size_t>(64, fSlots.size() * 2));
        const std::size_t mask = fSlots.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            TSlot& slot = fSlots[at];
            if (slot.Id == NoNode) {
                // Past 2^32 - 1 names a number could not be told from NoName.
                if (Names.size() >= NoNode)
                    throw std::bad_alloc();
                Names.emplace_back(name);
                slot = {hash, static_cast<uint32_t>(Names.size() - 1)};
                return slot.Id;
            }
            if (slot.Hash == hash && Names[slot.Id] == name)
                return slot.Id;
        }
    }

    uint32_t Find(std::string_view name) const {
        if (fSlots.empty())
            return NoNode;
        const uint64_t hash = Hash(name);
        const std::size_t mask = fSlots.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const TSlot& slot = fSlots[at];
            if (slot.Id == NoNode)
                return NoNode;
            if (slot.Hash == hash && Names[slot.Id] == name)
                return slot.Id;
        }
    }

    std::vector<std::string> Names;

private:
    struct TSlot {
        uint64_t Hash;
        uint32_t Id;
    };

    void Rehash(std::size_t capacity) {
        std::vector<TSlot> old(capacity, {0, NoNode});
        old.swap(fSlots);
        const std::size_t mask = fSlots.size() - 1;
        for (const TSlot& slot : old) {
            if (slot.Id == NoNode)
                continue;
            std::size_t at = slot.Hash & mask;
            while (fSlots[at].Id != NoNode)
                at = (at + 1) & mask;
            fSlots[at] = slot;
        }
    }

    std::vector<TSlot> fSlots;
};

TMatchesListHolder::TMatchesListHolder() : FNames(std::make_unique<TNames>()) {
    Grow();
}

TMatchesListHolder::~TMatchesListHolder() = default;

void TMatchesListHolder::Grow() {
    FBlocks.push_back(std::make_unique<TMatchEntry[]>(CapacityStep));
}

void TMatchesListHolder::Add(std::string_view FileName1, std::string_view FileName2,
                             TCVDimensions File1Dimensions, TCVDimensions File2Dimensions,
                             uint8_t via, int32_t differing) {
    const TMatchPair pair{FileName1, FileName2, File1Dimensions, File2Dimensions, via, differing};
    AddPairs({&pair, 1});
}

void TMatchesListHolder::AddPairs(std::span<const TMatchPair> pairs) {
    // Hashing outside the lock keeps the compare threads from queueing on it. A single pair
    // (Add) needs no allocation for it.
    uint64_t few[16];
    std::vector<uint64_t> many;
    uint64_t* hashes = few;
    if (pairs.size() * 2 > std::size(few)) {
        many.resize(pairs.size() * 2);
        hashes = many.data();
    }
    for (size_t k = 0; k < pairs.size(); ++k) {
        hashes[2 * k] = TNames::Hash(pairs[k].FileName1);
        hashes[2 * k + 1] = TNames::Hash(pairs[k].FileName2);
    }
    const std::lock_guard<std::mutex> lock(FCriticalSection);
    for (size_t k = 0; k < pairs.size(); ++k) {
        const TMatchPair& pair = pairs[k];
        // Only after an earlier growth failed is there no free slot here.
        if (FCount >= Capacity())
            Grow();
        TMatchEntry& entry = Entry(FCount);
        // An empty name stands for no picture: the entry is stored used.
        entry.Name1 = pair.FileName1.empty() ? NoNode : FNames->IdOf(pair.FileName1, hashes[2 * k]);
        entry.Name2 =
            pair.FileName2.empty() ? NoNode : FNames->IdOf(pair.FileName2, hashes[2 * k + 1]);
        entry.File1Dimensions = pair.File1Dimensions;
        entry.File2Dimensions = pair.File2Dimensions;
        entry.Via = pair.Via;
        entry.Differing = pair.Differing;
        ++FCount;
    }
    if (FCount >= Capacity())
        Grow();
}

void TMatchesListHolder::Clear() {
    FBlocks.clear();
    FNames = std::make_unique<TNames>();
    FCount = 0;
    Grow();
}

void TMatchesListHolder::Truncate(uint64_t count) {
    for (uint64_t i = count; i < FCount; ++i)
        Entry(i) = TMatchEntry{};
    if (count < FCount)
        FCount = count;
}

void TMatchesListHolder::MarkAllUsed() {
    for (uint64_t i = 0; i < FCount; ++i) {
        Entry(i).Name1 = NoNode;
        Entry(i).Name2 = NoNode;
    }
    FNames = std::make_unique<TNames>();
}

TMatchItem TMatchesListHolder::Item(uint64_t index) const {
    const TMatchEntry& entry = Entry(index);
    TMatchItem item;
    if (!entry.Used()) {
        item.FileName1 = Name(entry.Name1);
        item.FileName2 = Name(entry.Name2);
    }
    item.File1Dimensions = entry.File1Dimensions;
    item.File2Dimensions = entry.File2Dimensions;
    item.Via = entry.Via;
    item.Differing = entry.Differing;
    return item;
}

uint32_t TMatchesListHolder::NameCount() const {
    return static_cast<uint32_t>(FNames->Names.size());
}

const std::string& TMatchesListHolder::Name(uint32_t number) const {
    return FNames->Names[number];
}

uint32_t TMatchesListHolder::FindName(std::string_view name) const {
    return FNames->Find(name);
}

namespace {

// Each stored name's place in the order by fileList position (its first), then, for names
// fileList does not hold, after it in byte order. Places are distinct.
std::vector<uint64_t> NamePlaces(const TMatchesListHolder& holder,
                                 std::span<const std::string> fileList) {
    constexpr uint64_t unlisted = std::numeric_limits<uint64_t>::max();
    const uint32_t nameCount = holder.NameCount();
    std::vector<uint64_t> place(nameCount, unlisted);
    for (std::size_t i = 0; i < fileList.size(); ++i) {
        const uint32_t name = holder.FindName(fileList[i]);
        if (name != NoNode && place[name] == unlisted)
            place[name] = i;
    }
    std::vector<uint32_t> outside;
    for (uint32_t n = 0; n < nameCount; ++n) {
        if (place[n] == unlisted)
            outside.push_back(n);
    }
    std::sort(outside.begin(), outside.end(),
              [&](uint32_t x, uint32_t y) { return holder.Name(x) < holder.Name(y); });
    for (std::size_t k = 0; k < outside.size(); ++k)
        place[outside[k]] = fileList.size() + k;
    return place;
}

// When a name joins its group: the sweep and the list position of the pair that brought it.
template <typename TIndex> struct TReach {
    TIndex Sweep;
    TIndex Position;
    friend bool operator<(const TReach& a, const TReach& b) {
        return a.Sweep != b.Sweep ? a.Sweep < b.Sweep : a.Position < b.Position;
    }
};

template <typename TIndex> struct TPending {
    TReach<TIndex> Reach;
    uint32_t Node;
    friend bool operator>(const TPending& a, const TPending& b) { return b.Reach < a.Reach; }
};

// The two names of every unused entry, NoNode for a used entry or a name paired with itself.
void NumberNames(const TMatchesListHolder& holder, std::vector<uint32_t>& node1,
                 std::vector<uint32_t>& node2) {
    const uint64_t count = holder.Count();
    node1.assign(count, NoNode);
    node2.assign(count, NoNode);
    for (uint64_t i = 0; i < count; ++i) {
        const TMatchEntry& entry = holder.Entry(i);
        if (entry.Used() || entry.Name1 == entry.Name2)
            continue;
        node1[i] = entry.Name1;
        node2[i] = entry.Name2;
    }
}

// The list is read as a graph: names are nodes, valid entries are edges. Repeated sweeps take an
// entry at position i in sweep s when one of its names has joined before (s, i) in sweep order;
// so a name reached at (s0, i0) lets entry i bring in its other name at (s0, i) when i0 < i and
// at (s0 + 1, i) otherwise. That arrival time always grows along an edge, so a shortest-path
// search from the group's first pair settles the names exactly in sweep order. TIndex holds list
// positions; 32 bits halve the memory traffic whenever the list allows it.
template <typename TIndex> std::vector<TMatchGroup> BuildGroups(const TMatchesListHolder& holder) {
    const TIndex count = static_cast<TIndex>(holder.Count());
    std::vector<uint32_t> node1, node2;
    NumberNames(holder, node1, node2);
    const std::size_t nodeCount = holder.NameCount();

    // Incident entries per name, in list order.
    std::vector<TIndex> firstEdge(nodeCount + 1, 0);
    for (TIndex i = 0; i < count; ++i) {
        if (node1[i] != NoNode) {
            ++firstEdge[node1[i] + 1];
            ++firstEdge[node2[i] + 1];
        }
    }
    for (std::size_t n = 0; n < nodeCount; ++n)
        firstEdge[n + 1] += firstEdge[n];
    std::vector<TIndex> edges(firstEdge[nodeCount]);
    {
        std::vector<TIndex> fill(firstEdge.begin(), firstEdge.end() - 1);
        for (TIndex i = 0; i < count; ++i) {
            if (node1[i] != NoNode) {
                edges[fill[node1[i]]++] = i;
                edges[fill[node2[i]]++] = i;
            }
        }
    }

    constexpr TReach<TIndex> never{std::numeric_limits<TIndex>::max(),
                                   std::numeric_limits<TIndex>::max()};
    std::vector<TReach<TIndex>> best(nodeCount, never); // earliest arrival offered so far
    std::vector<char> settled(nodeCount, 0);
    std::vector<int32_t> memberOf(nodeCount, -1); // position in its group, once settled
    std::vector<TMatchGroup> groups;
    std::priority_queue<TPending<TIndex>, std::vector<TPending<TIndex>>,
                        std::greater<TPending<TIndex>>>
        pending;
    const auto reachFrom = [&](uint32_t node, TReach<TIndex> at) {
        for (TIndex e = firstEdge[node]; e < firstEdge[node + 1]; ++e) {
            const TIndex i = edges[e];
            const uint32_t other = node1[i] == node ? node2[i] : node1[i];
            const TReach<TIndex> arrival{at.Position < i ? at.Sweep : at.Sweep + 1, i};
            if (!settled[other] && arrival < best[other]) {
                best[other] = arrival;
                pending.push({arrival, other});
            }
        }
    };

    for (TIndex p = 0; p < count; ++p) {
        const uint32_t a = node1[p];
        if (a == NoNode || settled[a])
            continue;
        const uint32_t b = node2[p];
        const TMatchEntry& first = holder.Entry(p);
        TMatchGroup group{{holder.Name(a), first.File1Dimensions, mvRule, -1},
                          {holder.Name(b), first.File2Dimensions, first.Via, 0}};
        settled[a] = 1;
        settled[b] = 1;
        memberOf[a] = 0;
        memberOf[b] = 1;
        reachFrom(a, {1, p});
        reachFrom(b, {1, p});
        while (!pending.empty()) {
            const TPending<TIndex> next = pending.top();
            pending.pop();
            if (settled[next.Node])
                continue;
            settled[next.Node] = 1;
            memberOf[next.Node] = static_cast<int32_t>(group.size());
            const TMatchEntry& item = holder.Entry(next.Reach.Position);
            const bool firstName = node1[next.Reach.Position] == next.Node;
            const uint32_t partner =
                firstName ? node2[next.Reach.Position] : node1[next.Reach.Position];
            group.push_back({holder.Name(next.Node),
                             firstName ? item.File1Dimensions : item.File2Dimensions, item.Via,
                             memberOf[partner]});
            reachFrom(next.Node, next.Reach);
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

// One side of a matching pair as seen from the other name: the partner's rank and the way the
// pair matched in one sortable key, and the list entry it came from.
struct THalfPair {
    uint64_t Key; // rank << 8 | via
    uint64_t Entry;
};

} // namespace

std::vector<TMatchGroup> BuildLeaderGroups(const TMatchesListHolder& holder,
                                           std::span<const std::string> fileList) {
    const uint64_t count = holder.Count();
    std::vector<uint32_t> node1, node2;
    NumberNames(holder, node1, node2);
    const uint32_t nodeCount = holder.NameCount();
    const auto names = [&](uint32_t node) -> const std::string& { return holder.Name(node); };

    // Numbers follow the list order, so everything below works on a total order that does not
    // depend on it: position in fileList, then the name's bytes.
    const std::vector<uint64_t> place = NamePlaces(holder, fileList);
    std::vector<uint32_t> byRank(nodeCount);
    for (uint32_t n = 0; n < nodeCount; ++n)
        byRank[n] = n;
    std::sort(byRank.begin(), byRank.end(),
              [&](uint32_t x, uint32_t y) { return place[x] < place[y]; });
    std::vector<uint32_t> rank(nodeCount);
    for (uint32_t r = 0; r < nodeCount; ++r)
        rank[byRank[r]] = r;

    // Each name's partners in rank order; a pair stored more than once keeps its plainest way
    // (lowest Via), whatever order the threads stored it in.
    std::vector<uint64_t> first(static_cast<std::size_t>(nodeCount) + 1, 0);
    for (uint64_t i = 0; i < count; ++i) {
        if (node1[i] != NoNode) {
            ++first[node1[i] + 1];
            ++first[node2[i] + 1];
        }
    }
    for (uint32_t n = 0; n < nodeCount; ++n)
        first[n + 1] += first[n];
    std::vector<THalfPair> halves(first[nodeCount]);
    {
        std::vector<uint64_t> fill(first.begin(), first.end() - 1);
        for (uint64_t i = 0; i < count; ++i) {
            if (node1[i] == NoNode)
                continue;
            const uint8_t via = holder.Entry(i).Via;
            halves[fill[node1[i]]++] = {uint64_t(rank[node2[i]]) << 8 | via, i};
            halves[fill[node2[i]]++] = {uint64_t(rank[node1[i]]) << 8 | via, i};
        }
    }
    std::vector<uint64_t> degree(nodeCount);
    std::vector<uint64_t> last(nodeCount); // end of the distinct partners
    for (uint32_t n = 0; n < nodeCount; ++n) {
        const auto begin = halves.begin() + static_cast<std::ptrdiff_t>(first[n]);
        const auto end = halves.begin() + static_cast<std::ptrdiff_t>(first[n + 1]);
        std::sort(begin, end, [](const THalfPair& x, const THalfPair& y) { return x.Key < y.Key; });
        const auto unique = std::unique(begin, end, [](const THalfPair& x, const THalfPair& y) {
            return x.Key >> 8 == y.Key >> 8;
        });
        last[n] = static_cast<uint64_t>(unique - halves.begin());
        degree[n] = last[n] - first[n];
    }

    std::vector<uint32_t> visit(byRank);
    std::stable_sort(visit.begin(), visit.end(),
                     [&](uint32_t x, uint32_t y) { return degree[x] > degree[y]; });

    const auto dimensionsOf = [&](uint32_t node, uint64_t entry) {
        const TMatchEntry& item = holder.Entry(entry);
        return node1[entry] == node ? item.File1Dimensions : item.File2Dimensions;
    };
    std::vector<char> grouped(nodeCount, 0);
    std::vector<TMatchGroup> groups;
    for (const uint32_t leader : visit) {
        if (grouped[leader])
            continue;
        TMatchGroup group;
        for (uint64_t k = first[leader]; k < last[leader]; ++k) {
            const THalfPair& half = halves[k];
            const uint32_t member = byRank[half.Key >> 8];
            if (grouped[member])
                continue;
            if (group.empty())
                group.push_back({names(leader), dimensionsOf(leader, half.Entry), mvRule, -1});
            group.push_back({names(member), dimensionsOf(member, half.Entry),
                             static_cast<uint8_t>(half.Key & 0xFF), 0});
            grouped[member] = 1;
        }
        if (group.empty())
            continue;
        grouped[leader] = 1;
        groups.push_back(std::move(group));
    }
    assert(MatchGroupsAreValid(groups));
    return groups;
}

void SortMatchesList(TMatchesListHolder& holder, std::span<const std::string> fileList) {
    const uint64_t count = holder.Count();
    if (count < 2)
        return;
    constexpr uint64_t unlisted = std::numeric_limits<uint64_t>::max();
    const std::vector<uint64_t> place = NamePlaces(holder, fileList);
    // Places stay below 2^33, so the second one and Via share a word. Used entries keep no
    // names; they go last, in their old order.
    struct TKey {
        uint64_t First, SecondVia;
        uint64_t Entry;
    };
    std::vector<TKey> keys(count);
    for (uint64_t i = 0; i < count; ++i) {
        const TMatchEntry& entry = holder.Entry(i);
        keys[i] = entry.Used() ? TKey{unlisted, unlisted, i}
                               : TKey{place[entry.Name1], place[entry.Name2] << 8 | entry.Via, i};
    }
    std::sort(keys.begin(), keys.end(), [](const TKey& x, const TKey& y) {
        return std::tie(x.First, x.SecondVia, x.Entry) < std::tie(y.First, y.SecondVia, y.Entry);
    });
    // Entry k goes to position of k in keys: follow each cycle of the permutation, so the
    // entries move without a second copy of the list.
    std::vector<uint64_t> target(count);
    for (uint64_t at = 0; at < count; ++at)
        target[keys[at].Entry] = at;
    for (uint64_t start = 0; start < count; ++start) {
        while (target[start] != start) {
            const uint64_t to = target[start];
            std::swap(holder.Entry(start), holder.Entry(to));
            std::swap(target[start], target[to]);
        }
    }
}

std::vector<TMatchGroup> BuildMatchGroups(const TMatchesListHolder& holder) {
    std::vector<TMatchGroup> groups = holder.Count() < std::numeric_limits<uint32_t>::max() / 2
                                          ? BuildGroups<uint32_t>(holder)
                                          : BuildGroups<uint64_t>(holder);
    assert(MatchGroupsAreValid(groups));
    return groups;
}

namespace {

void CollectGroupPairs(const TMatchesListHolder& holder, const std::vector<TMatchGroup>& groups,
                       TGroupPairs& pairs) {
    pairs.assign(groups.size(), {});
    std::vector<uint32_t> groupOf(holder.NameCount(), NoNode);
    for (size_t g = 0; g < groups.size(); ++g) {
        for (const TMatch& member : groups[g]) {
            const uint32_t name = holder.FindName(member.FileName);
            if (name != NoNode)
                groupOf[name] = static_cast<uint32_t>(g);
        }
    }
    for (uint64_t e = 0; e < holder.Count(); ++e) {
        const TMatchEntry& entry = holder.Entry(e);
        if (entry.Used() || entry.Name1 == entry.Name2)
            continue;
        const uint32_t a = groupOf[entry.Name1];
        if (a != NoNode && a == groupOf[entry.Name2])
            pairs[a].push_back(holder.Item(e));
    }
}

} // namespace

std::vector<TMatchGroup> GroupMatchesList(TMatchesListHolder& holder, bool noChaining,
                                          std::span<const std::string> fileList,
                                          TGroupPairs* groupPairs) {
    if (!fileList.empty() && !noChaining)
        SortMatchesList(holder, fileList);
    std::vector<TMatchGroup> groups =
        noChaining ? BuildLeaderGroups(holder, fileList) : BuildMatchGroups(holder);
    FillMemberScores(holder, groups);
    if (groupPairs)
        CollectGroupPairs(holder, groups, *groupPairs);
    holder.MarkAllUsed();
    return groups;
}

void SortByFileList(std::vector<std::string>& names, std::span<const std::string> fileList) {
    std::unordered_map<std::string_view, uint64_t> place;
    for (const std::string& name : names)
        place.emplace(name, std::numeric_limits<uint64_t>::max());
    for (uint64_t i = 0; i < fileList.size(); ++i) {
        if (auto it = place.find(fileList[i]);
            it != place.end() && it->second == std::numeric_limits<uint64_t>::max())
            it->second = i;
    }
    std::vector<uint64_t> places;
    for (const std::string& name : names)
        places.push_back(place.at(name));
    std::vector<std::pair<uint64_t, std::string>> keyed;
    for (size_t i = 0; i < names.size(); ++i)
        keyed.emplace_back(places[i], std::move(names[i]));
    std::sort(keyed.begin(), keyed.end());
    for (size_t i = 0; i < keyed.size(); ++i)
        names[i] = std::move(keyed[i].second);
}

std::vector<TMatchGroup> RegroupPairs(std::span<const TMatchItem> pairs,
                                      std::span<const std::string> members, bool noChaining,
                                      TGroupPairs* pairsOut) {
    const std::unordered_set<std::string_view> listed(members.begin(), members.end());
    TMatchesListHolder holder;
    for (const TMatchItem& pair : pairs) {
        if (listed.contains(pair.FileName1) && listed.contains(pair.FileName2))
            holder.Add(pair.FileName1, pair.FileName2, pair.File1Dimensions, pair.File2Dimensions,
                       pair.Via, pair.Differing);
    }
    // Chaining keeps the pairs' own order, which is the order the whole list had.
    return GroupMatchesList(holder, noChaining,
                            noChaining ? members : std::span<const std::string>{}, pairsOut);
}

bool HandOverMatchGroups(const std::vector<TMatchGroup>& groups, TMatchGroupReceiver& receiver,
                         const TGroupPairs* pairs) {
    receiver.MatchGroupsReady(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (pairs && i < pairs->size())
            receiver.AddMatchGroupWithPairs(groups[i], (*pairs)[i]);
        else
            receiver.AddMatchGroupToList(groups[i]);
        if (i % 8 == 0 && receiver.MatchGroupsAbortRequested()) {
            receiver.MatchGroupsFinished(true);
            return false;
        }
    }
    receiver.MatchGroupsFinished(false);
    return true;
}

bool ProcessMatchesList(TMatchesListHolder& holder, TMatchGroupReceiver& receiver, bool noChaining,
                        std::span<const std::string> fileList) {
    receiver.MatchGroupsCreating();
    return HandOverMatchGroups(GroupMatchesList(holder, noChaining, fileList), receiver);
}

std::vector<std::string_view> MatchViaNames(uint8_t via) {
    static constexpr std::pair<uint8_t, std::string_view> words[] = {{mvRotated, "rotated"},
                                                                     {mvMirrored, "mirrored"},
                                                                     {mvGrey, "grey"},
                                                                     {mvFlattened, "flattened"}};
    std::vector<std::string_view> names;
    for (const auto& [bit, word] : words) {
        if (via & bit)
            names.push_back(word);
    }
    return names;
}

bool MatchGroupsAreValid(const std::vector<TMatchGroup>& groups) {
    std::unordered_set<std::string_view> seen;
    for (const TMatchGroup& group : groups) {
        if (group.size() < 2)
            return false;
        for (const TMatch& member : group) {
            if (!seen.insert(member.FileName).second)
                return false;
        }
    }
    return true;
}

} // namespace qvx
