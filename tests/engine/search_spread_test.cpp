// One search run by several processes together, here threads over an in-memory transport:
// the leader ends with exactly the groups, problems and file list of a search of its own.

#include <QTemporaryDir>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "search/search.h"
#include "search/searchspread.h"
#include "searchfixtures.h"
#include "searchhost.h"

namespace qvx {
namespace {

// Ordered byte messages between every two of `size` parties.
class THub {
public:
    // Keeps one FIFO queue per ordered pair of parties, at index from * size + to; with 3 parties,
    // messages from 2 to 1 go to queue 7. Because each pair has its own queue, messages between
    // the same two parties arrive in the order they were sent, whatever the other pairs do.
    explicit THub(int size) : fSize(size), fQueues(static_cast<size_t>(size * size)) {}
    // Put never blocks, because the deque grows without bound, so a sender never waits for its
    // receiver.
    void Put(int from, int to, const std::vector<uint8_t>& bytes) {
        {
            std::lock_guard lock(fLock);
            fQueues[static_cast<size_t>(from * fSize + to)].push_back(bytes);
        }
        // The notify comes after the lock is released, so a woken receiver can take the lock at
        // once. It has to be notify_all because every receiver of every queue waits on the one
        // condition variable, and only the one whose queue grew can go on.
        fArrived.notify_all();
    }
    std::vector<uint8_t> Take(int from, int to) {
        std::unique_lock lock(fLock);
        auto& queue = fQueues[static_cast<size_t>(from * fSize + to)];
        // This waits with no timeout, so a Take for a message that is never sent blocks its thread
        // for good, and the test hangs rather than fails.
        fArrived.wait(lock, [&] { return !queue.empty(); });
        std::vector<uint8_t> bytes = std::move(queue.front());
        queue.pop_front();
        return bytes;
    }

private:
    int fSize;
    std::mutex fLock;
    // One condition variable serves all size * size queues; the wait predicate rechecks the
    // caller's own queue after every wake-up.
    std::condition_variable fArrived;
    std::vector<std::deque<std::vector<uint8_t>>> fQueues;
};

class TThreadTransport final : public TSpreadTransport {
public:
    // Binds the hub to one rank: Send writes to queue (rank, to) and Receive reads from (from,
    // rank), so rank 0 sending to 1 feeds rank 1's Receive(0).
    TThreadTransport(THub& hub, int rank, int size) : fHub(hub), fRank(rank), fSize(size) {}
    int Rank() const override { return fRank; }
    int Size() const override { return fSize; }
    void Send(int to, const std::vector<uint8_t>& bytes) override { fHub.Put(fRank, to, bytes); }
    std::vector<uint8_t> Receive(int from) override { return fHub.Take(from, fRank); }
    // Sending before receiving cannot deadlock two ranks that swap messages with each other,
    // because Put returns at once.
    std::vector<uint8_t> SendReceive(int to, const std::vector<uint8_t>& bytes, int from) override {
        Send(to, bytes);
        return Receive(from);
    }

private:
    // Held by reference, so the hub must outlive the transport; the tests join every thread before
    // the hub leaves scope.
    THub& fHub;
    int fRank;
    int fSize;
};

using TMember = std::tuple<std::string, int32_t, int32_t, uint8_t, int32_t, int32_t, bool>;

// Records every group as handed over, in order, with what each member carries.
struct TOrderedHost : qvxtest::TGroupsHost {
    // A new entry is opened for each group before it is filled, so the order of groups and the
    // order of members inside each group are both kept and both take part in the comparison.
    void AddMatchGroupToList(const TMatchGroup& group) override {
        std::vector<TMember>& out = Ordered.emplace_back();
        for (const TMatch& m : group)
            out.emplace_back(m.FileName, m.Dimensions.Width, m.Dimensions.Height, m.Via, m.Partner,
                             m.Differing, m.IdenticalFile);
    }
    std::vector<std::vector<TMember>> Ordered;
};

// One party's result after Run; the defaults remain only in a slot that Collect never filled.
struct TResult {
    TSearchOutcome Outcome = TSearchOutcome::Failed;
    std::vector<std::vector<TMember>> Groups;
    std::vector<std::string> Files;
    std::vector<std::string> Problems;
    int64_t CollectionFrom = -1;
};

// Everything is read after Run has returned. Problems become "path: reason" strings so whole lists
// compare with one EXPECT_EQ.
TResult Collect(TSearch& search, TSearchOutcome outcome, const TOrderedHost& host) {
    TResult result;
    result.Outcome = outcome;
    result.Groups = host.Ordered;
    result.Files = search.FileList();
    for (const TSearchDecodeProblem& problem : search.Problems())
        result.Problems.push_back(problem.Path + ": " + problem.Reason);
    result.CollectionFrom = search.CollectionFrom();
    return result;
}

class SearchSpread : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    std::string Root;
    // Each test gets a fresh temporary tree: the shared search tree plus a "more" folder of
    // generated pictures.
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Root = Dir.path().toStdString();
        qvxtest::BuildSearchTree(Root, false);
        std::filesystem::create_directories(Root + "/more");
        // Enough pictures that every process has a slice, with copies across the slices and
        // of the tree's pictures.
        for (unsigned k = 0; k < 24; ++k) {
            // k % 9 cycles through nine pictures over 24 files. BlockPicture(1) to BlockPicture(6)
            // are each saved three times (k = 0, 9, 18 for the first), and 7 to 9 twice.
            ASSERT_TRUE(qvxtest::SaveImage(qvxtest::BlockPicture(1 + k % 9),
                                           Root + "/more/m" + std::to_string(k) + ".png", "PNG"));
        }
    }
    // Every run of a case, alone or spread, starts from this request; only Spread is set per
    // thread afterwards. Extensions are given upper case, with the dot.
    TSearchRequest Request(const std::string& folder, std::vector<std::string> against,
                           bool rotations) const {
        TSearchRequest request;
        request.Folder = folder;
        request.CollectionFolders = std::move(against);
        request.Extensions = {QStringLiteral(".PNG"), QStringLiteral(".JPG"),
                              QStringLiteral(".BMP")};
        request.ThreadCount = 2;
        request.NoCountWarning = true;
        request.Parameters.Match.RotationsAndMirrors = rotations;
        return request;
    }
};

