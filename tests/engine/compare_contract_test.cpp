// The contract every compare engine keeps, run against each of them. The OpenCL modes run in a
// process of their own (instance prefix "OpenCL"); the tests of worker threads and their hook
// concern the CPU engines only.

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "compare/comparethreads.h"
#include "compare/fastcompare.h"
#include "compare/openclcompare.h"
#include "compare_fixtures.h"
#include "compare_reference.h"

namespace qvx {
namespace {

using fixture::TPairs;
using fixture::TTable;

// Factory for the typed suites: Available() reports whether the engine can run, here always true
// so the CPU suites never skip, and Make() builds a fresh engine for each run.
struct TCpuEngine {
    static bool Available() { return true; }
    static std::unique_ptr<TCompareEngine> Make() { return CreateCpuCompareEngine(); }
};
struct TFastEngine {
    static bool Available() { return true; }
    static std::unique_ptr<TCompareEngine> Make() { return CreateFastCompareEngine(); }
};
// Available() needs the OpenCL library, already present or loadable, and a device from
// ChooseOpenCLDevice(0, 0, ...). Make() repeats that choice and leaves options.Device at its
// default when no device is found.
template <TOpenCLMode Mode> struct TOpenCLEngine {
    static bool Available() {
        TOpenCLDevice device;
        return (OpenCLPresent() || LoadOpenCLLibrary()) && ChooseOpenCLDevice(0, 0, &device);
    }
    static std::unique_ptr<TCompareEngine> Make() {
        TOpenCLDevice device;
        TOpenCLCompareOptions options;
        if (ChooseOpenCLDevice(0, 0, &device))
            options.Device = device.Id;
        options.Mode = Mode;
        return std::make_unique<TOpenCLCompareEngine>(options);
    }
};

// Typed fixture that every engine factory runs through. SetUp skips the test when the factory
// reports itself unavailable, and only the OpenCL factory can do that.
template <typename TFactory> class CompareEngineContract : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TFactory::Available())
            GTEST_SKIP() << "no OpenCL device";
    }
    // Per-test run state that owns a newly made engine, so no test shares an engine with another.
    // WaitByPolling hands that engine to the shared polling helper.
    struct TRun : fixture::TRunState {
        std::unique_ptr<TCompareEngine> Engine = TFactory::Make();
        void WaitByPolling() { TRunState::WaitByPolling(*Engine); }
    };
};
TYPED_TEST_SUITE_P(CompareEngineContract);

// Compare threads and the hook they call before each pixel scan.
template <typename TFactory>
class CompareWorkerContract : public CompareEngineContract<TFactory> {};
using TCpuEngines = ::testing::Types<TCpuEngine, TFastEngine>;
TYPED_TEST_SUITE(CompareWorkerContract, TCpuEngines);

// n identical opaque grey 10x10 pictures, so every ordered pair is a match and a run over n
// pictures yields n*(n-1) pairs, e.g. 5 pictures give 20.
TTable IdenticalPictures(int n) {
    TTable table;
    for (int k = 0; k < n; ++k)
        table.AddFilled(10, 10, 0xFF808080u);
    return table;
}

// The compare size of the tables above, as a search always has it.
TCompareParameters Sized() {
    TCompareParameters parameters;
    parameters.ResampleX = parameters.ResampleY = 10;
    return parameters;
}

// Nothing may differ, yet identical pictures still match, since they differ in zero pixels.
TCompareParameters Exact() {
    TCompareParameters parameters = Sized();
    parameters.AllowedDifferentPixels = 0;
    return parameters;
}

