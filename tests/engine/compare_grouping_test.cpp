#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "compare/matchlist.h"
#include "compare_reference.h"

namespace qvx {
namespace {

using TNames = std::vector<std::vector<std::string>>;

// Dimensions derived from the name, so that every pair carries the same ones for a picture.
TCVDimensions DimensionsOf(const std::string& name) {
    return {static_cast<int32_t>(name.size()), static_cast<int32_t>(name.empty() ? 0 : name[0])};
}

std::vector<TMatchItem> Pairs(const std::vector<std::pair<std::string, std::string>>& pairs,
                              bool withReverses) {
    std::vector<TMatchItem> items;
    for (const auto& [a, b] : pairs)
        items.push_back({a, b, DimensionsOf(a), DimensionsOf(b)});
    if (withReverses) {
        for (const auto& [a, b] : pairs)
            items.push_back({b, a, DimensionsOf(b), DimensionsOf(a)});
    }
    return items;
}

void Fill(TMatchesListHolder& holder, const std::vector<TMatchItem>& items) {
    for (const TMatchItem& item : items)
        holder.Add(item.FileName1, item.FileName2, item.File1Dimensions, item.File2Dimensions,
                   item.Via);
}

TNames NamesOf(const std::vector<TMatchGroup>& groups) {
    TNames names;
    for (const TMatchGroup& group : groups) {
        names.emplace_back();
        for (const TMatch& member : group)
            names.back().push_back(member.FileName);
    }
    return names;
}

struct TGroupCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Pairs;
    bool WithReverses;
    TNames Expected;
};

TEST(MatchGroups, GroupsAndMemberOrder) {
    const TGroupCase cases[] = {
        {"empty list", {}, false, {}},
        {"one pair both ways", {{"A", "B"}}, true, {{"A", "B"}}},
        {"bridge taken in a later sweep",
         {{"A", "B"}, {"C", "D"}, {"B", "C"}},
         true,
         {{"A", "B", "C", "D"}}},
        {"two separate pairs", {{"A", "B"}, {"C", "D"}}, true, {{"A", "B"}, {"C", "D"}}},
        {"one picture matching two others", {{"A", "B"}, {"A", "C"}}, true, {{"A", "B", "C"}}},
        {"names differing in case",
         {{"a.jpg", "A.jpg"}, {"A.jpg", "b.jpg"}},
         true,
         {{"a.jpg", "A.jpg", "b.jpg"}}},
        // One sweep reaches D through C, taken earlier in the same sweep, before E.
        {"members seen within the same sweep",
         {{"A", "B"}, {"B", "C"}, {"C", "D"}, {"A", "E"}},
         false,
         {{"A", "B", "C", "D", "E"}}},
        // Each link is listed before the one that reaches it: one sweep per member.
        {"chain listed backwards",
         {{"A", "B"}, {"D", "E"}, {"C", "D"}, {"B", "C"}},
         false,
         {{"A", "B", "C", "D", "E"}}},
        {"pair listed before the group reaches it",
         {{"X", "Y"}, {"A", "B"}, {"Y", "Z"}, {"B", "X"}},
         false,
         {{"X", "Y", "Z", "B", "A"}}},
        {"first pair keeps its order", {{"B", "A"}, {"A", "C"}}, true, {{"B", "A", "C"}}},
    };
    for (const TGroupCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<TMatchItem> items = Pairs(c.Pairs, c.WithReverses);
        TMatchesListHolder holder;
        Fill(holder, items);
        const std::vector<TMatchGroup> groups = BuildMatchGroups(holder);
        EXPECT_EQ(NamesOf(groups), c.Expected);
        EXPECT_EQ(NamesOf(reference::Groups(items)), c.Expected) << "reference";
        EXPECT_TRUE(MatchGroupsAreValid(groups));
        for (const TMatchGroup& group : groups) {
            for (const TMatch& member : group)
                EXPECT_EQ(member.Dimensions, DimensionsOf(member.FileName));
        }
    }
}

// Random graphs in random list order against the literal sweeps. Each entry carries its own
// dimensions, so a member's dimensions also tell which pair brought it in.
TEST(MatchGroups, MatchTheReferenceOnRandomLists) {
    std::mt19937 rng(977);
    const auto uniform = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int nameCount = uniform(2, 60);
        // Neighbouring names share a number; some differ from others only in letter case.
        std::vector<std::string> names;
        for (int n = 0; n < nameCount; ++n)
            names.push_back((n % 7 == 3 ? "/Pics/p" : "/pics/p") + std::to_string(n / 2));
        std::vector<TMatchItem> items;
        const int shape = uniform(0, 2);
        const int edgeCount = uniform(0, 250);
        for (int e = 0; e < edgeCount; ++e) {
            int a, b;
            if (shape == 0) { // chains, the expensive case for sweeps
                a = uniform(0, nameCount - 2);
                b = a + 1;
            } else if (shape == 1) { // small dense clusters
                const int cluster = uniform(0, (nameCount - 1) / 4);
                a = std::min(nameCount - 1, cluster * 4 + uniform(0, 3));
                b = std::min(nameCount - 1, cluster * 4 + uniform(0, 3));
            } else {
                a = uniform(0, nameCount - 1);
                b = uniform(0, nameCount - 1);
            }
            if (names[a] == names[b])
                continue;
            const TCVDimensions da{e, 1}, db{e, 2};
            items.push_back({names[a], names[b], da, db});
            if (uniform(0, 1) == 0)
                items.push_back({names[b], names[a], db, da});
            if (uniform(0, 30) == 0) // an entry already used up
                items.push_back({"", names[a], da, db});
        }
        std::shuffle(items.begin(), items.end(), rng);

        TMatchesListHolder holder;
        Fill(holder, items);
        const std::vector<TMatchGroup> expected = reference::Groups(items);
        const std::vector<TMatchGroup> groups = BuildMatchGroups(holder);
        ASSERT_EQ(groups, expected);
        // Each later member names an earlier one it really was paired with.
        std::set<std::pair<std::string, std::string>> paired;
        for (const TMatchItem& item : items)
            if (!item.FileName1.empty()) {
                paired.emplace(item.FileName1, item.FileName2);
                paired.emplace(item.FileName2, item.FileName1);
            }
        for (const TMatchGroup& group : groups) {
            EXPECT_EQ(group[0].Partner, -1);
            for (size_t m = 1; m < group.size(); ++m) {
                ASSERT_GE(group[m].Partner, 0);
                ASSERT_LT(static_cast<size_t>(group[m].Partner), m);
                EXPECT_TRUE(paired.count(
                    {group[m].FileName, group[static_cast<size_t>(group[m].Partner)].FileName}));
            }
        }
    }
}

