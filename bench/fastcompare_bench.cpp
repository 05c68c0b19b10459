// The fast compare stage against the faithful one, in one run on the same machine with the same
// thread count, on generated 75 x 75 pictures (5 % near-copies) at the default settings.
//
//   build/release/bench/fastcompare_bench
//   QUORVEX_BENCH_N=2000 build/release/bench/fastcompare_bench
//
// QUORVEX_BENCH_N: pictures (default 10000; with a set, its first N). QUORVEX_BENCH_SAMPLE_ROWS:
// rows the faithful engine is timed on (default 300, spread over the table); its time is scaled to
// all N rows. The faithful figure is measured once and reused for every ratio below.
// QUORVEX_BENCH_P and QUORVEX_BENCH_TOLERANCE change the settings from the defaults (100, 25).
// QUORVEX_BENCH_LOOSE_N: pictures of the loosest-settings comparison (default 500).
// QUORVEX_BENCH_SET: a folder of pictures (a set of bench/photoset.sh) to compare instead of the
// generated table; loaded once and kept next to the folder.
//
// The arm that runs first after the pictures are loaded is slower (0.5 s on the 10 000 photo
// tiles, whichever arm it is): set two arms against each other alone or in both orders.
//
// Counters: seconds (wall), cpu_s (processor seconds of the process, which other programs on the
// machine disturb less), peak_rss_MB (the process so far, loaded bitmaps included), ratio (faithful
// / this), pruned (share of pairs whose pixels were never read), visited (share of pairs looked at
// one by one), and projected_100k_s: this run scaled to N = 100 000, the preparation linearly and
// the pair work quadratically. Where the pairs go, as shares of all pairs: by_index (never
// visited), by_quarters, by_coarse, by_fine; then in pairs: rejected (scanned, no match) with
// rejected_mean_px (pixels read of each), scanned_matching.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "benchmemory.h"
#include "benchtable.h"
#include "compare/comparethreads.h"
#include "compare/cvcompare.h"
#include "compare/fastcompare.h"
#include "generator.h"
#include "platform/system.h"

namespace {

using namespace qvx;
using namespace qvx::bench;

// Processor seconds of the whole process so far: what other programs on the machine disturb
// far less than the wall time.
double ProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int Pictures() {
    return EnvInt("QUORVEX_BENCH_N", 10000);
}

struct TFaithful {
    double Seconds = 0; // scaled to every row
    int64_t SampleRows = 0;
};

// The faithful engine's work, row by row with CVCompare on one thread per usable CPU, on a
// sample of rows spread evenly over the table.
const TFaithful& Faithful() {
    static const TFaithful faithful = [] {
        const auto objects = BenchTable(Pictures());
        const int64_t n = static_cast<int64_t>(objects.size());
        const int64_t sample = std::min<int64_t>(n, EnvInt("QUORVEX_BENCH_SAMPLE_ROWS", 300));
        const TPixelRule rule = TPixelRule::FromParameters(BenchParameters());
        std::atomic<int64_t> next{0};
        std::atomic<int64_t> matches{0};
        const auto work = [&] {
            int64_t found = 0;
            for (int64_t s = next.fetch_add(1); s < sample; s = next.fetch_add(1)) {
                const int64_t i = s * n / sample;
                for (int64_t j = 0; j < n; ++j) {
                    if (j == i)
                        continue;
                    TCVCompareResult result{};
                    if (CVCompare(objects[static_cast<size_t>(i)], objects[static_cast<size_t>(j)],
                                  rule, result) == cvcCompared &&
                        result.Match != 0)
                        ++found;
                }
            }
            matches.fetch_add(found);
        };
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < UsableCpuCount(); ++t)
            threads.emplace_back(work);
        for (std::thread& thread : threads)
            thread.join();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(matches.load());
        return TFaithful{elapsed.count() * static_cast<double>(n) / static_cast<double>(sample),
                         sample};
    }();
    return faithful;
}

