// The same search gives the same groups in the same order, whatever the number of threads and
// the order in which they stored their pairs; and its workers run at the priority it was given.

#include <QTemporaryDir>

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "compare/comparethreads.h"
#include "compare/fastcompare.h"
#include "compare/matchlist.h"
#include "compare_fixtures.h"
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
    const auto run = [&](int threads, int64_t bitmapsToFileFrom = -1) {
        TSearchRequest request;
        request.Folder = root;
        request.Extensions = {QStringLiteral(".PNG"), QStringLiteral(".JPG"),
                              QStringLiteral(".BMP")};
        request.ThreadCount = threads;
        request.NoCountWarning = true;
        request.CacheFile = root + "/cache/pictures.sqlite"; // the paged store's folder
        request.BitmapsToFileFrom = bitmapsToFileFrom;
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
    // The compare bitmaps in a paged file, and with no store at all (each picture keeps its own).
    EXPECT_EQ(run(2, 0), one);
    SetLargeAllocationHook([](uint64_t) { return true; });
    EXPECT_EQ(run(2, 0), one);
    SetLargeAllocationHook({});
}

// --- priority ------------------------------------------------------------------------------

// Nice value and scheduling policy of a thread or process, from its stat line.
struct TSchedule {
    int Nice = 0;
    int Policy = 0;
    friend bool operator==(const TSchedule&, const TSchedule&) = default;
};

bool ReadSchedule(const std::string& statPath, TSchedule& out, std::string* name = nullptr) {
    std::ifstream file(statPath);
    std::string line;
    if (!std::getline(file, line))
        return false;
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
        return false;
    if (name)
        *name = line.substr(open + 1, close - open - 1);
    std::istringstream fields(line.substr(close + 2)); // from field 3, the state
    std::vector<std::string> f;
    for (std::string word; fields >> word;)
        f.push_back(word);
    if (f.size() < 39)
        return false;
    out.Nice = std::stoi(f[16]);   // field 19
    out.Policy = std::stoi(f[38]); // field 41
    return true;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

TSchedule Expected(TWorkPriority priority) {
    const int base = ::getpriority(PRIO_PROCESS, 0);
    switch (priority) {
    case TWorkPriority::Low:
        return {LowPriorityNice, SCHED_OTHER};
    case TWorkPriority::Idle:
        return {base, SCHED_IDLE};
    case TWorkPriority::Normal:
        break;
    }
    return {base, SCHED_OTHER};
}

class WorkPriority : public ::testing::Test {
protected:
    void SetUp() override {
        if (::getpriority(PRIO_PROCESS, 0) >= LowPriorityNice)
            GTEST_SKIP() << "the tests already run at a nice value of 10 or more";
    }
};

TEST_F(WorkPriority, CompareThreadsRunAtTheAskedPriority) {
    for (const bool fast : {false, true}) {
        for (const TWorkPriority priority :
             {TWorkPriority::Normal, TWorkPriority::Low, TWorkPriority::Idle}) {
            SCOPED_TRACE(std::string(fast ? "fast " : "rows ") + WorkPriorityName(priority));
            fixture::TTable table;
            for (int k = 0; k < 4; ++k)
                table.AddFilled(10, 10, 0xFF808080u);
            TCompareParameters parameters;
            parameters.ResampleX = parameters.ResampleY = 10;
            parameters.AllowedDifferentPixels = 0; // so the fast engine scans every pair
            fixture::TRunState run;
            TCompareJob job = run.Job(table, parameters, 2);
            job.Priority = priority;
            std::mutex lock;
            std::set<std::pair<int, int>> seen;
            job.BeforeCompare = [&](int64_t, int64_t) {
                TSchedule schedule;
                const bool read = ReadSchedule(
                    "/proc/self/task/" + std::to_string(::gettid()) + "/stat", schedule);
                const std::lock_guard<std::mutex> hold(lock);
                seen.insert(read ? std::pair{schedule.Nice, schedule.Policy} : std::pair{-99, -99});
            };
            std::unique_ptr<TCompareEngine> engine =
                fast ? CreateFastCompareEngine() : CreateCpuCompareEngine();
            engine->Start(job);
            engine->Wait();
            const TSchedule expected = Expected(priority);
            EXPECT_EQ(seen, (std::set<std::pair<int, int>>{{expected.Nice, expected.Policy}}));
        }
    }
}

// The decoder helpers of this process by pid: children named quorvex-decoder.
std::map<std::string, TSchedule> Helpers() {
    std::map<std::string, TSchedule> helpers;
    const std::string self = std::to_string(::getpid());
    for (const std::string& pid : Entries("/proc")) {
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 2));
        std::string state, parent;
        fields >> state >> parent;
        TSchedule schedule;
        std::string name;
        if (parent == self && ReadSchedule("/proc/" + pid + "/stat", schedule, &name) &&
            name == "quorvex-decoder")
            helpers[pid] = schedule;
    }
    return helpers;
}

