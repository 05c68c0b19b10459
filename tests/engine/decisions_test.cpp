// Decisions that pairs are not duplicates: kept by content, applied by every search, rebuilt
// groups equal to grouping without the marked pairs, and a store that survives damage and two
// writers.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "compare/decisions.h"
#include "compare/matchlist.h"
#include "search/search.h"
#include "searchfixtures.h"
#include "searchhost.h"

namespace qvx {
namespace {

using TEdges = std::vector<std::pair<char, char>>;

// Turns a one-letter node into a path such as "/p/a".
std::string Name(char c) {
    return std::string("/p/") + c;
}

// Adds each edge unless it appears in without, in either direction. The Differing value depends on
// direction: ('a','b') gets (97*7+98)%13 = 10 and ('b','a') gets (98*7+97)%13 = 3, so Shape shows
// a distinct number next to each stored pair's member.
void Fill(TMatchesListHolder& holder, const TEdges& edges, const TEdges& without = {}) {
    for (const auto& [a, b] : edges) {
        const bool gone = std::any_of(without.begin(), without.end(), [&](const auto& m) {
            return (m.first == a && m.second == b) || (m.first == b && m.second == a);
        });
        if (!gone)
            holder.Add(Name(a), Name(b), {10, 10}, {10, 10}, mvRule, (a * 7 + b) % 13);
    }
}

// Names in group order, groups ordered by first member, so group positions do not count.
std::vector<std::vector<std::string>> Shape(const std::vector<TMatchGroup>& groups) {
    // Members keep the order grouping gave them, so that order still counts; only the list of
    // groups is sorted.
    std::vector<std::vector<std::string>> shape;
    for (const TMatchGroup& group : groups) {
        std::vector<std::string> names;
        for (const TMatch& member : group)
            names.push_back(member.FileName + "/" + std::to_string(member.Differing));
        shape.push_back(names);
    }
    std::sort(shape.begin(), shape.end());
    return shape;
}

// Rebuilding each group from its own pairs without the marked ones gives what grouping the
// whole list without them gives.
TEST(DecisionRegroup, EqualsGroupingWithoutTheMarkedPairs) {
    // NoChaining selects the grouping mode passed to both GroupMatchesList and RegroupPairs; the
    // three leader cases run with it set.
    struct TCase {
        const char* Name;
        TEdges Edges;
        TEdges Marked;
        bool NoChaining;
    };
    const std::vector<TCase> cases = {
        {"path split in the middle", {{'a', 'b'}, {'b', 'c'}, {'c', 'd'}}, {{'b', 'c'}}, false},
        {"path end left alone", {{'a', 'b'}, {'b', 'c'}}, {{'b', 'c'}}, false},
        {"triangle keeps together", {{'a', 'b'}, {'b', 'c'}, {'a', 'c'}}, {{'a', 'b'}}, false},
        {"whole clique apart",
         {{'a', 'b'}, {'b', 'c'}, {'a', 'c'}},
         {{'a', 'b'}, {'b', 'c'}, {'a', 'c'}},
         false},
        {"two groups, one touched",
         {{'a', 'b'}, {'x', 'y'}, {'b', 'c'}, {'y', 'z'}},
         {{'c', 'b'}},
         false},
        {"star loses its hub pair",
         {{'h', 'a'}, {'h', 'b'}, {'h', 'c'}, {'b', 'c'}},
         {{'h', 'a'}},
         false},
        {"bridge between two triangles",
         {{'a', 'b'}, {'b', 'c'}, {'a', 'c'}, {'c', 'd'}, {'d', 'e'}, {'e', 'f'}, {'d', 'f'}},
         {{'c', 'd'}},
         false},
        {"pair stored twice", {{'a', 'b'}, {'b', 'a'}, {'b', 'c'}}, {{'a', 'b'}}, false},
        {"leader star", {{'h', 'a'}, {'h', 'b'}, {'h', 'c'}}, {{'h', 'b'}}, true},
        {"leader clique", {{'a', 'b'}, {'b', 'c'}, {'a', 'c'}, {'c', 'd'}}, {{'a', 'c'}}, true},
        {"leader loses all", {{'h', 'a'}, {'h', 'b'}}, {{'h', 'a'}, {'h', 'b'}}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The file list holds each name once, sorted, and is the order both groupings are given.
        std::vector<std::string> fileList;
        for (const auto& [a, b] : c.Edges)
            for (const char n : {a, b})
                if (std::find(fileList.begin(), fileList.end(), Name(n)) == fileList.end())
                    fileList.push_back(Name(n));
        std::sort(fileList.begin(), fileList.end());

        TMatchesListHolder whole;
        Fill(whole, c.Edges);
        TGroupPairs pairs;
        // With a pairs list, grouping also returns the pairs each group was built from, one list
        // per group.
        const std::vector<TMatchGroup> before =
            GroupMatchesList(whole, c.NoChaining, fileList, &pairs);
        ASSERT_EQ(pairs.size(), before.size());

        std::vector<TMatchGroup> rebuilt;
        // For each group, drop the pairs that are marked in either direction, order its members by
        // the file list, and regroup what remains; the pieces of all groups are collected
        // together.
        for (size_t g = 0; g < before.size(); ++g) {
            std::vector<TMatchItem> kept;
            for (const TMatchItem& pair : pairs[g]) {
                const bool marked = std::any_of(c.Marked.begin(), c.Marked.end(), [&](auto m) {
                    return (Name(m.first) == pair.FileName1 && Name(m.second) == pair.FileName2) ||
                           (Name(m.first) == pair.FileName2 && Name(m.second) == pair.FileName1);
                });
                if (!marked)
                    kept.push_back(pair);
            }
            std::vector<std::string> members;
            for (const TMatch& member : before[g])
                members.push_back(member.FileName);
            SortByFileList(members, fileList);
            for (TMatchGroup& piece : RegroupPairs(kept, members, c.NoChaining))
                rebuilt.push_back(std::move(piece));
        }

        TMatchesListHolder without;
        Fill(without, c.Edges, c.Marked);
        // The rebuilt groups must have the same shape as grouping a list that never held the
        // marked pairs.
        EXPECT_EQ(Shape(rebuilt), Shape(GroupMatchesList(without, c.NoChaining, fileList)));
        // Validity is checked only when some group is left.
        EXPECT_TRUE(rebuilt.empty() || MatchGroupsAreValid(rebuilt));
    }
}

// Each test gets its own temporary folder, and the store file lives inside it.
class DecisionStoreTest : public ::testing::Test {
protected:
    std::string Path(const char* name) const { return Dir.filePath(name).toStdString(); }
    std::string Write(const char* name, const QByteArray& bytes) const {
        qvxtest::WriteBytes(Path(name), bytes);
        return Path(name);
    }
    QString StoreFile() const { return Dir.filePath(QStringLiteral("decisions.sqlite")); }
    // Builds a distinct hash for each n: the second half is ~n, so different n never give the same
    // hash.
    static TContentHash Hash(uint64_t n) { return {n * 0x9e3779b97f4a7c15ULL, ~n}; }
    QTemporaryDir Dir;
};

TEST_F(DecisionStoreTest, KeepsPairsInOneFormAndRoundTripsThroughAnExport) {
    TDecisionStore store(StoreFile());
    ASSERT_TRUE(store.Usable()) << store.Notice().toStdString();
    // A fresh store opens without any notice.
    EXPECT_TRUE(store.Notice().isEmpty());
    int64_t added = -1;
    const std::vector<TDecisionPair> pairs = {TDecisionPair::Of(Hash(1), Hash(2)),
                                              TDecisionPair::Of(Hash(3), Hash(1)),
                                              TDecisionPair::Of(Hash(2), Hash(1))};
    // Contains below finds the pair given in the swapped order, so Of keeps a pair in one form
    // whichever hash comes first.
    ASSERT_TRUE(store.Add(pairs, nullptr, &added));
    EXPECT_EQ(added, 2); // the third is the first, the other way round
    EXPECT_EQ(store.Count(), 2);
    EXPECT_TRUE(store.Contains(TDecisionPair::Of(Hash(2), Hash(1))));
    // Involving returns every decision that has the hash on either side: Hash(1) is in both,
    // Hash(3) in one.
    EXPECT_EQ(store.Involving(Hash(1)).size(), 2u);
    EXPECT_EQ(store.Involving(Hash(3)).size(), 1u);

    // The export merges into another store and never removes what it holds.
    const QByteArray exported = store.ExportJson();
    TDecisionStore other(Dir.filePath(QStringLiteral("other.sqlite")));
    const TDecisionPair own = TDecisionPair::Of(Hash(8), Hash(9));
    ASSERT_TRUE(other.Add(std::vector{own}));
    QString error;
    // The first import adds 2; importing the same document again adds 0, so pairs already held are
    // skipped.
    ASSERT_TRUE(other.ImportJson(exported, &added, &error)) << error.toStdString();
    EXPECT_EQ(added, 2);
    EXPECT_EQ(other.All(), (TDecisionSet{pairs[0], pairs[1], own}));
    ASSERT_TRUE(other.ImportJson(exported, &added, &error));
    EXPECT_EQ(added, 0);

    ASSERT_TRUE(store.Remove(std::vector{pairs[1]}));
    EXPECT_EQ(store.All(), (TDecisionSet{pairs[0]}));
    ASSERT_TRUE(store.Clear());
    EXPECT_EQ(store.Count(), 0);
}

TEST_F(DecisionStoreTest, RefusesWhatIsNotADecisionsExportAndStaysAsItWas) {
    TDecisionStore store(StoreFile());
    ASSERT_TRUE(store.Add(std::vector{TDecisionPair::Of(Hash(1), Hash(2))}));
    const std::string good = ContentHashHex(Hash(5));
    struct TCase {
        const char* Name;
        QByteArray Document;
        const char* Reason;
    };
    // Each document must fail with its reason in the error text, set added from -1 to 0, and leave
    // the one stored decision alone. The damaged-entry case fails on the second decision and still
    // adds nothing from the first.
    const std::vector<TCase> cases = {
        {"not JSON", "{\"format\": ", "not valid JSON"},
        {"results file", R"({"format":"quorvex-results","version":1,"groups":[]})",
         "not a Quorvex decisions export"},
        {"newer version", R"({"format":"quorvex-decisions","version":7,"decisions":[]})",
         "newer version"},
        {"no list", R"({"format":"quorvex-decisions","version":1})", "no list"},
        {"damaged entry",
         QByteArray(R"({"format":"quorvex-decisions","version":1,"decisions":[{"first":")") +
             good.c_str() + R"(","second":")" + good.c_str() +
             R"("},{"first":"zz","second":"00"}]})",
         "Decision 2"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        int64_t added = -1;
        QString error;
        EXPECT_FALSE(store.ImportJson(c.Document, &added, &error));
        EXPECT_TRUE(error.contains(QLatin1String(c.Reason))) << error.toStdString();
        EXPECT_EQ(added, 0);
        EXPECT_EQ(store.Count(), 1);
    }
}

