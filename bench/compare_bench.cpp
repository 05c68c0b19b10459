// Throughput of the faithful compare stage (CVCompare row by row on the compare threads) on
// generated 75 x 75 pictures with a share of near-copies, at the default settings.
//
//   build/release/bench/compare_bench
//   build/release/bench/compare_bench --benchmark_filter=Stage/2000
//
// Each stage run is long (N = 5000 is about 25 million comparisons), so it runs once.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "compare/comparethreads.h"
#include "compare/cvcompare.h"
#include "generator.h"
#include "platform/system.h"

namespace {

using namespace qvx;

TCompareParameters DefaultParameters() {
    TCompareParameters parameters;
    parameters.AllowedDifferentPixels = ComputeAllowedDifferentPixels(75, 75, 100);
    return parameters;
}

// The whole stage on one thread per usable CPU. Normal priority, so that the figure does not
// depend on what else the machine runs at the time.
void BM_CompareStage(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bench::TGeneratedTable& table = bench::SharedGeneratedTable(n);
    for (auto _ : state) {
        TCompareCounters counters;
        TMatchesListHolder matches;
        TCompareJob job;
        job.PictureObjects = table.Objects();
        job.Parameters = DefaultParameters();
        job.Counters = &counters;
        job.Matches = &matches;
        job.IdlePriority = false;
        const auto engine = CreateCpuCompareEngine();
        const auto start = std::chrono::steady_clock::now();
        engine->Start(job);
        engine->Wait();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        const double comparisons = static_cast<double>(counters.DoneCount.load());
        state.counters["comparisons"] = comparisons;
        state.counters["comparisons_per_s"] = comparisons / elapsed.count();
        state.counters["ns_per_comparison_per_thread"] =
            elapsed.count() * 1e9 * UsableCpuCount() / comparisons;
        state.counters["matching_pairs"] = static_cast<double>(matches.Count());
    }
    state.counters["threads"] = UsableCpuCount();
    state.counters["near_copies"] = table.NearCopies();
}
BENCHMARK(BM_CompareStage)
    ->Arg(2000)
    ->Arg(5000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// One thread, one pair kind at a time: where the time of a single comparison goes.
void BM_CVCompare(benchmark::State& state) {
    const bench::TGeneratedTable& table = bench::SharedGeneratedTable(2000);
    const auto objects = table.Objects();
    const TPixelRule rule = TPixelRule::FromParameters(DefaultParameters());
    const bool wantMatch = state.range(0) != 0;
    // Pick pairs of the wanted kind from the generated table.
    std::vector<std::pair<size_t, size_t>> pairs;
    for (size_t i = 0; i < objects.size() && pairs.size() < 256; ++i) {
        for (size_t j = i + 1; j < objects.size() && pairs.size() < 256; j += wantMatch ? 1 : 97) {
            TCVCompareResult result{};
            if (CVCompare(objects[i], objects[j], rule, result) == 0 &&
                (result.Match != 0) == wantMatch)
                pairs.emplace_back(i, j);
        }
    }
    if (pairs.empty()) {
        state.SkipWithError("no pair of that kind");
        return;
    }
    size_t k = 0;
    for (auto _ : state) {
        const auto& [i, j] = pairs[k++ % pairs.size()];
        TCVCompareResult result{};
        benchmark::DoNotOptimize(CVCompare(objects[i], objects[j], rule, result));
        benchmark::DoNotOptimize(result.Match);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetLabel(wantMatch ? "matching pairs (whole scan)" : "other pairs (early out)");
}
BENCHMARK(BM_CVCompare)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