// The reference comes from a search without Spread. Each process count then reruns the same
// request spread over that many threads, and rank 0's result is compared with the reference in
// full.
TEST_F(SearchSpread, LeaderEndsWithTheGroupsOfOneSearch) {
    struct TCase {
        const char* Name;
        std::string Folder;
        std::vector<std::string> Against;
        bool Rotations;
    };
    const std::vector<TCase> cases = {
        {"plain", Root, {}, false},
        {"rotations and mirrors", Root, {}, true},
        {"against a collection", Root + "/more", {Root + "/a", Root + "/b"}, false},
    };
    for (const TCase& c : cases) {
        const TSearchRequest request = Request(c.Folder, c.Against, c.Rotations);
        TOrderedHost alone;
        TMatchesListHolder aloneMatches;
        TSearch aloneSearch(alone, aloneMatches);
        const TSearchOutcome aloneOutcome = aloneSearch.Run(request);
        const TResult expected = Collect(aloneSearch, aloneOutcome, alone);
        // These asserts make the comparison mean something: a reference that failed, or found
        // fewer than three groups or no problems, would let a spread run pass with little checked.
        ASSERT_EQ(expected.Outcome, TSearchOutcome::Completed) << c.Name;
        ASSERT_GE(expected.Groups.size(), 3u) << c.Name;
        ASSERT_FALSE(expected.Problems.empty()) << c.Name;

        // A count of 1 covers a spread with no peers.
        for (const int processes : {1, 2, 3, 5}) {
            SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(processes) + " processes");
            // A new hub for each run, so no message left over from one process count can be taken
            // by the next.
            THub hub(processes);
            // The vector is sized before any thread starts, so it never reallocates while threads
            // write into it. Each thread writes only its own slot, so no lock is needed.
            std::vector<TResult> results(static_cast<size_t>(processes));
            std::vector<std::thread> threads;
            for (int rank = 0; rank < processes; ++rank) {
                // rank is captured by value because the loop variable changes; the shared request,
                // hub and results are captured by reference.
                threads.emplace_back([&, rank] {
                    TThreadTransport transport(hub, rank, processes);
                    TSearchSpread spread(transport);
                    // Each thread copies the request and points Spread at its own TSearchSpread,
                    // which lives on that thread's stack for the whole Run.
                    TSearchRequest mine = request;
                    mine.Spread = &spread;
                    TOrderedHost host;
                    TMatchesListHolder matches;
                    TSearch search(host, matches);
                    const TSearchOutcome outcome = search.Run(mine);
                    results[static_cast<size_t>(rank)] = Collect(search, outcome, host);
                });
            }
            for (std::thread& thread : threads)
                thread.join();
            // Rank 0 is the leader and must match the lone search exactly, including group order
            // and every member field.
            const TResult& leader = results[0];
            EXPECT_EQ(leader.Outcome, TSearchOutcome::Completed);
            EXPECT_EQ(leader.Groups, expected.Groups);
            EXPECT_EQ(leader.Files, expected.Files);
            EXPECT_EQ(leader.Problems, expected.Problems);
            EXPECT_EQ(leader.CollectionFrom, expected.CollectionFrom);
            // The other ranks must also complete, yet they hand no group to their host.
            for (int rank = 1; rank < processes; ++rank) {
                EXPECT_EQ(results[static_cast<size_t>(rank)].Outcome, TSearchOutcome::Completed);
                EXPECT_TRUE(results[static_cast<size_t>(rank)].Groups.empty());
            }
        }
    }
}

