// Compare-stage throughput on the OpenCL device (PoCL here: the same CPU cores) against the CPU
// path, on the same generated 75 x 75 pictures with a share of near-copies, default settings.
//
//   build/release/bench/opencl_bench
//   build/release/bench/opencl_bench --benchmark_filter=OpenCL
//
// Engines: 0 the faithful compare threads, 1 the fast engine (what a search uses), 2 OpenCL
// full matrix, 3 OpenCL chunks. Each run times the whole stage as a search sees it: for OpenCL
// that includes the context, the copy of the slots and the kernel build (warmed once, so the
// driver's kernel cache is filled as after a first search).
//
// One run on the 2-CPU build machine (release, PoCL 3.1 pthread device, N = 2000, 4 million
// comparisons, load average about 2 from other builds): compare threads 0.64 M comparisons/s
// (6.2 s), OpenCL full matrix 1.60 M/s (2.5 s), OpenCL chunks 1.86 M/s (2.15 s), fast engine
// 91.6 M/s (0.044 s). PoCL runs the plain rule about 2.5 to 3 times as fast as the compare
// threads (it vectorises across work items), but the fast engine, which rules most pairs out
// by their sums, stays some 50 times ahead on the same cores.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "compare/comparethreads.h"
#include "compare/fastcompare.h"
#include "compare/openclbinding.h"
#include "compare/openclcompare.h"
#include "generator.h"
#include "platform/system.h"

namespace {

using namespace qvx;

TCompareParameters DefaultParameters() {
    TCompareParameters parameters;
    parameters.AllowedDifferentPixels = ComputeAllowedDifferentPixels(75, 75, 100);
    return parameters;
}

const char* const EngineNames[] = {"CPU compare threads", "CPU fast engine", "OpenCL full matrix",
                                   "OpenCL chunks"};

std::unique_ptr<TCompareEngine> MakeEngine(int kind, const TOpenCLDevice& device) {
    if (kind == 0)
        return CreateCpuCompareEngine();
    if (kind == 1)
        return CreateFastCompareEngine();
    TOpenCLCompareOptions options;
    options.Device = device.Id;
    options.Mode = kind == 2 ? TOpenCLMode::FullMatrix : TOpenCLMode::Chunks;
    return std::make_unique<TOpenCLCompareEngine>(options);
}

// Runs one stage; seconds, or a negative number when it failed.
double RunStage(int kind, const TOpenCLDevice& device, const bench::TGeneratedTable& table,
                TCompareCounters& counters, TMatchesListHolder& matches) {
    TCompareJob job;
    job.PictureObjects = table.Objects();
    job.Parameters = DefaultParameters();
    job.Counters = &counters;
    job.Matches = &matches;
    job.IdlePriority = false; // the figure should not depend on what else runs
    const auto engine = MakeEngine(kind, device);
    const auto start = std::chrono::steady_clock::now();
    engine->Start(job);
    engine->Wait();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (auto* openCL = dynamic_cast<TOpenCLCompareEngine*>(engine.get());
        openCL && !openCL->Error().empty())
        return -1;
    return elapsed.count();
}

void BM_CompareStage(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    TOpenCLDevice device;
    if (kind >= 2) {
        if (!LoadOpenCLLibrary() || !ChooseOpenCLDevice(0, 0, &device)) {
            state.SkipWithError("no OpenCL device");
            return;
        }
        TCompareCounters counters;
        TMatchesListHolder matches;
        if (RunStage(kind, device, bench::SharedGeneratedTable(2), counters, matches) < 0) {
            state.SkipWithError("the OpenCL compare failed");
            return;
        }
        state.SetLabel(std::string(EngineNames[kind]) + " on " + TrimDeviceName(device.Name));
    } else {
        state.SetLabel(EngineNames[kind]);
    }
    const bench::TGeneratedTable& table = bench::SharedGeneratedTable(n);
    for (auto _ : state) {
        TCompareCounters counters;
        TMatchesListHolder matches;
        const double seconds = RunStage(kind, device, table, counters, matches);
        if (seconds < 0) {
            state.SkipWithError("the OpenCL compare failed");
            return;
        }
        state.SetIterationTime(seconds);
        const double comparisons = static_cast<double>(counters.DoneCount.load());
        state.counters["comparisons_per_s"] = comparisons / seconds;
        state.counters["matching_pairs"] = static_cast<double>(matches.Count());
    }
    state.counters["cpus"] = UsableCpuCount();
}
BENCHMARK(BM_CompareStage)
    ->ArgsProduct({{0, 1, 2, 3}, {2000}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
