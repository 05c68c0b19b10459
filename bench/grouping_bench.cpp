// Grouping 1,000,000 ordered pairs into match groups, in the shapes that are expensive for
// repeated sweeps over the list: many large groups, one huge group, and chains whose links are
// listed in shuffled order.
//
//   build/release/bench/grouping_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compare/matchlist.h"

namespace {

using namespace qvx;

std::string NameOf(int picture) {
    return "/home/user/Pictures/" + std::to_string(2000 + picture % 25) + "/IMG_" +
           std::to_string(1000000 + picture) + ".jpg";
}

using TEdges = std::vector<std::pair<int, int>>;

// Every ordered pair within groups of groupSize copies of one picture.
TEdges Cliques(int groupSize, int64_t pairs) {
    TEdges edges;
    for (int first = 0; static_cast<int64_t>(edges.size()) < pairs; first += groupSize) {
        for (int a = first; a < first + groupSize; ++a) {
            for (int b = first; b < first + groupSize; ++b) {
                if (a != b)
                    edges.emplace_back(a, b);
            }
        }
    }
    edges.resize(static_cast<size_t>(pairs));
    return edges;
}

// Chains of chainLength pictures, each link in both orders.
TEdges Chains(int chainLength, int64_t pairs) {
    TEdges edges;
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
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * holder.Count()));
    state.counters["pairs"] = static_cast<double>(holder.Count());
    state.counters["groups"] = static_cast<double>(groups);
    state.counters["members"] = static_cast<double>(members);
    const char* labels[] = {"groups of 50 copies", "one group of 1001 copies",
                            "chains of 1000 pictures", "one chain of 500001 pictures"};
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

} // namespace

BENCHMARK_MAIN();
