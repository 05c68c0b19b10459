/*
 * Shared inputs for the benchmarks: integers from the environment, compare parameters for 75 x 75
 * pictures, and one picture table per process, taken from a loaded folder set or generated.
 */
#include "benchtable.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "generator.h"
#include "loadedset.h"

namespace qvx::bench {

// Unset, zero, negative or non-numeric values give the fallback, since atoi returns 0 for text
// such as "abc".
int EnvInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

TCompareParameters BenchParameters() {
    TCompareParameters parameters;
    parameters.AllowedDifferentPixels =
        ComputeAllowedDifferentPixels(75, 75, EnvInt("QUORVEX_BENCH_P", 100));
    // QUORVEX_BENCH_TOLERANCE sets one tolerance on all four channels, 25 by default.
    parameters.AlphaTolerance = parameters.RedTolerance = parameters.GreenTolerance =
        parameters.BlueTolerance = static_cast<uint8_t>(EnvInt("QUORVEX_BENCH_TOLERANCE", 25));
    return parameters;
}

std::span<const TCVObject> BenchTable(int generatedCount) {
    // Built on the first call only: later calls get the same span, whatever generatedCount they
    // pass.
    static const std::span<const TCVObject> objects =
        [generatedCount]() -> std::span<const TCVObject> {
        if (const char* folder = std::getenv("QUORVEX_BENCH_SET"); folder && *folder) {
            static const TLoadedTable loaded(folder, BenchParameters());
            // QUORVEX_BENCH_N, when given, takes the set's first pictures: a fit over sizes
            // from one set.
            const std::span<const TCVObject> all = loaded.Objects();
            return all.first(std::min<size_t>(
                all.size(), static_cast<size_t>(EnvInt("QUORVEX_BENCH_N", INT32_MAX))));
        }
        TGeneratorOptions options;
        // QUORVEX_BENCH_N, when set, overrides the caller's count.
        options.Count = EnvInt("QUORVEX_BENCH_N", generatedCount);
        options.NearCopyPercent = 5;
        static const TGeneratedTable generated(options);
        return generated.Objects();
    }();
    return objects;
}

} // namespace qvx::bench