// A damaged or foreign file is renamed, never deleted, and a new store starts in its place.
TEST_F(DecisionStoreTest, SetsADamagedOrForeignFileAside) {
    const QByteArray garbage(4096, 'x');
    {
        // A valid SQLite database of another program.
        TDecisionStore foreignMaker(Dir.filePath(QStringLiteral("foreign.sqlite")));
    }
    // The store is made and closed inside the braces so its file is complete before it is read;
    // byte 68 is the application id field of the SQLite header.
    QFile foreignFile(Dir.filePath(QStringLiteral("foreign.sqlite")));
    ASSERT_TRUE(foreignFile.open(QIODevice::ReadOnly));
    QByteArray foreign = foreignFile.readAll();
    foreign[68] = 1; // application id: no longer ours
    for (const QByteArray& bytes : {garbage, foreign}) {
        // The folder is emptied each round so exactly one set-aside file can be found.
        QDir(Dir.path()).removeRecursively();
        QDir().mkpath(Dir.path());
        qvxtest::WriteBytes(StoreFile().toStdString(), bytes);
        TDecisionStore store(StoreFile());
        ASSERT_TRUE(store.Usable());
        EXPECT_TRUE(store.Notice().contains(QLatin1String("set aside")))
            << store.Notice().toStdString();
        EXPECT_EQ(store.Count(), 0);
        EXPECT_TRUE(store.Add(std::vector{TDecisionPair::Of(Hash(1), Hash(2))}));
        // The set-aside file carries .damaged- in its name and keeps exactly the bytes it had.
        const QStringList aside = QDir(Dir.path()).entryList({QStringLiteral("*.damaged-*")});
        ASSERT_EQ(aside.size(), 1);
        QFile kept(Dir.filePath(aside.front()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), bytes);
    }
    // Opened again, the new store is sound and says nothing.
    TDecisionStore again(StoreFile());
    EXPECT_TRUE(again.Notice().isEmpty());
    // The replacement from the last round kept the pair added in the loop.
    EXPECT_EQ(again.Count(), 1);
}

