#pragma once
/// The decoder helper's side: set-up, confinement and the request loop. The program
/// quorvex-decoder is this function and its argument parsing.

#include <sys/types.h>

#include <cstdint>

namespace qvx {

struct TDecoderHelperOptions {
    int Socket = 3;
    pid_t Parent = 0;
    bool IdlePriority = false;
    /// The whole budget the parent shares out; caps Qt's own allocation limit.
    int64_t MemoryBudget = 0;
    /// Files that start with "QVXTEST-" crash, hang, allocate without end or probe the sandbox
    /// instead of decoding (tests of the parent's watchdog).
    bool TestMarkers = false;
};

/// Runs until the parent closes the socket; returns the exit status.
int RunDecoderHelper(const TDecoderHelperOptions& options);

} // namespace qvx