// A chained group's first picture has Via 0; every other member carries the Via of the pair
// that brought it in.
TEST(MatchGroups, MembersCarryTheViaOfThePairThatBroughtThemIn) {
    TMatchesListHolder holder;
    holder.Add("A", "B", {1, 1}, {2, 2}, mvGrey);
    holder.Add("B", "C", {2, 2}, {3, 3}, mvRotated | mvMirrored);
    holder.Add("C", "A", {3, 3}, {1, 1}, mvFlattened);
    const std::vector<TMatchGroup> groups = BuildMatchGroups(holder);
    const std::vector<TMatchGroup> expected = {
        {{"A", {1, 1}, mvRule}, {"B", {2, 2}, mvGrey}, {"C", {3, 3}, mvRotated | mvMirrored}}};
    EXPECT_EQ(groups, expected);
    EXPECT_EQ(groups[0][1].Partner, 0);
    EXPECT_EQ(groups[0][2].Partner, 1); // C came in through B
}

// The grouping without chaining, literally as stated: sets and sorts, no cleverness.
std::vector<TMatchGroup> LeaderReference(const std::vector<TMatchItem>& items,
                                         const std::vector<std::string>& fileList) {
    std::map<std::string, std::map<std::string, uint8_t>> matches; // name -> partner -> via
    for (const TMatchItem& item : items) {
        if (item.FileName1.empty() || item.FileName2.empty() || item.FileName1 == item.FileName2)
            continue;
        for (const auto& [a, b] : {std::pair(item.FileName1, item.FileName2),
                                   std::pair(item.FileName2, item.FileName1)}) {
            const auto [at, added] = matches[a].emplace(b, item.Via);
            if (!added)
                at->second = std::min(at->second, item.Via);
        }
    }
    std::map<std::string, size_t> listed;
    for (size_t i = fileList.size(); i-- > 0;)
        listed[fileList[i]] = i;
    const auto position = [&](const std::string& name) {
        const auto at = listed.find(name);
        return at == listed.end() ? fileList.size() : at->second;
    };
    const auto before = [&](const std::string& x, const std::string& y) {
        return position(x) != position(y) ? position(x) < position(y) : x < y;
    };
    std::vector<std::string> visit;
    for (const auto& [name, partners] : matches)
        visit.push_back(name);
    std::sort(visit.begin(), visit.end(), [&](const std::string& x, const std::string& y) {
        if (matches[x].size() != matches[y].size())
            return matches[x].size() > matches[y].size();
        return before(x, y);
    });
    std::set<std::string> grouped;
    std::vector<TMatchGroup> groups;
    for (const std::string& leader : visit) {
        if (grouped.count(leader))
            continue;
        std::vector<std::string> partners;
        for (const auto& [partner, via] : matches[leader])
            if (!grouped.count(partner))
                partners.push_back(partner);
        if (partners.empty())
            continue;
        std::sort(partners.begin(), partners.end(), before);
        TMatchGroup group{{leader, DimensionsOf(leader), mvRule}};
        for (const std::string& partner : partners)
            group.push_back({partner, DimensionsOf(partner), matches[leader][partner]});
        grouped.insert(leader);
        grouped.insert(partners.begin(), partners.end());
        groups.push_back(std::move(group));
    }
    return groups;
}