// Two stores on one file (the window and quorvex-cli) writing at once lose nothing.
TEST_F(DecisionStoreTest, TwoWritersLoseNoDecision) {
    // The writers start their hashes at 1000 and at 5000, so their 150 pairs each never overlap
    // and the total must be exactly 300.
    constexpr int PerWriter = 150;
    TDecisionStore first(StoreFile());
    TDecisionStore second(StoreFile());
    const auto write = [&](TDecisionStore& store, uint64_t base) {
        for (int i = 0; i < PerWriter; ++i)
            EXPECT_TRUE(
                store.Add(std::vector{TDecisionPair::Of(Hash(base + i), Hash(base + i + 1))}));
    };
    std::thread one(write, std::ref(first), 1000);
    std::thread two(write, std::ref(second), 5000);
    one.join();
    two.join();
    EXPECT_EQ(TDecisionStore(StoreFile()).Count(), 2 * PerWriter);
}

TEST_F(DecisionStoreTest, HashFollowsContentNotName) {
    TDecisionStore store(StoreFile());
    const std::string a = Write("a.bin", "first content");
    const std::string b = Write("b.bin", "second content");
    // HashOf gives an optional that is empty for a missing file and otherwise matches ContentHash
    // of the bytes.
    const auto ha = store.HashOf(a);
    const auto hb = store.HashOf(b);
    ASSERT_TRUE(ha && hb);
    EXPECT_NE(*ha, *hb);
    EXPECT_EQ(store.HashOf(a), ha); // from the memo
    EXPECT_EQ(store.HashOf(a), ContentHash(a));

    const std::string moved = Path("moved.bin");
    ASSERT_EQ(std::rename(a.c_str(), moved.c_str()), 0);
    // After a rename the new path still gives the old hash, and rewriting b gives a new one, so
    // the hash follows the bytes.
    EXPECT_EQ(store.HashOf(moved), ha);
    Write("b.bin", "second content, edited");
    EXPECT_NE(store.HashOf(b), hb);
    EXPECT_FALSE(store.HashOf(Path("gone.bin")).has_value());
}

