// Grouping 1,000,000 ordered pairs into match groups, in the shapes that are expensive for
// repeated sweeps over the list: many large groups, one huge group, and chains whose links are
// listed in shuffled order.
//
// BM_GroupSearch is the end of a search at scale: QUORVEX_BENCH_PAIRS ordered pairs (default
// 1,000,000; 10,000,000 is the large-library case) from groups of 10 copies, added in shuffled
// order as the compare threads add them, then put in file-list order, grouped and scored as a
// search does (GroupMatchesList). It reports the list's resident memory per pair and the
// process's peak.
//
//   build/release/bench/grouping_bench
//   QUORVEX_BENCH_PAIRS=10000000 build/release/bench/grouping_bench --benchmark_filter=GroupSearch

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compare/matchlist.h"

namespace {

using namespace qvx;

// The folder comes from picture % 25 and the number from 1000000 + picture. For example, picture
// 30 gives "/home/user/Pictures/2005/IMG_1000030.jpg". Below 9,000,000 the number always has seven
// digits, so byte order within a folder follows picture order.
std::string NameOf(int picture) {
    return "/home/user/Pictures/" + std::to_string(2000 + picture % 25) + "/IMG_" +
           std::to_string(1000000 + picture) + ".jpg";
}

using TEdges = std::vector<std::pair<int, int>>;

// Every ordered pair within groups of groupSize copies of one picture.
TEdges Cliques(int groupSize, int64_t pairs) {
    TEdges edges;
    // Each group adds groupSize * (groupSize - 1) ordered pairs, and the loop stops after the
    // group that reaches pairs. With 50 copies that is 2450 per group, so 1,000,000 pairs take 409
    // groups (1,002,050 pairs). A pairs of 0 or less adds nothing.
    for (int first = 0; static_cast<int64_t>(edges.size()) < pairs; first += groupSize) {
        for (int a = first; a < first + groupSize; ++a) {
            for (int b = first; b < first + groupSize; ++b) {
                if (a != b)
                    edges.emplace_back(a, b);
            }
        }
    }
    // Trimming cuts only the last group. With 1001 copies there is one group of 1,001,000 pairs,
    // and that single group loses 1000 of its pairs.
    edges.resize(static_cast<size_t>(pairs));
    return edges;
}

// Chains of chainLength pictures, each link in both orders.
TEdges Chains(int chainLength, int64_t pairs) {
    TEdges edges;
    // Each chain adds 2 * (chainLength - 1) pairs. A length of 1000 gives 1998 per chain, so 501
    // chains are built. A length of 500001 gives exactly 1,000,000 pairs in one chain.
    for (int first = 0; static_cast<int64_t>(edges.size()) < pairs; first += chainLength) {
        for (int a = first; a + 1 < first + chainLength; ++a) {
            edges.emplace_back(a, a + 1);
            edges.emplace_back(a + 1, a);
        }
    }
    edges.resize(static_cast<size_t>(pairs));
    return edges;
}

enum TShape { shLargeGroups, shHugeGroup, shChains, shLongChain };

const TMatchesListHolder& Holder(TShape shape) {
    // Each shape's list is built on first use and kept for the whole process. Every run of a shape
    // therefore reuses one list, and building it is never timed.
    static std::map<TShape, std::unique_ptr<TMatchesListHolder>> holders;
    auto& holder = holders[shape];
    if (holder)
        return *holder;
    constexpr int64_t pairs = 1000000;
    TEdges edges;
    switch (shape) {
    case shLargeGroups:
        edges = Cliques(50, pairs);
        break;
    case shHugeGroup:
        edges = Cliques(1001, pairs);
        break;
    case shChains:
        edges = Chains(1000, pairs);
        break;
    case shLongChain:
        edges = Chains(500001, pairs);
        break;
    }
    // The compare threads add pairs in an order set by thread timing.
    std::mt19937 rng(7);
    std::shuffle(edges.begin(), edges.end(), rng);
    holder = std::make_unique<TMatchesListHolder>();
    for (const auto& [a, b] : edges)
        holder->Add(NameOf(a), NameOf(b), {640 + a % 100, 480}, {640 + b % 100, 480});
    return *holder;
}

void BM_BuildMatchGroups(benchmark::State& state) {
    const TShape shape = static_cast<TShape>(state.range(0));
    const TMatchesListHolder& holder = Holder(shape);
    size_t groups = 0, members = 0;
    for (auto _ : state) {
        const std::vector<TMatchGroup> result = BuildMatchGroups(holder);
        groups = result.size();
        members = 0;
        for (const TMatchGroup& group : result)
            members += group.size();
        benchmark::DoNotOptimize(members);
    }
    // Items are pairs, so the items-per-second figure is pairs grouped per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * holder.Count()));
    state.counters["pairs"] = static_cast<double>(holder.Count());
    state.counters["groups"] = static_cast<double>(groups);
    state.counters["members"] = static_cast<double>(members);
    const char* labels[] = {"groups of 50 copies", "one group of 1001 copies",
                            "chains of 1000 pictures", "one chain of 500001 pictures"};
    // The labels are indexed by the enum value, so their order must match TShape.
    state.SetLabel(labels[shape]);
}
BENCHMARK(BM_BuildMatchGroups)
    ->Arg(shLargeGroups)
    ->Arg(shHugeGroup)
    ->Arg(shChains)
    ->Arg(shLongChain)
    ->Unit(benchmark::kMillisecond);

// Groups without chaining over the same lists; the file list is every grouped name in walk
// (byte) order.
void BM_BuildLeaderGroups(benchmark::State& state) {
    const TShape shape = static_cast<TShape>(state.range(0));
    const TMatchesListHolder& holder = Holder(shape);
    std::vector<std::string> fileList;
    // Both names of every pair are collected here. Sorting and unique then leave each name once,
    // in byte order.
    for (uint64_t i = 0; i < holder.Count(); ++i) {
        fileList.push_back(holder.Item(i).FileName1);
        fileList.push_back(holder.Item(i).FileName2);
    }
    std::sort(fileList.begin(), fileList.end());
    fileList.erase(std::unique(fileList.begin(), fileList.end()), fileList.end());
    size_t groups = 0, members = 0;
    for (auto _ : state) {
        const std::vector<TMatchGroup> result = BuildLeaderGroups(holder, fileList);
        groups = result.size();
        members = 0;
        for (const TMatchGroup& group : result)
            members += group.size();
        benchmark::DoNotOptimize(members);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * holder.Count()));
    state.counters["pairs"] = static_cast<double>(holder.Count());
    state.counters["groups"] = static_cast<double>(groups);
    state.counters["members"] = static_cast<double>(members);
}
BENCHMARK(BM_BuildLeaderGroups)
    ->Arg(shLargeGroups)
    ->Arg(shHugeGroup)
    ->Arg(shChains)
    ->Arg(shLongChain)
    ->Unit(benchmark::kMillisecond);