// The processes' own parts of the pairs, which their progress stands on, add up to the stage's.
TEST(SearchSpreadPairs, OwnPartsAddUpToThePairsOfOneSearch) {
    // The hub is sized for the largest count tried, 7, with one to spare, so from * 8 + to stays
    // in range for every rank used.
    THub hub(8);
    for (int processes = 1; processes <= 7; ++processes) {
        for (const int64_t count : {0, 1, 2, 10, 101}) {
            // Collection starts of -1, 0, a third of the way in and the very end: for count 10
            // these are -1, 0, 3 and 10, and for count 0 the last three are all 0.
            for (const int64_t collectionFrom : {int64_t{-1}, int64_t{0}, count / 3, count}) {
                int64_t sum = 0;
                // All ranks run one after another on this single thread, so OwnPairs must answer
                // without waiting for a message from another rank.
                for (int rank = 0; rank < processes; ++rank) {
                    TThreadTransport transport(hub, rank, processes);
                    sum += TSearchSpread(transport).OwnPairs(count, collectionFrom);
                }
                // Only totals are compared: the shares of all ranks must add up to the one-search
                // pair count for every split from 1 to 7 processes, with 0 and 1 pictures
                // included.
                EXPECT_EQ(sum,
                          TCompareJob::OrderedPairsOf(static_cast<size_t>(count), collectionFrom))
                    << processes << " processes, " << count << " pictures, collection from "
                    << collectionFrom;
            }
        }
    }
}

// A leader that finds nothing ends every process with it.
TEST_F(SearchSpread, NothingFoundEndsEveryProcess) {
    // The folder exists but holds no pictures. Every rank, not only rank 0, must come back with
    // NoPictures instead of staying blocked on the hub.
    const std::string empty = Root + "/empty";
    std::filesystem::create_directories(empty);
    const int processes = 3;
    THub hub(processes);
    // Each slot starts as Failed, so a rank that never wrote its slot shows up. The element type
    // is an enum, not bool, so threads writing separate elements do not race.
    std::vector<TSearchOutcome> outcomes(processes, TSearchOutcome::Failed);
    std::vector<std::thread> threads;
    for (int rank = 0; rank < processes; ++rank) {
        threads.emplace_back([&, rank] {
            TThreadTransport transport(hub, rank, processes);
            TSearchSpread spread(transport);
            TSearchRequest request = Request(empty, {}, false);
            request.Spread = &spread;
            TOrderedHost host;
            TMatchesListHolder matches;
            TSearch search(host, matches);
            outcomes[static_cast<size_t>(rank)] = search.Run(request);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const TSearchOutcome outcome : outcomes)
        EXPECT_EQ(outcome, TSearchOutcome::NoPictures);
}

} // namespace
} // namespace qvx