// A pair that a decision holds apart leaves the list before grouping; a renamed file keeps its
// decision, a changed one loses it.
TEST_F(DecisionStoreTest, ApplyDropsDecidedPairsByContent) {
    TDecisionStore store(StoreFile());
    const std::string a = Write("a.jpg", "aaa"), b = Write("b.jpg", "bbb"),
                      c = Write("c.jpg", "ccc");
    // Each list holds the decided pair in both directions plus b–c, which no decision touches.
    const auto fill = [&](TMatchesListHolder& holder, const std::string& first) {
        holder.Add(first, b, {1, 1}, {1, 1});
        holder.Add(b, first, {1, 1}, {1, 1}); // the same pair stored twice counts once
        holder.Add(b, c, {1, 1}, {1, 1});
    };
    ASSERT_TRUE(store.Add(std::vector{TDecisionPair::Of(*store.HashOf(a), *store.HashOf(b))}));
    const TDecisionSet decisions = store.All();

    TMatchesListHolder holder;
    fill(holder, a);
    // One pair leaves the list, and the remaining b–c forms the only group.
    EXPECT_EQ(ApplyDecisions(holder, decisions, store), 1);
    std::vector<TMatchGroup> groups = GroupMatchesList(holder);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].size(), 2u); // b and c

    const std::string renamed = Path("renamed.jpg");
    ASSERT_EQ(std::rename(a.c_str(), renamed.c_str()), 0);
    TMatchesListHolder afterRename;
    fill(afterRename, renamed);
    // The renamed file has the same bytes, so the decision still applies; once its content changes
    // the hash no longer matches, and all three files group together.
    EXPECT_EQ(ApplyDecisions(afterRename, decisions, store), 1);

    Write("renamed.jpg", "aaa, edited");
    TMatchesListHolder afterChange;
    fill(afterChange, renamed);
    EXPECT_EQ(ApplyDecisions(afterChange, decisions, store), 0);
    EXPECT_EQ(GroupMatchesList(afterChange)[0].size(), 3u);

    // No decisions: nothing is read and nothing changes.
    TMatchesListHolder untouched;
    fill(untouched, renamed);
    // With an empty set the list is left as it was: its first item still starts with the renamed
    // file.
    EXPECT_EQ(ApplyDecisions(untouched, {}, store), 0);
    EXPECT_EQ(untouched.Item(0).FileName1, renamed);
}

