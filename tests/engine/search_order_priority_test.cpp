// The same search gives the same groups in the same order, whatever the number of threads and
// the order in which they stored their pairs.

#include <QTemporaryDir>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compare/matchlist.h"
#include "search/search.h"
#include "searchfixtures.h"

namespace qvx {
namespace {

using TOrderedGroups = std::vector<std::vector<std::string>>;

// Keeps every group as it is handed over: member order, dimensions and way of matching.
class TOrderHost : public TSearchHost {
public:
    void SearchStatus(const QString&) override {}
    bool SearchContinueWithManyPictures(int64_t) override { return true; }
    void SearchError(const QString& text) override { Errors.push_back(text.toStdString()); }
    void AddMatchGroupToList(const TMatchGroup& group) override { Groups.push_back(group); }
    bool MatchGroupsAbortRequested() override { return false; }

    std::vector<TMatchGroup> Groups;
    std::vector<std::string> Errors;
};

class TListReceiver : public TMatchGroupReceiver {
public:
    void AddMatchGroupToList(const TMatchGroup& group) override { Groups.push_back(group); }
    bool MatchGroupsAbortRequested() override { return false; }
    std::vector<TMatchGroup> Groups;
};

TOrderedGroups NamesOf(const std::vector<TMatchGroup>& groups) {
    TOrderedGroups names;
    for (const TMatchGroup& group : groups) {
        names.emplace_back();
        for (const TMatch& member : group)
            names.back().push_back(member.FileName.substr(member.FileName.rfind('/') + 1));
    }
    return names;
}

TEST(MatchOrder, GroupsDoNotDependOnTheOrderPairsWereStored) {
    // Two chains and a star, each pair in both orders, as compare threads store them.
    const std::vector<std::string> fileList = {"/p/a", "/p/b", "/p/c", "/p/d", "/p/e",
                                               "/p/f", "/p/g", "/p/h", "/p/i"};
    const std::vector<std::pair<int, int>> links = {{0, 4}, {4, 2}, {1, 7}, {7, 3},
                                                    {3, 8}, {5, 6}, {6, 8}};
    std::vector<TMatchItem> items;
    for (const auto& [x, y] : links) {
        const TCVDimensions dx{x + 10, x + 20}, dy{y + 10, y + 20};
        items.push_back({fileList[x], fileList[y], dx, dy, static_cast<uint8_t>(x % 2)});
        items.push_back({fileList[y], fileList[x], dy, dx, static_cast<uint8_t>(x % 2)});
    }
    std::vector<TMatchGroup> first;
    std::mt19937 random(7);
    for (int round = 0; round < 12; ++round) {
        std::shuffle(items.begin(), items.end(), random);
        TMatchesListHolder holder;
        for (const TMatchItem& item : items)
            holder.Add(item.FileName1, item.FileName2, item.File1Dimensions, item.File2Dimensions,
                       item.Via);
        TListReceiver receiver;
        ASSERT_TRUE(ProcessMatchesList(holder, receiver, false, fileList));
        if (round == 0) {
            first = receiver.Groups;
            // Groups by their first picture in the list, the pair with the lowest partner first.
            EXPECT_EQ(NamesOf(first),
                      (TOrderedGroups{{"a", "e", "c"}, {"b", "h", "d", "i", "g", "f"}}));
        } else {
            EXPECT_EQ(receiver.Groups, first) << "round " << round;
        }
    }
}

TEST(MatchOrder, SortKeepsARowByRowListAndPutsUnlistedNamesLast) {
    const std::vector<std::string> fileList = {"x", "y", "z"};
    TMatchesListHolder holder;
    // Stored out of order, with names outside the list and one pair twice with different ways.
    const std::vector<TMatchItem> items = {
        {"q", "x", {}, {}, 0}, {"z", "x", {}, {}, 0}, {"p", "y", {}, {}, 0}, {"x", "z", {}, {}, 2},
        {"x", "z", {}, {}, 1}, {"x", "y", {}, {}, 0}, {"y", "q", {}, {}, 0}, {"y", "p", {}, {}, 0}};
    for (const TMatchItem& item : items)
        holder.Add(item.FileName1, item.FileName2, {}, {}, item.Via);
    SortMatchesList(holder, fileList);
    std::vector<std::string> order;
    for (uint64_t i = 0; i < holder.Count(); ++i)
        order.push_back(holder.Item(i).FileName1 + holder.Item(i).FileName2 +
                        std::to_string(holder.Item(i).Via));
    EXPECT_EQ(order,
              (std::vector<std::string>{"xy0", "xz1", "xz2", "yp0", "yq0", "zx0", "py0", "qx0"}));
    // Sorting again changes nothing: a list already in row order (the OpenCL full matrix) stays.
    SortMatchesList(holder, fileList);
    for (uint64_t i = 0; i < holder.Count(); ++i)
        EXPECT_EQ(holder.Item(i).FileName1 + holder.Item(i).FileName2 +
                      std::to_string(holder.Item(i).Via),
                  order[i]);
}

TEST(MatchOrder, SameSearchSameGroupsWhateverTheThreadCount) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    // Six originals with three near-copies each: groups of four with many pairs to race over.
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const QImage picture = qvxtest::BlockPicture(seed, 160, 120);
        const std::string stem = root + "/s" + std::to_string(seed);
        ASSERT_TRUE(qvxtest::SaveImage(picture, stem + ".png", "PNG"));
        ASSERT_TRUE(qvxtest::SaveImage(picture, stem + "_q90.jpg", "JPEG", 90));
        ASSERT_TRUE(qvxtest::SaveImage(picture, stem + "_q75.jpg", "JPEG", 75));
        ASSERT_TRUE(qvxtest::SaveImage(picture, stem + ".bmp", "BMP"));
    }
    const auto run = [&](int threads) {
        TSearchRequest request;
        request.Folder = root;
        request.Extensions = {QStringLiteral(".PNG"), QStringLiteral(".JPG"),
                              QStringLiteral(".BMP")};
        request.ThreadCount = threads;
        request.NoCountWarning = true;
        TOrderHost host;
        TMatchesListHolder matches;
        TSearch search(host, matches);
        EXPECT_EQ(search.Run(request), TSearchOutcome::Completed);
        EXPECT_TRUE(host.Errors.empty());
        return host.Groups;
    };
    const std::vector<TMatchGroup> one = run(1);
    ASSERT_EQ(one.size(), 6u);
    for (const TMatchGroup& group : one)
        EXPECT_EQ(group.size(), 4u);
    EXPECT_EQ(NamesOf(run(4)), NamesOf(one));
    EXPECT_EQ(run(3), one);
    EXPECT_EQ(run(4), one);
}

} // namespace
} // namespace qvx