// n = 0 and 1 give no pairs at all, and 8 threads outnumber the at most 6 pairs of n = 3, so
// surplus threads must still start and finish cleanly.
TYPED_TEST_P(CompareEngineContract, SmallTablesGiveEveryOrderedPairOnce) {
    for (const int threads : {1, 8}) {
        for (int n = 0; n <= 3; ++n) {
            SCOPED_TRACE(std::to_string(n) + " pictures, " + std::to_string(threads) + " threads");
            const TTable table = IdenticalPictures(n);
            TPairs expected;
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) {
                    if (i != j)
                        expected.emplace_back("/p/" + std::to_string(i), "/p/" + std::to_string(j));
                }
            }
            typename TestFixture::TRun run;
            run.Engine->Start(run.Job(table, Sized(), threads));
            run.WaitByPolling();
            // Once polling returns, every compare thread must have counted itself out.
            EXPECT_EQ(run.Counters.RunningCompareThreads.load(), 0);
            // DoneCount covers every ordered pair: n = 3 gives 6, and n = 0 gives 0 * -1 = 0.
            EXPECT_EQ(run.Counters.DoneCount.load(), int64_t{n} * (n - 1));
            EXPECT_EQ(run.SortedPairs(), expected);
        }
    }
}

// Pictures 0 and 2 are both black and match each other, while white picture 1 matches neither, so
// exactly two ordered pairs come back. Each pair must carry its own file's original dimensions
// rather than the 10x10 compare size.
TYPED_TEST_P(CompareEngineContract, PairsCarryNamesAndOriginalDimensions) {
    TTable table;
    table.AddFilled(10, 10, 0xFF000000u);
    table.AddFilled(10, 10, 0xFFFFFFFFu);
    table.AddFilled(10, 10, 0xFF000000u);
    table.Objects[0].OriginalDimensions = {640, 480};
    table.Objects[2].OriginalDimensions = {1024, 768};
    typename TestFixture::TRun run;
    run.Engine->Start(run.Job(table, Exact(), 1));
    run.Engine->Wait();
    ASSERT_EQ(run.Matches.Count(), 2u);
    for (uint64_t k = 0; k < 2; ++k) {
        const TMatchItem& item = run.Matches.Item(k);
        // The first name is either /p/0 or /p/2, so the partner index is 2 - i.
        const int i = item.FileName1 == "/p/0" ? 0 : 2;
        EXPECT_EQ(item.FileName2, i == 0 ? "/p/2" : "/p/0");
        EXPECT_EQ(item.File1Dimensions, table.Objects[static_cast<size_t>(i)].OriginalDimensions);
        EXPECT_EQ(item.File2Dimensions,
                  table.Objects[static_cast<size_t>(2 - i)].OriginalDimensions);
    }
}

// Random pictures, near-copies and broken entries: exactly the pairs the literal rule finds.
TYPED_TEST_P(CompareEngineContract, FindExactlyTheReferencePairs) {
    // Fixed seed, so each round draws the same tables every time the test runs.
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
            // kind 0 is a failed decode and kind 1 has no image object. Kinds 2-4, or any kind
            // while nothing has been drawn yet, give random pixels. Kinds 5-9 copy an earlier
            // picture and flip up to AllowedDifferentPixels + 3 single bits, so some copies land
            // just past the allowance.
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

        typename TestFixture::TRun run;
        run.Engine->Start(run.Job(table, parameters, uniform(1, 4)));
        run.WaitByPolling();
        // Broken entries still count as done pairs, so DoneCount is n*(n-1) for the whole table.
        EXPECT_EQ(run.Counters.DoneCount.load(), static_cast<int64_t>(n) * (n - 1));
        ASSERT_EQ(run.SortedPairs(), fixture::ReferencePairs(table, parameters));
    }
}

// One engine serves two runs with different thread counts. Each run must again report 20 done
// pairs and 20 matches for 5 pictures, so nothing accumulates from the run before; Matches is
// cleared by hand.
TYPED_TEST_P(CompareEngineContract, EngineCanRunAgain) {
    const TTable table = IdenticalPictures(5);
    typename TestFixture::TRun run;
    for (const int threads : {2, 3}) {
        run.Matches.Clear();
        run.Engine->Start(run.Job(table, Sized(), threads));
        run.Engine->Wait();
        EXPECT_EQ(run.Counters.DoneCount.load(), 20);
        EXPECT_EQ(run.Matches.Count(), 20u);
    }
}

