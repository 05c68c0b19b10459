#pragma once
// The picture table the compare benchmarks share: generated, or the compare bitmaps of a folder
// of real files, with the compare options they measure by.
//   QUORVEX_BENCH_SET        a folder of pictures (a set of bench/photoset.sh) instead
//   QUORVEX_BENCH_N          pictures generated (a fifth near-copies of others: 5 %); with a
//                            set, its first N pictures
//   QUORVEX_BENCH_P          allowed different pixels, tenths of a percent (100)
//   QUORVEX_BENCH_TOLERANCE  every channel's tolerance (25)

#include <span>

#include "picture/cvtypes.h"

namespace qvx::bench {

/// The variable's value when it is a positive number, else fallback.
int EnvInt(const char* name, int fallback);

/// 75 x 75, QUORVEX_BENCH_P and QUORVEX_BENCH_TOLERANCE.
TCompareParameters BenchParameters();

/// Made once per process; generatedCount pictures unless QUORVEX_BENCH_N says otherwise.
std::span<const TCVObject> BenchTable(int generatedCount);

} // namespace qvx::bench
