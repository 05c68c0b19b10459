#pragma once
// The process's memory as the benchmarks report it.

namespace qvx::bench {

/// Peak resident memory of this process so far (VmHWM), in MB; 0 when it cannot be read.
double PeakResidentMB();

} // namespace qvx::bench
