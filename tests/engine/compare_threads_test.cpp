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

struct TSmallCase {
    const char* Name;
    int Pictures;
    int Threads;
    int64_t ExpectedDone;
    TPairs ExpectedPairs;
};

TEST(CompareThreads, SmallTables) {
    const TSmallCase cases[] = {
        {"no pictures", 0, 4, 0, {}},
        {"one picture", 1, 4, 0, {}},
        {"two identical pictures", 2, 2, 2, {{"/p/0", "/p/1"}, {"/p/1", "/p/0"}}},
        {"more threads than pictures",
         3,
         8,
         6,
         {{"/p/0", "/p/1"},
          {"/p/0", "/p/2"},
          {"/p/1", "/p/0"},
          {"/p/1", "/p/2"},
          {"/p/2", "/p/0"},
          {"/p/2", "/p/1"}}},
    };
    for (const TSmallCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTable table;
        for (int k = 0; k < c.Pictures; ++k)
            table.AddFilled(10, 10, 0xFF336699u);
        TRun run;
        run.Engine->Start(run.Job(table, c.Threads));
        run.WaitByPolling();
        EXPECT_EQ(run.Counters.RunningCompareThreads.load(), 0);
        EXPECT_EQ(run.Counters.DoneCount.load(), c.ExpectedDone);
        EXPECT_EQ(run.SortedPairs(), c.ExpectedPairs);
    }
}

TEST(CompareThreads, PairsCarryNamesAndOriginalDimensions) {
    TTable table;
    table.AddFilled(10, 10, 0xFF000000u);
    table.AddFilled(10, 10, 0xFFFFFFFFu);
    table.AddFilled(10, 10, 0xFF000000u);
    TRun run;
    TCompareJob job = run.Job(table, 1);
    job.Parameters.AllowedDifferentPixels = 0;
    run.Engine->Start(job);
    run.Engine->Wait();
    ASSERT_EQ(run.Matches.Count(), 2u);
    for (uint64_t k = 0; k < 2; ++k) {
        const TMatchItem& item = run.Matches.Item(k);
        const int i = item.FileName1 == "/p/0" ? 0 : 2;
        EXPECT_EQ(item.FileName2, i == 0 ? "/p/2" : "/p/0");
        EXPECT_EQ(item.File1Dimensions, table.Objects[i].OriginalDimensions);
        EXPECT_EQ(item.File2Dimensions, table.Objects[2 - i].OriginalDimensions);
    }
}

// Whole tables of random pictures, near-copies and broken entries: the threads must find exactly
// the ordered pairs that the literal rule finds.
TEST(CompareThreads, FindExactlyTheReferencePairs) {
    std::mt19937 rng(31337);
    const auto uniform = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int width = uniform(10, 40);
        const int height = uniform(10, 30);
        const int size = width * height;
        TCompareParameters parameters;
        parameters.ResampleX = width;
        parameters.ResampleY = height;
        parameters.AllowedDifferentPixels =
            ComputeAllowedDifferentPixels(width, height, uniform(0, 900));
        parameters.AlphaTolerance = static_cast<uint8_t>(uniform(0, 255));
        parameters.RedTolerance = static_cast<uint8_t>(uniform(0, 60));
        parameters.GreenTolerance = static_cast<uint8_t>(uniform(0, 60));
        parameters.BlueTolerance = static_cast<uint8_t>(uniform(0, 60));

        TTable table;
        std::vector<std::vector<uint32_t>> drawn;
        const int n = uniform(20, 45);
        for (int k = 0; k < n; ++k) {
            const int kind = uniform(0, 9);
            if (kind == 0) {
                table.Add(0, 0, {}); // failed to decode
                continue;
            }
            if (kind == 1) {
                table.Add(width, height, {}, false); // no image object
                continue;
            }
            std::vector<uint32_t> pixels(static_cast<size_t>(size));
            if (kind <= 4 || drawn.empty()) {
                for (uint32_t& p : pixels)
                    p = static_cast<uint32_t>(rng());
            } else {
                pixels = drawn[static_cast<size_t>(uniform(0, static_cast<int>(drawn.size()) - 1))];
                const int touched = uniform(0, parameters.AllowedDifferentPixels + 3);
                for (int t = 0; t < touched; ++t)
                    pixels[static_cast<size_t>(uniform(0, size - 1))] ^= 1u << uniform(0, 31);
            }
            drawn.push_back(pixels);
            table.Add(width, height, pixels);
        }

        const TPairs expected = fixture::ReferencePairs(table, parameters);

        TRun run;
        TCompareJob job = run.Job(table, uniform(1, 4));
        job.Parameters = parameters;
        run.Engine->Start(job);
        run.WaitByPolling();
        EXPECT_EQ(run.Counters.DoneCount.load(), static_cast<int64_t>(n) * (n - 1));
        ASSERT_EQ(run.SortedPairs(), expected);
    }
}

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

TEST(CompareThreads, StopFromTheWaitingThread) {
    const TTable table = IdenticalPictures(300);
    TRun run;
    TCompareJob job = run.Job(table, 3);
    job.IdlePriority = false; // sleeping idle threads wake late on a busy machine
    std::atomic<int64_t> compared{0};
    job.BeforeCompare = [&](int64_t, int64_t) {
        compared.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    };
    run.Engine->Start(job);
    while (compared.load() < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    run.Engine->Terminate();
    EXPECT_EQ(run.Counters.RunningCompareThreads.load(), 0);
    const int64_t done = run.Counters.DoneCount.load();
    EXPECT_LT(done, 300 * 299);
    EXPECT_EQ(done % 4096, 0);
    EXPECT_LE(compared.load() - done, 3 * 4096);
}

TEST(CompareThreads, FailingThreadStillCountsItselfOut) {
    const TTable table = IdenticalPictures(30);
    TRun run;
    TCompareJob job = run.Job(table, 2);
    job.BeforeCompare = [](int64_t i, int64_t) {
        if (i == 0)
            throw std::runtime_error("injected");
    };
    run.Engine->Start(job);
    run.WaitByPolling();
    EXPECT_EQ(run.Counters.RunningCompareThreads.load(), 0);
    // Row 0 is lost with its thread; the other thread takes every remaining row.
    EXPECT_EQ(run.Counters.DoneCount.load(), 29 * 29);
}

TEST(CompareThreads, RunAtIdlePriority) {
    const TTable table = IdenticalPictures(4);
    TRun run;
    TCompareJob job = run.Job(table, 2);
    std::atomic<int> idle{0};
    std::atomic<int> calls{0};
    job.BeforeCompare = [&](int64_t, int64_t) {
        calls.fetch_add(1);
        if (sched_getscheduler(0) == SCHED_IDLE)
            idle.fetch_add(1);
    };
    run.Engine->Start(job);
    run.Engine->Wait();
    EXPECT_EQ(calls.load(), 12);
    EXPECT_EQ(idle.load(), 12);
}

TEST(CompareThreads, EngineCanRunAgain) {
    const TTable table = IdenticalPictures(5);
    TRun run;
    run.Engine->Start(run.Job(table, 2));
    run.Engine->Wait();
    run.Matches.Clear();
    run.Engine->Start(run.Job(table, 3));
    run.Engine->Wait();
    EXPECT_EQ(run.Counters.DoneCount.load(), 20);
    EXPECT_EQ(run.Matches.Count(), 20u);
    EXPECT_EQ(run.Counters.NextCompareIndex.load(), 5 + 3 - 1);
}

} // namespace
} // namespace qvx
