// The fast compare stage against the faithful one, in one run on the same machine with the same
// thread count, on generated 75 x 75 pictures (5 % near-copies) at the default settings.
//
//   build/release/bench/fastcompare_bench
//   QUORVEX_BENCH_N=2000 build/release/bench/fastcompare_bench
//
// QUORVEX_BENCH_N: pictures (default 10000). QUORVEX_BENCH_SAMPLE_ROWS: rows the faithful
// engine is timed on (default 300, spread over the table); its time is scaled to all N rows.
// The faithful figure is measured once and reused for every ratio below.
// QUORVEX_BENCH_P and QUORVEX_BENCH_TOLERANCE change the settings from the defaults (100, 25).
// QUORVEX_BENCH_LOOSE_N: pictures of the loosest-settings comparison (default 500).
// QUORVEX_BENCH_SET: a folder of pictures (a set of bench/photoset.sh) to compare instead of the
// generated table; loaded once and kept next to the folder.
//
// Counters: seconds (wall), ratio (faithful / this), pruned (share of pairs whose pixels were
// never read), visited (share of pairs looked at one by one), and projected_100k_s: this run
// scaled to N = 100 000, the preparation linearly and the pair work quadratically.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "compare/comparethreads.h"
#include "compare/cvcompare.h"
#include "compare/fastcompare.h"
#include "generator.h"
#include "loadedset.h"
#include "platform/system.h"

namespace {

using namespace qvx;

int EnvInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

int Pictures() {
    return EnvInt("QUORVEX_BENCH_N", 10000);
}

TCompareParameters DefaultParameters();

// The generated table, or with QUORVEX_BENCH_SET the compare bitmaps of a folder of real files.
std::span<const TCVObject> TableObjects() {
    static const std::span<const TCVObject> objects = []() -> std::span<const TCVObject> {
        if (const char* folder = std::getenv("QUORVEX_BENCH_SET"); folder && *folder) {
            static const bench::TLoadedTable loaded(folder, DefaultParameters());
            return loaded.Objects();
        }
        bench::TGeneratorOptions options;
        options.Count = Pictures();
        options.NearCopyPercent = 5;
        static const bench::TGeneratedTable generated(options);
        return generated.Objects();
    }();
    return objects;
}

TCompareParameters DefaultParameters() {
    TCompareParameters parameters;
    parameters.AllowedDifferentPixels =
        ComputeAllowedDifferentPixels(75, 75, EnvInt("QUORVEX_BENCH_P", 100));
    parameters.AlphaTolerance = parameters.RedTolerance = parameters.GreenTolerance =
        parameters.BlueTolerance = static_cast<uint8_t>(EnvInt("QUORVEX_BENCH_TOLERANCE", 25));
    return parameters;
}

struct TFaithful {
    double Seconds = 0; // scaled to every row
    int64_t SampleRows = 0;
};

// The faithful engine's work, row by row with CVCompare on one thread per usable CPU, on a
// sample of rows spread evenly over the table.
const TFaithful& Faithful() {
    static const TFaithful faithful = [] {
        const auto objects = TableObjects();
        const int64_t n = static_cast<int64_t>(objects.size());
        const int64_t sample = std::min<int64_t>(n, EnvInt("QUORVEX_BENCH_SAMPLE_ROWS", 300));
        const TPixelRule rule = TPixelRule::FromParameters(DefaultParameters());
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
        state.counters["projected_100k_s"] =
            faithful.Seconds * 1e10 / (static_cast<double>(Pictures()) * Pictures());
    }
    state.counters["N"] = Pictures();
    state.counters["threads"] = UsableCpuCount();
}
BENCHMARK(BM_FaithfulSampled)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// range(0): 0 every part, 1 pruning off (symmetry and vector scan alone), 2 no fine grid.
void BM_FastStage(benchmark::State& state) {
    TFastCompareOptions options;
    options.Pruning = state.range(0) != 1;
    options.FineLevel = state.range(0) != 2;
    const double faithful = Faithful().Seconds;
    const auto objects = TableObjects();
    for (auto _ : state) {
        TCompareCounters counters;
        TMatchesListHolder matches;
        TCompareJob job;
        job.PictureObjects = objects;
        job.Parameters = DefaultParameters();
        job.Counters = &counters;
        job.Matches = &matches;
        job.IdlePriority = false; // the figure should not depend on what else runs
        TFastCompareEngine engine(options);
        const auto start = std::chrono::steady_clock::now();
        engine.Start(job);
        engine.Wait();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        const TFastCompareStats stats = engine.Stats();
        const double pairs = static_cast<double>(stats.Pairs);
        const double scale = 100000.0 / static_cast<double>(objects.size());
        state.counters["seconds"] = seconds;
        state.counters["ratio"] = faithful / seconds;
        state.counters["pruned"] = 1.0 - static_cast<double>(stats.Scanned) / pairs;
        state.counters["visited"] = static_cast<double>(stats.Visited) / pairs;
        state.counters["past_quarters"] = static_cast<double>(stats.PastQuarters) / pairs;
        state.counters["past_coarse"] = static_cast<double>(stats.PastCoarse) / pairs;
        state.counters["scanned"] = static_cast<double>(stats.Scanned);
        state.counters["matching_pairs"] = static_cast<double>(stats.Matching);
        state.counters["prepare_s"] = stats.PrepareSeconds;
        state.counters["projected_100k_s"] =
            stats.PrepareSeconds * scale + (seconds - stats.PrepareSeconds) * scale * scale;
        if (counters.DoneCount.load() !=
            static_cast<int64_t>(objects.size()) * static_cast<int64_t>(objects.size() - 1))
            state.SkipWithError("the stage did not finish");
    }
    state.SetLabel(state.range(0) == 0   ? "every part"
                   : state.range(0) == 1 ? "pruning off"
                                         : "no fine grid");
}
BENCHMARK(BM_FastStage)
    ->Arg(0)
    ->Arg(2)
    ->Arg(1)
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
    const auto objects = TableObjects();
    TCompareParameters parameters = DefaultParameters();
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