void BM_FaithfulSampled(benchmark::State& state) {
    for (auto _ : state) {
        const TFaithful& faithful = Faithful();
        state.SetIterationTime(faithful.Seconds);
        state.counters["seconds"] = faithful.Seconds;
        state.counters["sample_rows"] = static_cast<double>(faithful.SampleRows);
        const double n = static_cast<double>(BenchTable(Pictures()).size());
        state.counters["projected_100k_s"] = faithful.Seconds * 1e10 / (n * n);
    }
    state.counters["N"] = static_cast<double>(BenchTable(Pictures()).size());
    state.counters["threads"] = UsableCpuCount();
}
BENCHMARK(BM_FaithfulSampled)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// range(0): 0 every part, 1 pruning off (symmetry and vector scan alone), 2 no fine grid,
// 3 no grouping by column (each row's pairs scanned as they come), 4 the coarse test reading
// each picture's own summary (no copy of the coarse rows in sorted order), 5 each match handed
// to the match list at once (no batches).
void BM_FastStage(benchmark::State& state) {
    TFastCompareOptions options;
    options.Pruning = state.range(0) != 1;
    options.FineLevel = state.range(0) != 2;
    options.GroupByColumn = state.range(0) != 3;
    options.CoarseCopy = state.range(0) != 4;
    if (state.range(0) == 5)
        options.MatchBatch = 1;
    const double faithful = Faithful().Seconds;
    const auto objects = BenchTable(Pictures());
    for (auto _ : state) {
        TCompareCounters counters;
        TMatchesListHolder matches;
        TCompareJob job;
        job.PictureObjects = objects;
        job.Parameters = BenchParameters();
        job.Counters = &counters;
        job.Matches = &matches;
        job.IdlePriority = false; // the figure should not depend on what else runs
        TFastCompareEngine engine(options);
        const double processor = ProcessorSeconds();
        const auto start = std::chrono::steady_clock::now();
        engine.Start(job);
        engine.Wait();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["cpu_s"] = ProcessorSeconds() - processor;
        const TFastCompareStats stats = engine.Stats();
        const double pairs = static_cast<double>(stats.Pairs);
        const double scale = 100000.0 / static_cast<double>(objects.size());
        const auto share = [&](int64_t count) { return static_cast<double>(count) / pairs; };
        state.counters["seconds"] = seconds;
        state.counters["ratio"] = faithful / seconds;
        state.counters["pruned"] = 1.0 - share(stats.Scanned);
        state.counters["visited"] = share(stats.Visited);
        // Where the pairs go: each bound's share of all pairs, then the scanned ones.
        state.counters["by_index"] = 1.0 - share(stats.Visited);
        state.counters["by_quarters"] = share(stats.Visited - stats.PastQuarters);
        state.counters["by_coarse"] = share(stats.PastQuarters - stats.PastCoarse);
        state.counters["by_fine"] = share(stats.PastCoarse - stats.PastFine);
        state.counters["scanned"] = static_cast<double>(stats.Scanned);
        state.counters["rejected"] = static_cast<double>(stats.Rejected);
        state.counters["rejected_mean_px"] =
            stats.Rejected > 0
                ? static_cast<double>(stats.ScannedPixels) / static_cast<double>(stats.Rejected)
                : 0.0;
        state.counters["scanned_matching"] = static_cast<double>(stats.Scanned - stats.Rejected);
        state.counters["matching_pairs"] = static_cast<double>(stats.Matching);
        state.counters["prepare_s"] = stats.PrepareSeconds;
        state.counters["peak_rss_MB"] = PeakResidentMB();
        state.counters["projected_100k_s"] =
            stats.PrepareSeconds * scale + (seconds - stats.PrepareSeconds) * scale * scale;
        if (counters.DoneCount.load() !=
            static_cast<int64_t>(objects.size()) * static_cast<int64_t>(objects.size() - 1))
            state.SkipWithError("the stage did not finish");
    }
    static const char* const labels[] = {"every part",     "pruning off",
                                         "no fine grid",   "no grouping by column",
                                         "no coarse copy", "no match batches"};
    state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(BM_FastStage)
    ->Arg(0)
    ->Arg(4)
    ->Arg(5)
    ->Arg(2)
    ->Arg(1)
    ->Arg(3)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The loosest settings the dialog offers (tolerances 100, P = 900), where pruning helps least
// and nearly every pair matches: both engines run whole on their own table of
// QUORVEX_BENCH_LOOSE_N pictures (default 500). range(0): 0 faithful, 1 fast.
void BM_LoosestSettings(benchmark::State& state) {
    static const auto table = [] {
        bench::TGeneratorOptions options;
        options.Count = EnvInt("QUORVEX_BENCH_LOOSE_N", 500);
        options.NearCopyPercent = 5;
        return std::make_unique<bench::TGeneratedTable>(options);
    }();
    TCompareParameters parameters;
    parameters.AllowedDifferentPixels = ComputeAllowedDifferentPixels(75, 75, 900);
    parameters.AlphaTolerance = parameters.RedTolerance = parameters.GreenTolerance =
        parameters.BlueTolerance = 100;
    for (auto _ : state) {
        TCompareCounters counters;
        TMatchesListHolder matches;
        TCompareJob job;
        job.PictureObjects = table->Objects();
        job.Parameters = parameters;
        job.Counters = &counters;
        job.Matches = &matches;
        job.IdlePriority = false;
        const std::unique_ptr<TCompareEngine> engine =
            state.range(0) == 0 ? CreateCpuCompareEngine() : CreateFastCompareEngine();
        const auto start = std::chrono::steady_clock::now();
        engine->Start(job);
        engine->Wait();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["seconds"] = seconds;
        state.counters["list_entries"] = static_cast<double>(matches.Count());
    }
    state.SetLabel(state.range(0) == 0 ? "faithful" : "fast");
}
BENCHMARK(BM_LoosestSettings)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

// What each match option costs: range(0) 0 every option off, 1 rotations and mirrors, 2 grey
// copies, 3 transparent pictures, 4 all three. ratio_to_off: this run's time over the first
// run's (options off) in the same process.
void BM_MatchOptions(benchmark::State& state) {
    static double offSeconds = 0;
    const auto objects = BenchTable(Pictures());
    TCompareParameters parameters = BenchParameters();
    const int64_t set = state.range(0);
    parameters.Match.RotationsAndMirrors = set == 1 || set == 4;
    parameters.Match.GreyCopies = set == 2 || set == 4;
    parameters.Match.TransparentPictures = set == 3 || set == 4;
    for (auto _ : state) {
        TCompareCounters counters;
        TMatchesListHolder matches;
        TCompareJob job;
        job.PictureObjects = objects;
        job.Parameters = parameters;
        job.Counters = &counters;
        job.Matches = &matches;
        job.IdlePriority = false;
        TFastCompareEngine engine;
        const auto start = std::chrono::steady_clock::now();
        engine.Start(job);
        engine.Wait();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (set == 0)
            offSeconds = seconds;
        state.counters["seconds"] = seconds;
        state.counters["ratio_to_off"] = offSeconds > 0 ? seconds / offSeconds : 0;
        state.counters["matching_pairs"] = static_cast<double>(engine.Stats().Matching);
        state.counters["scanned"] = static_cast<double>(engine.Stats().Scanned);
    }
    static const char* const labels[] = {"options off", "rotations and mirrors", "grey copies",
                                         "transparent pictures", "all three"};
    state.SetLabel(labels[set]);
}
BENCHMARK(BM_MatchOptions)
    ->DenseRange(0, 4)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
