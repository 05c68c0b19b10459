// The cost of the match scores, in one run on the same pictures: the fast compare stage keeping
// each accepted pair's count of differing positions against the same stage keeping none, and
// counting every accepted pair afterwards from the bitmaps (what a device's matches need)
// against the compare stage itself.
//
//   QUORVEX_BENCH_SET=~/.cache/quorvex/photoset/sets/photos-r1-s20250101-n10000
//       build/release/bench/matchscore_bench   (on one line)
//
// QUORVEX_BENCH_SET: a folder of pictures (a set of bench/photoset.sh), loaded once and kept
// next to the folder; without it a generated table of QUORVEX_BENCH_N pictures (default 10000).
// QUORVEX_BENCH_ROUNDS: rounds (default 7); each runs the stage with and without counts, in
// alternating order, on 2 threads at normal priority.
//
// Counters: with_s, without_s (median wall seconds of the stage), ratio (with / without: 1.0 is
// no cost), spread (largest / smallest of the without-rounds: the noise), count_after_s (counting
// every match afterwards) and count_after_ratio (that / the stage without counts), matches.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "benchtable.h"
#include "compare/fastcompare.h"
#include "compare/matchscore.h"

namespace {

using namespace qvx;
using namespace qvx::bench;

double RunStage(bool keepCounts, TMatchesListHolder& matches) {
    TFastCompareOptions options;
    options.KeepCounts = keepCounts;
    TFastCompareEngine engine(options);
    TCompareCounters counters;
    TCompareJob job;
    job.PictureObjects = BenchTable(10000);
    job.Parameters = BenchParameters();
    job.Counters = &counters;
    job.Matches = &matches;
    job.ThreadCount = 2;
    job.IdlePriority = false;
    const auto start = std::chrono::steady_clock::now();
    engine.Start(job);
    engine.Wait();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_MatchScoreCost(benchmark::State& state) {
    const auto objects = BenchTable(10000);
    std::vector<std::string> names;
    for (const TCVObject& object : objects)
        names.emplace_back(object.FileName ? object.FileName : "");
    const int rounds = EnvInt("QUORVEX_BENCH_ROUNDS", 7);
    std::vector<double> with, without, after;
    uint64_t matchCount = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (const bool keep : {round % 2 == 0, round % 2 != 0}) {
                TMatchesListHolder matches;
                (keep ? with : without).push_back(RunStage(keep, matches));
                matchCount = matches.Count();
                if (!keep) {
                    const auto start = std::chrono::steady_clock::now();
                    CountUncountedPairs(matches, objects, names, BenchParameters(), 2);
                    after.push_back(
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                            .count());
                }
            }
        }
    }
    const double withS = Median(with), withoutS = Median(without), afterS = Median(after);
    state.counters["with_s"] = withS;
    state.counters["without_s"] = withoutS;
    state.counters["ratio"] = withS / withoutS;
    state.counters["spread"] = *std::max_element(without.begin(), without.end()) /
                               *std::min_element(without.begin(), without.end());
    state.counters["count_after_s"] = afterS;
    state.counters["count_after_ratio"] = afterS / withoutS;
    state.counters["matches"] = static_cast<double>(matchCount);
    state.counters["pictures"] = static_cast<double>(objects.size());
}
BENCHMARK(BM_MatchScoreCost)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