// Low only ever lowers a thread: one that already runs at a higher nice value keeps it.
TEST_F(WorkPriority, LowNeverRaisesAThread) {
    for (const int start : {0, 5, 15}) {
        int after = -99;
        std::thread([&] {
            const id_t self = static_cast<id_t>(::gettid());
            if (start > 0)
                ::setpriority(PRIO_PROCESS, self, start);
            LowerThreadPriority(TWorkPriority::Low);
            after = ::getpriority(PRIO_PROCESS, self);
        }).join();
        EXPECT_EQ(after, std::max(start, LowPriorityNice)) << "from " << start;
    }
}

// Records, while the load stage runs, how the threads of this process and the decoder helpers
// it started are scheduled; once both have been seen at the priority wanted it stops the search.
class TPriorityHost : public TOrderHost {
public:
    TSearch* Search = nullptr;
    std::pair<int, int> Want;
    std::set<std::pair<int, int>> Threads, HelperSchedules;
    // Other tests' pools and threads, kept apart.
    std::map<std::string, TSchedule> Before = Helpers();
    std::vector<std::string> TasksBefore = Entries("/proc/self/task");
    bool Loading = false;

    void SearchProgress(const TSearchProgress& progress) override {
        Loading = progress.Stage == TSearchStage::Load;
    }
    void SearchWait(int milliseconds) override {
        TSearchHost::SearchWait(milliseconds);
        if (!Loading)
            return;
        const std::string self = std::to_string(::getpid());
        for (const std::string& task : Entries("/proc/self/task")) {
            TSchedule schedule;
            if (task != self &&
                std::find(TasksBefore.begin(), TasksBefore.end(), task) == TasksBefore.end() &&
                ReadSchedule("/proc/self/task/" + task + "/stat", schedule))
                Threads.insert({schedule.Nice, schedule.Policy});
        }
        for (const auto& [pid, schedule] : Helpers())
            if (Before.count(pid) == 0)
                HelperSchedules.insert({schedule.Nice, schedule.Policy});
        if (!HelperSchedules.empty() && Threads.count(Want) != 0 && Search)
            Search->RequestStop();
    }
};

// A search at each priority: its load threads and its decoder helpers run at it. A picture that
// hangs its decoder keeps the load stage going until what is looked for has been seen.
TEST_F(WorkPriority, SearchRunsLoadThreadsAndHelpersAtItsPriority) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    ASSERT_TRUE(qvxtest::SaveImage(qvxtest::BlockPicture(1), root + "/a.png", "PNG"));
    ASSERT_TRUE(qvxtest::SaveImage(qvxtest::BlockPicture(2), root + "/b.png", "PNG"));
    qvxtest::WriteBytes(root + "/hang.jpg", "QVXTEST-HANG");
    for (const TWorkPriority priority :
         {TWorkPriority::Low, TWorkPriority::Idle, TWorkPriority::Normal}) {
        SCOPED_TRACE(WorkPriorityName(priority));
        TSearchRequest request;
        request.Folder = root;
        request.Extensions = {QStringLiteral(".PNG"), QStringLiteral(".JPG")};
        request.ThreadCount = 2;
        request.NoCountWarning = true;
        request.Decoders.TestMarkers = true;
        request.Decoders.CpuTimeLimit = std::chrono::seconds(2);
        request.Priority = priority;
        TPriorityHost host;
        const TSchedule expected = Expected(priority);
        host.Want = {expected.Nice, expected.Policy};
        TMatchesListHolder matches;
        TSearch search(host, matches);
        host.Search = &search;
        search.Run(request);
        EXPECT_TRUE(host.Errors.empty());
        EXPECT_EQ(host.HelperSchedules, (std::set<std::pair<int, int>>{host.Want}));
        EXPECT_EQ(host.Threads.count(host.Want), 1u);
        if (priority == TWorkPriority::Normal) {
            EXPECT_EQ(host.Threads.count({LowPriorityNice, SCHED_OTHER}), 0u);
            EXPECT_EQ(host.Threads.count({expected.Nice, SCHED_IDLE}), 0u);
        }
    }
}

} // namespace
} // namespace qvx