// The second field of /proc/self/statm is the count of resident pages, which is converted to KB
// with the page size. If the file cannot be read, the result is 0.
long ResidentKb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_GroupSearch(benchmark::State& state) {
    const char* env = std::getenv("QUORVEX_BENCH_PAIRS");
    // An unset variable means 1,000,000 pairs. A value atoll cannot read gives 0, so no pairs and
    // no pictures.
    const int64_t pairs = env ? std::atoll(env) : 1000000;
    constexpr int copies = 10;
    TEdges edges = Cliques(copies, pairs);
    std::mt19937 rng(11);
    std::shuffle(edges.begin(), edges.end(), rng);
    // Names are made for every group index an edge can use, plus one group. For example, 1,000,000
    // pairs gives 11,111 + 1 groups, so 111,120 names, which covers the trimmed last group.
    const int pictures =
        edges.empty() ? 0 : static_cast<int>((edges.size() / (copies * (copies - 1)) + 1) * copies);
    std::vector<std::string> fileList;
    fileList.reserve(static_cast<size_t>(pictures));
    for (int p = 0; p < pictures; ++p)
        fileList.push_back(NameOf(p));
    // After sorting, an edge's index picks the name at that sorted position, not NameOf of the
    // index. Each group is therefore 10 names that sit next to each other in the file list.
    std::sort(fileList.begin(), fileList.end());
    using TClock = std::chrono::steady_clock;
    double fillSeconds = 0, groupSeconds = 0;
    long listKb = 0;
    size_t groups = 0;
    for (auto _ : state) {
        // Filling the list and reading memory happen outside the timed region, so the time covers
        // only the grouping. The change in resident size is taken as the list's memory.
        state.PauseTiming();
        const long before = ResidentKb();
        const auto fillStart = TClock::now();
        TMatchesListHolder holder;
        for (const auto& [a, b] : edges)
            holder.Add(fileList[static_cast<size_t>(a)], fileList[static_cast<size_t>(b)],
                       {640, 480}, {640, 480}, mvRule, a % 7);
        fillSeconds = std::chrono::duration<double>(TClock::now() - fillStart).count();
        listKb = ResidentKb() - before;
        state.ResumeTiming();
        const auto groupStart = TClock::now();
        const std::vector<TMatchGroup> result = GroupMatchesList(holder, false, fileList);
        groupSeconds = std::chrono::duration<double>(TClock::now() - groupStart).count();
        groups = result.size();
        benchmark::DoNotOptimize(groups);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["pairs"] = static_cast<double>(edges.size());
    state.counters["groups"] = static_cast<double>(groups);
    state.counters["fill_s"] = fillSeconds;
    state.counters["group_s"] = groupSeconds;
    // For example, 48,828 KB over 1,000,000 pairs gives about 50 bytes per pair.
    state.counters["list_B_per_pair"] =
        edges.empty() ? 0.0
                      : 1024.0 * static_cast<double>(listKb) / static_cast<double>(edges.size());
    // ru_maxrss is in KB on Linux, so dividing by 1024 gives MB.
    state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
// One iteration is enough, since each iteration refills the whole list.
BENCHMARK(BM_GroupSearch)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
