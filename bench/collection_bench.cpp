// New pictures against a collection: the compare stage of N new pictures against M collection
// pictures beside the plain stage over all N + M, in the same run.
//
//   QUORVEX_BENCH_N       pictures in all (generated; default 20000)
//   QUORVEX_BENCH_NEW     of them new, the rest the collection (default 1000)
//   QUORVEX_BENCH_SET     a folder of real files instead (bench/photoset.sh makes them)

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <span>

#include "benchtable.h"
#include "compare/fastcompare.h"

namespace {

using namespace qvx;
using namespace qvx::bench;

// range(0): 0 the plain stage over every picture, 1 the new pictures against the rest.
void BM_AgainstCollection(benchmark::State& state) {
    const auto objects = BenchTable(20000);
    const int64_t n = static_cast<int64_t>(objects.size());
    const int64_t fresh = std::min<int64_t>(n, EnvInt("QUORVEX_BENCH_NEW", 1000));
    for (auto _ : state) {
        TCompareCounters counters;
        TMatchesListHolder matches;
        TCompareJob job;
        job.PictureObjects = objects;
        job.Parameters = BenchParameters();
        job.Counters = &counters;
        job.Matches = &matches;
        job.IdlePriority = false;
        job.CollectionFrom = state.range(0) == 1 ? fresh : -1;
        TFastCompareEngine engine;
        const auto start = std::chrono::steady_clock::now();
        engine.Start(job);
        engine.Wait();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        const TFastCompareStats stats = engine.Stats();
        state.counters["seconds"] = seconds;
        state.counters["pictures"] = static_cast<double>(n);
        state.counters["new"] = static_cast<double>(job.CollectionFrom >= 0 ? fresh : n);
        state.counters["pairs"] = static_cast<double>(stats.Pairs);
        state.counters["visited"] = static_cast<double>(stats.Visited);
        state.counters["scanned"] = static_cast<double>(stats.Scanned);
        state.counters["matching_pairs"] = static_cast<double>(stats.Matching);
        state.counters["prepare_s"] = stats.PrepareSeconds;
        if (counters.DoneCount.load() != job.OrderedPairs())
            state.SkipWithError("the stage did not finish");
    }
    state.SetLabel(state.range(0) == 1 ? "new against the collection" : "every pair");
}
BENCHMARK(BM_AgainstCollection)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