REGISTER_TYPED_TEST_SUITE_P(CompareEngineContract, SmallTablesGiveEveryOrderedPairOnce,
                            PairsCarryNamesAndOriginalDimensions, FindExactlyTheReferencePairs,
                            EngineCanRunAgain);
// Both CPU engines run the whole contract; the OpenCL instantiation below covers both of its modes
// and skips where no device exists.
INSTANTIATE_TYPED_TEST_SUITE_P(Cpu, CompareEngineContract, TCpuEngines);
using TOpenCLEngines =
    ::testing::Types<TOpenCLEngine<TOpenCLMode::FullMatrix>, TOpenCLEngine<TOpenCLMode::Chunks>>;
INSTANTIATE_TYPED_TEST_SUITE_P(OpenCL, CompareEngineContract, TOpenCLEngines);

// 300 pictures give 89,700 ordered pairs, and the hook sleeps 20 microseconds per compare, so the
// run is still going when the test thread calls Terminate.
TYPED_TEST(CompareWorkerContract, StopFromTheWaitingThread) {
    const TTable table = IdenticalPictures(300);
    typename TestFixture::TRun run;
    TCompareJob job = run.Job(table, Exact(), 3);
    job.IdlePriority = false; // sleeping idle threads wake late on a busy machine
    std::atomic<int64_t> compared{0};
    job.BeforeCompare = [&](int64_t, int64_t) {
        compared.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    };
    run.Engine->Start(job);
    // The loop also ends if the threads have already finished, so it cannot wait forever.
    while (compared.load() < 3000 && run.Counters.RunningCompareThreads.load() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    run.Engine->Terminate();
    EXPECT_EQ(run.Counters.RunningCompareThreads.load(), 0);
    // Terminate must return with no thread running and with fewer than all pairs done.
    EXPECT_LT(run.Counters.DoneCount.load(), 300 * 299);
    // Each compare can publish at most its pair in both orders, hence two matches per hook call.
    EXPECT_LE(run.Matches.Count(), 2u * static_cast<uint64_t>(compared.load()));
}

TYPED_TEST(CompareWorkerContract, FailingWorkerStillCountsItselfOut) {
    const TTable table = IdenticalPictures(30);
    typename TestFixture::TRun run;
    TCompareJob job = run.Job(table, Exact(), 2);
    // Every pair involving picture 0 throws: 58 of the 870 ordered pairs. The throwing workers
    // must still leave RunningCompareThreads at zero, and not every pair may be reported done.
    job.BeforeCompare = [](int64_t i, int64_t j) {
        if (i == 0 || j == 0)
            throw std::runtime_error("injected");
    };
    run.Engine->Start(job);
    run.WaitByPolling();
    EXPECT_EQ(run.Counters.RunningCompareThreads.load(), 0);
    EXPECT_LT(run.Counters.DoneCount.load(), 30 * 29);
}

TYPED_TEST(CompareWorkerContract, PriorityAsAsked) {
    for (const bool idlePriority : {true, false}) {
        SCOPED_TRACE(idlePriority);
        const TTable table = IdenticalPictures(4);
        typename TestFixture::TRun run;
        TCompareJob job = run.Job(table, Exact(), 2);
        job.IdlePriority = idlePriority;
        std::atomic<int> idle{0};
        std::atomic<int> calls{0};
        job.BeforeCompare = [&](int64_t, int64_t) {
            calls.fetch_add(1);
            // sched_getscheduler(0) reads the policy of the calling worker thread. With
            // IdlePriority every call must see SCHED_IDLE, and without it none may.
            if (sched_getscheduler(0) == SCHED_IDLE)
                idle.fetch_add(1);
        };
        run.Engine->Start(job);
        run.Engine->Wait();
        EXPECT_GT(calls.load(), 0);
        EXPECT_EQ(idle.load(), idlePriority ? calls.load() : 0);
        // 4 identical pictures give 12 ordered matches, so checking the policy leaves the results
        // unchanged.
        EXPECT_EQ(run.Matches.Count(), 12u);
    }
}

} // namespace
} // namespace qvx