// A whole search applies the stored decisions and says how many pairs it set aside.
TEST_F(DecisionStoreTest, SearchLeavesDecidedPairsOut) {
    // s1 to s3 are saved from one block picture and other.png from a different one; appending
    // bytes to s2 changes its content hash but not its picture.
    const std::string root = Dir.filePath(QStringLiteral("pictures")).toStdString();
    std::filesystem::create_directories(root);
    for (const char* name : {"s1.png", "s2.png", "s3.png"})
        ASSERT_TRUE(qvxtest::SaveImage(qvxtest::BlockPicture(7), root + "/" + name, "PNG"));
    // Different bytes, same picture: a burst.
    qvxtest::WriteBytes(root + "/s2.png", [&] {
        QFile f(QString::fromStdString(root + "/s2.png"));
        f.open(QIODevice::ReadOnly);
        return f.readAll() + QByteArray("tail");
    }());
    ASSERT_TRUE(qvxtest::SaveImage(qvxtest::BlockPicture(99), root + "/other.png", "PNG"));

    // Runs a full search on the folder with the given store, which may be null, records how many
    // pairs were hidden, and returns the groups the host collected as sets of file names.
    const auto search = [&](TDecisionStore* decisions, int64_t* hidden) {
        qvxtest::TGroupsHost host;
        TSearchRequest request;
        request.Folder = root;
        request.Extensions = {QStringLiteral(".PNG")};
        request.ThreadCount = 2;
        request.NoCountWarning = true;
        request.Decisions = decisions;
        TMatchesListHolder matches;
        TSearch run(host, matches);
        EXPECT_EQ(run.Run(request), TSearchOutcome::Completed);
        *hidden = run.HiddenPairs();
        if (*hidden > 0) {
            // When pairs were hidden, the last status line ends with their count in
            // HiddenPairsText form.
            EXPECT_TRUE(host.Statuses.back().endsWith(HiddenPairsText(*hidden)));
        }
        return host.Groups;
    };
    TDecisionStore store(StoreFile());
    int64_t hidden = -1;
    const auto plain = search(&store, &hidden);
    EXPECT_EQ(plain, (std::set<std::set<std::string>>{{"s1.png", "s2.png", "s3.png"}}));
    EXPECT_EQ(hidden, 0);

    // "Not duplicates" for the whole burst.
    const auto h1 = store.HashOf(root + "/s1.png"), h2 = store.HashOf(root + "/s2.png"),
               h3 = store.HashOf(root + "/s3.png");
    // Marking s1–s2 and s2–s3 hides two pairs, and s1 and s3 still come out as one group.
    ASSERT_TRUE(store.Add(std::vector{TDecisionPair::Of(*h1, *h2), TDecisionPair::Of(*h2, *h3)}));
    EXPECT_EQ(search(&store, &hidden), (std::set<std::set<std::string>>{{"s1.png", "s3.png"}}));
    EXPECT_EQ(hidden, 2);
    // A null store means no decision is applied for that run, even though the stored ones remain.
    EXPECT_EQ(search(nullptr, &hidden), plain); // decisions ignored for one run
    EXPECT_EQ(hidden, 0);
}

} // namespace
} // namespace qvx
