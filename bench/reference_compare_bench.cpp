// The reference compare stage alone (compare threads running CVCompare row by row) on the
// pictures of a folder, as the yardstick of a whole search on the same files. The folder is
// walked and loaded with the search's own walk and load stage (untimed, normal priority); only
// the compare stage is timed.
//
//   build/release/bench/reference_compare_bench FOLDER
//
// Environment:
//   QVX_REFERENCE_THREADS   compare threads (default 2)
//   QVX_REFERENCE_PRIORITY  idle (default: as a search runs its compare threads) or normal
//   QVX_REFERENCE_SETTINGS  settings file to take the file types and compare options from
//                           (default: the program's defaults)
//   QVX_REFERENCE_BUDGET    seconds; a stage still running then is stopped and its time scaled
//                           to every pair (rows are taken in walk order). Default 0: run to the
//                           end.
//
// Prints one line: "reference compare: S s, cpu C s (P of T pairs, full|scaled), matching pairs
// M, pictures N, loaded L, threads K, priority idle|normal". C is the processor time of the
// stage's threads, which other programs on the machine disturb far less than S.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "compare/comparethreads.h"
#include "loadedset.h"
#include "picture/freeimagebinding.h"
#include "picture/loadthreads.h"
#include "picture/picturetable.h"
#include "settings/inifile.h"
#include "settings/searchoptions.h"

namespace {

using namespace qvx;

double EnvNumber(const char* name, double fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != 0 ? std::atof(value) : fallback;
}

double ProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: reference_compare_bench FOLDER\n");
        return 1;
    }
    if (!FreeImageAvailable()) {
        std::fprintf(stderr, "%s is not available\n", FreeImageLibraryName);
        return 1;
    }
    SilenceDecoderMessages();
    const int threads = std::max(1, static_cast<int>(EnvNumber("QVX_REFERENCE_THREADS", 2)));
    const char* priority = std::getenv("QVX_REFERENCE_PRIORITY");
    const bool idle = priority == nullptr || std::string(priority) != "normal";
    const double budget = EnvNumber("QVX_REFERENCE_BUDGET", 0);
    const char* settings = std::getenv("QVX_REFERENCE_SETTINGS");
    const TSearchOptions options =
        settings != nullptr && *settings != 0
            ? ReadSearchOptions(TIniFile(QString::fromLocal8Bit(settings)))
            : TSearchOptions{};
    const TCompareParameters parameters = CompareParametersOf(options);

    const std::vector<std::string> files =
        bench::ListPictures(argv[1], EnabledExtensionsOf(options));
    if (files.size() < 2) {
        std::fprintf(stderr, "fewer than two pictures in %s\n", argv[1]);
        return 1;
    }
    TPictureObjects table;
    const int64_t loaded = bench::LoadPictures(files, parameters, threads, table);

    TCompareCounters counters;
    TMatchesListHolder matches;
    TCompareJob job;
    job.PictureObjects = table;
    job.Parameters = parameters;
    job.Counters = &counters;
    job.Matches = &matches;
    job.ThreadCount = threads;
    job.IdlePriority = idle;
    const auto engine = CreateCpuCompareEngine();
    const double processorStart = ProcessorSeconds();
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    engine->Start(job);
    while (counters.RunningCompareThreads.load() != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (budget > 0 && elapsed() >= budget)
            engine->RequestStop();
    }
    engine->Wait();
    const double seconds = elapsed();
    const double processor = ProcessorSeconds() - processorStart;

    const int64_t n = static_cast<int64_t>(table.size());
    const int64_t pairs = n * (n - 1);
    const int64_t done = counters.DoneCount.load();
    const bool full = done == pairs;
    if (done <= 0) {
        std::fprintf(stderr, "the compare stage made no comparison\n");
        return 1;
    }
    // A stopped stage drops the count of its last unpublished batch: a few thousand pairs,
    // far below a percent at any useful budget.
    const double scale = full ? 1.0 : static_cast<double>(pairs) / static_cast<double>(done);
    std::printf("reference compare: %.3f s, cpu %.3f s (%lld of %lld pairs, %s), matching pairs "
                "%llu, pictures %lld, loaded %lld, threads %d, priority %s\n",
                seconds * scale, processor * scale, static_cast<long long>(done),
                static_cast<long long>(pairs), full ? "full" : "scaled",
                static_cast<unsigned long long>(matches.Count() / 2), static_cast<long long>(n),
                static_cast<long long>(loaded), threads, idle ? "idle" : "normal");
    FreePictureObjects(table);
    return 0;
}
