#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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
        holder.Add(item.FileName1, item.FileName2, item.File1Dimensions, item.File2Dimensions);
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
        ASSERT_EQ(BuildMatchGroups(holder), expected);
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
        threads.emplace_back([&holder, t] {
            for (int i = 0; i < perThread; ++i)
                holder.Add(std::to_string(t), std::to_string(i), {t, i}, {i, t});
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_EQ(holder.Count(), static_cast<uint64_t>(threadCount * perThread));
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
}

} // namespace
} // namespace qvx