TEST(LeaderGroups, LeadersAndTheirDirectMatches) {
    struct TCase {
        const char* Name;
        std::vector<std::pair<std::string, std::string>> Pairs;
        std::vector<std::string> FileList;
        TNames Chained;
        TNames Expected;
    };
    const std::vector<std::string> abc = {"A", "B", "C", "D", "E", "F", "G"};
    const TCase cases[] = {
        {"empty list", {}, abc, {}, {}},
        // B has the most matches and takes both ends: still one group.
        {"chain of three", {{"A", "B"}, {"B", "C"}}, abc, {{"A", "B", "C"}}, {{"B", "A", "C"}}},
        // B (before C in the list) takes A and C; D then leads and takes E.
        {"chain of five",
         {{"A", "B"}, {"B", "C"}, {"C", "D"}, {"D", "E"}},
         abc,
         {{"A", "B", "C", "D", "E"}},
         {{"B", "A", "C"}, {"D", "E"}}},
        // D's only match is taken before D is visited: a leader that takes no one.
        {"chain of four",
         {{"A", "B"}, {"B", "C"}, {"C", "D"}},
         abc,
         {{"A", "B", "C", "D"}},
         {{"B", "A", "C"}}},
        // Two hubs sharing C: the bigger one takes it; members in list order.
        {"hubs sharing a member",
         {{"G", "C"}, {"A", "B"}, {"A", "C"}, {"A", "D"}, {"G", "F"}},
         abc,
         {{"G", "C", "A", "D", "F", "B"}},
         {{"A", "B", "C", "D"}, {"G", "F"}}},
        // Ties and members follow FileList, not names; names it lacks come last, by bytes.
        {"list order decides ties",
         {{"B", "A"}, {"A", "C"}, {"Y", "X"}},
         {"C", "Y", "B", "A"},
         {{"B", "A", "C"}, {"Y", "X"}},
         {{"A", "C", "B"}, {"Y", "X"}}},
        // A pair found many times, both ways, counts once: C with two partners leads first.
        {"repeated pairs count once",
         {{"A", "B"}, {"B", "A"}, {"A", "B"}, {"C", "D"}, {"C", "E"}, {"A", "A"}},
         abc,
         {{"A", "B"}, {"C", "D", "E"}},
         {{"C", "D", "E"}, {"A", "B"}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<TMatchItem> items = Pairs(c.Pairs, false);
        TMatchesListHolder holder;
        Fill(holder, items);
        const std::vector<TMatchGroup> groups = BuildLeaderGroups(holder, c.FileList);
        EXPECT_EQ(NamesOf(groups), c.Expected);
        EXPECT_EQ(groups, LeaderReference(items, c.FileList)) << "reference";
        EXPECT_EQ(NamesOf(BuildMatchGroups(holder)), c.Chained) << "with chaining";
        for (const TMatchGroup& group : groups) {
            for (const TMatch& member : group)
                EXPECT_EQ(member.Dimensions, DimensionsOf(member.FileName));
        }
    }
}

// Random graphs: the statement's literal reading agrees, every member matches its leader, and
// neither the list order nor the direction of a pair changes anything.
TEST(LeaderGroups, MatchTheReferenceWhateverTheListOrder) {
    std::mt19937 rng(4711);
    const auto uniform = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    TMatchesListHolder holder; // one for all rounds: a new one costs a block of 10000 entries
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int nameCount = uniform(2, 50);
        std::vector<std::string> fileList;
        for (int n = 0; n < nameCount; ++n)
            fileList.push_back("/p/" + std::to_string(n));
        std::shuffle(fileList.begin(), fileList.end(), rng);
        std::vector<TMatchItem> items;
        const int edgeCount = uniform(0, 3 * nameCount);
        for (int e = 0; e < edgeCount; ++e) {
            // Some names are missing from the list, as a list of another search would be.
            const std::string a = "/p/" + std::to_string(uniform(0, nameCount + 3));
            const std::string b = "/p/" + std::to_string(uniform(0, nameCount + 3));
            const uint8_t via = static_cast<uint8_t>(uniform(0, 3) == 0 ? 1 << uniform(0, 3) : 0);
            items.push_back({a, b, DimensionsOf(a), DimensionsOf(b), via});
            if (uniform(0, 2) == 0) // found again, the other way round, perhaps another way
                items.push_back({b, a, DimensionsOf(b), DimensionsOf(a), mvGrey});
        }
        std::set<std::pair<std::string, std::string>> pairs;
        for (const TMatchItem& item : items) {
            pairs.insert({item.FileName1, item.FileName2});
            pairs.insert({item.FileName2, item.FileName1});
        }

        holder.Truncate(0);
        Fill(holder, items);
        const std::vector<TMatchGroup> groups = BuildLeaderGroups(holder, fileList);
        ASSERT_EQ(groups, LeaderReference(items, fileList));
        ASSERT_TRUE(MatchGroupsAreValid(groups));
        for (const TMatchGroup& group : groups) {
            for (size_t m = 1; m < group.size(); ++m)
                ASSERT_TRUE(pairs.count({group[0].FileName, group[m].FileName}));
        }
        for (int shuffle = 0; shuffle < 3; ++shuffle) {
            std::shuffle(items.begin(), items.end(), rng);
            for (TMatchItem& item : items) {
                if (uniform(0, 1) == 0) {
                    std::swap(item.FileName1, item.FileName2);
                    std::swap(item.File1Dimensions, item.File2Dimensions);
                }
            }
            holder.Truncate(0);
            Fill(holder, items);
            ASSERT_EQ(BuildLeaderGroups(holder, fileList), groups);
        }
    }
}

TEST(MatchesListHolder, GrowsInStepsAndClears) {
    TMatchesListHolder holder;
    EXPECT_EQ(holder.Count(), 0u);
    EXPECT_EQ(holder.Capacity(), 10000u);
    for (int i = 0; i < 9999; ++i)
        holder.Add("a", "b", {1, 2}, {3, 4});
    EXPECT_EQ(holder.Capacity(), 10000u);
    holder.Add("last", "one", {5, 6}, {7, 8});
    EXPECT_EQ(holder.Count(), 10000u);
    EXPECT_EQ(holder.Capacity(), 20000u);
    EXPECT_EQ(holder.Item(9999).FileName1, "last");
    EXPECT_EQ(holder.Item(9999).File2Dimensions, (TCVDimensions{7, 8}));
    EXPECT_EQ(holder.Item(0).FileName2, "b");
    // Every name is kept once, whatever the number of pairs that hold it.
    EXPECT_EQ(holder.NameCount(), 4u);
    EXPECT_EQ(holder.Name(holder.FindName("last")), "last");
    EXPECT_EQ(holder.FindName("absent"), TMatchEntry::NoName);

    // Marked used: the names are gone, the entries and their sizes stay.
    holder.MarkAllUsed();
    EXPECT_EQ(holder.Count(), 10000u);
    EXPECT_EQ(holder.NameCount(), 0u);
    EXPECT_TRUE(holder.Item(9999).FileName1.empty());
    EXPECT_EQ(holder.Item(9999).File2Dimensions, (TCVDimensions{7, 8}));
    EXPECT_TRUE(BuildMatchGroups(holder).empty());

    holder.Clear();
    EXPECT_EQ(holder.Count(), 0u);
    EXPECT_EQ(holder.Capacity(), 10000u);
    EXPECT_TRUE(BuildMatchGroups(holder).empty());
}

TEST(MatchesListHolder, AddIsSafeFromManyThreads) {
    TMatchesListHolder holder;
    constexpr int threadCount = 4;
    constexpr int perThread = 12000;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // Odd threads hand their pairs over in batches, as the compare threads do.
        threads.emplace_back([&holder, t] {
            std::vector<std::string> names;
            std::vector<TMatchPair> batch;
            for (int i = 0; i < perThread; ++i) {
                if (t % 2 == 0) {
                    holder.Add(std::to_string(t), std::to_string(i), {t, i}, {i, t});
                    continue;
                }
                names.push_back(std::to_string(i));
                if (names.size() == 7 || i + 1 == perThread) {
                    const std::string first = std::to_string(t);
                    for (const std::string& name : names) {
                        const int at = std::stoi(name);
                        batch.push_back({first, name, {t, at}, {at, t}});
                    }
                    holder.AddPairs(batch);
                    batch.clear();
                    names.clear();
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_EQ(holder.Count(), static_cast<uint64_t>(threadCount * perThread));
    // "0" to "3" come from every thread, as first and as second name: still one number each.
    EXPECT_EQ(holder.NameCount(), static_cast<uint32_t>(perThread));
    std::vector<int> next(threadCount, 0);
    for (uint64_t k = 0; k < holder.Count(); ++k) {
        const TMatchItem& item = holder.Item(k);
        const int t = std::stoi(item.FileName1);
        // Each producer's pairs keep their order and arrive whole.
        ASSERT_EQ(item.FileName2, std::to_string(next[t]));
        ASSERT_EQ(item.File1Dimensions, (TCVDimensions{t, next[t]}));
        ++next[t];
    }
}

// Records what the results list would be told.
class TRecordingReceiver : public TMatchGroupReceiver {
public:
    explicit TRecordingReceiver(int abortAtCheck) : fAbortAtCheck(abortAtCheck) {}

    void MatchGroupsCreating() override { Calls.push_back("creating"); }
    void MatchGroupsReady(std::size_t groupCount) override {
        Calls.push_back("ready " + std::to_string(groupCount));
    }
    void AddMatchGroupToList(const TMatchGroup& group) override {
        Calls.push_back("group " + group.front().FileName);
    }
    bool MatchGroupsAbortRequested() override {
        Calls.push_back("check");
        return ++fChecks == fAbortAtCheck;
    }
    void MatchGroupsFinished(bool aborted) override {
        Calls.push_back(aborted ? "aborted" : "finished");
    }

    std::vector<std::string> Calls;

private:
    int fAbortAtCheck;
    int fChecks = 0;
};

TEST(ProcessMatchesList, HandsOverGroupsAndStopsWhenAsked) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int g = 0; g < 20; ++g) {
        // Appended piecewise: GCC 12 at -O3 warns falsely on "literal" + std::string.
        std::string name = std::to_string(g);
        name.insert(0, 1, 'g');
        pairs.push_back({name + 'a', name + 'b'});
    }

    {
        TMatchesListHolder holder;
        Fill(holder, Pairs(pairs, true));
        TRecordingReceiver receiver(0);
        EXPECT_TRUE(ProcessMatchesList(holder, receiver));
        // 20 groups, checks after groups 0, 8 and 16.
        ASSERT_EQ(receiver.Calls.size(), 2u + 20u + 3u + 1u);
        EXPECT_EQ(receiver.Calls[0], "creating");
        EXPECT_EQ(receiver.Calls[1], "ready 20");
        EXPECT_EQ(receiver.Calls[2], "group g0a");
        EXPECT_EQ(receiver.Calls[3], "check");
        EXPECT_EQ(receiver.Calls.back(), "finished");
        // The list is used up; only Clear makes it usable again.
        EXPECT_EQ(holder.Count(), 40u);
        EXPECT_TRUE(BuildMatchGroups(holder).empty());
    }
    {
        // Stop noticed at the second check, after group 8: nine groups reached the view.
        TMatchesListHolder holder;
        Fill(holder, Pairs(pairs, true));
        TRecordingReceiver receiver(2);
        EXPECT_FALSE(ProcessMatchesList(holder, receiver));
        EXPECT_EQ(std::count_if(receiver.Calls.begin(), receiver.Calls.end(),
                                [](const std::string& s) { return s.starts_with("group"); }),
                  9);
        EXPECT_EQ(receiver.Calls.back(), "aborted");
    }
    {
        TMatchesListHolder holder;
        TRecordingReceiver receiver(1);
        EXPECT_TRUE(ProcessMatchesList(holder, receiver));
        EXPECT_EQ(receiver.Calls, (std::vector<std::string>{"creating", "ready 0", "finished"}));
    }
    {
        // Without chaining the groups are made by leaders, in the list's order.
        TMatchesListHolder holder;
        Fill(holder, Pairs({{"A", "B"}, {"B", "C"}, {"C", "D"}, {"D", "E"}}, true));
        TRecordingReceiver receiver(0);
        const std::vector<std::string> fileList = {"A", "B", "C", "D", "E"};
        EXPECT_TRUE(ProcessMatchesList(holder, receiver, true, fileList));
        EXPECT_EQ(receiver.Calls, (std::vector<std::string>{"creating", "ready 2", "group B",
                                                            "check", "group D", "finished"}));
        EXPECT_TRUE(BuildLeaderGroups(holder, fileList).empty());
    }
}

} // namespace
} // namespace qvx
