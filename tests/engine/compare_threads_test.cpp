#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "compare/comparethreads.h"
#include "compare_fixtures.h"
#include "compare_reference.h"

namespace qvx {
namespace {

using fixture::TPairs;
using fixture::TTable;

struct TRun : fixture::TRunState {
    std::unique_ptr<TCompareEngine> Engine = CreateCpuCompareEngine();

    TCompareJob Job(const TTable& table, int threads) {
        return TRunState::Job(table, TCompareParameters{}, threads);
    }
    void WaitByPolling() { TRunState::WaitByPolling(*Engine); }
};

// Whole tables of random pictures, near-copies and broken entries: the threads must find exactly
// the ordered pairs that the literal rule finds.

// Identical pictures, so that every comparison is a match and the list counts comparisons.
TTable IdenticalPictures(int n) {
    TTable table;
    for (int k = 0; k < n; ++k)
        table.AddFilled(10, 10, 0xFF808080u);
    return table;
}

TEST(CompareThreads, StopEndsAtTheNextCheck) {
    const TTable table = IdenticalPictures(80);
    TRun run;
    TCompareJob job = run.Job(table, 1);
    int seen = 0;
    job.BeforeCompare = [&](int64_t, int64_t) {
        if (++seen == 5000)
            run.Engine->RequestStop();
    };
    run.Engine->Start(job);
    run.WaitByPolling();
    EXPECT_EQ(seen, 5000);
    // The last full batch of 4096 is published; the rest and the pair in hand are dropped.
    EXPECT_EQ(run.Counters.DoneCount.load(), 4096);
    EXPECT_EQ(run.Matches.Count(), 4999u);
}

} // namespace
} // namespace qvx
