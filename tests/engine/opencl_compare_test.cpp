// The compare stage on a real OpenCL device (PoCL in CI): both modes against the CPU path, the
// batch and chunk widths, failed pictures, stops and failures.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "compare/comparethreads.h"
#include "compare/openclcompare.h"
#include "compare_fixtures.h"

namespace qvx {
namespace {

using fixture::TPairs;
using fixture::TTable;

using TGroups = std::set<std::set<std::string>>;

TGroups GroupsOf(const TMatchesListHolder& matches) {
    TGroups groups;
    for (const TMatchGroup& group : BuildMatchGroups(matches)) {
        std::set<std::string> names;
        for (const TMatch& member : group)
            names.insert(member.FileName);
        groups.insert(names);
    }
    return groups;
}

TPairs OrderedPairs(const TMatchesListHolder& matches) {
    TPairs pairs;
    for (uint64_t k = 0; k < matches.Count(); ++k)
        pairs.emplace_back(matches.Item(k).FileName1, matches.Item(k).FileName2);
    return pairs;
}

// Slots as the load stage leaves them: the bitmap of a loaded picture, and for one that failed
// whatever fill gives (noise, or leftovers that look like a real picture).
std::vector<uint8_t> PixelBufferOf(const TTable& table, const TCompareParameters& parameters,
                                   const std::function<uint32_t(size_t)>& failedFill) {
    const size_t words = static_cast<size_t>(parameters.ResampleX) * parameters.ResampleY;
    std::vector<uint8_t> buffer(table.Objects.size() * words * 4);
    for (size_t i = 0; i < table.Objects.size(); ++i) {
        const TCVObject& object = table.Objects[i];
        uint8_t* slot = buffer.data() + i * words * 4;
        const TBitmap32* bitmap = object.ImageObject ? &object.ImageObject->Bitmap : nullptr;
        if (bitmap && bitmap->Width() == parameters.ResampleX &&
            bitmap->Height() == parameters.ResampleY) {
            std::memcpy(slot, bitmap->Bits(), words * 4);
        } else {
            for (size_t w = 0; w < words; ++w) {
                const uint32_t value = failedFill(w);
                std::memcpy(slot + w * 4, &value, 4);
            }
        }
    }
    return buffer;
}

class OpenCLCompare : public ::testing::Test {
protected:
    void SetUp() override {
        if (!OpenCLPresent() && !LoadOpenCLLibrary())
            GTEST_SKIP() << "libOpenCL.so.1 is not installed";
        if (!ChooseOpenCLDevice(0, 0, &Device))
            GTEST_SKIP() << "no OpenCL device";
    }

    struct TResult {
        fixture::TRunState State;
        std::string Error;
        TOpenCLMode ModeUsed = TOpenCLMode::FullMatrix;
        int64_t Launches = 0;
        int64_t ColumnsDone = 0;
        std::vector<std::string> Notices;
    };

    TOpenCLCompareOptions Options(TOpenCLMode mode) const {
        TOpenCLCompareOptions options;
        options.Device = Device.Id;
        options.Mode = mode;
        return options;
    }

    // Runs the engine to its end, waiting by polling as the search does.
    static std::unique_ptr<TResult> Run(const TOpenCLCompareOptions& options, const TTable& table,
                                        const TCompareParameters& parameters,
                                        uint64_t matchesBefore = 0) {
        auto result = std::make_unique<TResult>();
        for (uint64_t k = 0; k < matchesBefore; ++k)
            result->State.Matches.Add("/earlier/a", "/earlier/b", {}, {});
        TOpenCLCompareEngine engine(options);
        engine.Start(result->State.Job(table, parameters, 1));
        result->State.WaitByPolling(engine);
        result->Error = engine.Error();
        result->ModeUsed = engine.ModeUsed();
        result->Launches = engine.Launches();
        result->ColumnsDone = engine.ColumnsDone();
        result->Notices = engine.TakeNotices();
        return result;
    }

    TOpenCLDevice Device;
};

TCompareParameters SizedParameters(int width, int height) {
    TCompareParameters parameters;
    parameters.ResampleX = width;
    parameters.ResampleY = height;
    parameters.AllowedDifferentPixels = 0;
    return parameters;
}

TEST(OpenCLWidths, BatchAndChunkWidthsNeverZero) {
    const struct {
        int64_t N, Batch, Chunk;
    } cases[] = {
        {1, 1, 1},         {2, 2, 2},         {2806, 2806, 2806}, {3536, 3536, 1768},
        {5000, 1769, 884}, {10000, 442, 221}, {20000, 110, 55},   {30000, 49, 24},
        {50000, 17, 8},    {148710, 1, 1},    {210303, 0, 1},     {1000000, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.N);
        EXPECT_EQ(FullMatrixBatchWidth(c.N), c.Batch);
        EXPECT_EQ(ChunkWidth(c.N), c.Chunk);
    }
}

// Random sets and settings: the CPU path, the full matrix and the chunks find the same pairs,
// and so the same groups, with failed pictures (noise in their slots) among them and widths
// that take from one to many launches.
TEST_F(OpenCLCompare, ModesAgreeWithTheCpuPathOnRandomSets) {
    std::mt19937 rng(20240611);
    const auto uniform = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    const int sizes[] = {1, 2, 3, 40, 120, 300};
    for (int round = 0; round < 6; ++round) {
        const int n = sizes[round];
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(n) + " pictures");
        const int width = uniform(10, 32);
        const int height = uniform(10, 24);
        const int size = width * height;
        TCompareParameters parameters = SizedParameters(width, height);
        parameters.AllowedDifferentPixels =
            ComputeAllowedDifferentPixels(width, height, uniform(0, 900));
        parameters.AlphaTolerance = static_cast<uint8_t>(uniform(0, 100));
        parameters.RedTolerance = static_cast<uint8_t>(uniform(0, 100));
        parameters.GreenTolerance = static_cast<uint8_t>(uniform(0, 100));
        parameters.BlueTolerance = static_cast<uint8_t>(uniform(0, 100));

        TTable table;
        std::vector<std::vector<uint32_t>> drawn;
        for (int k = 0; k < n; ++k) {
            const int kind = n <= 3 ? 5 : uniform(0, 9);
            if (kind == 0) {
                table.Add(0, 0, {});
                continue;
            }
            if (kind == 1) {
                table.Add(width, height, {}, false);
                continue;
            }
            std::vector<uint32_t> pixels(static_cast<size_t>(size));
            if (kind <= 3 || drawn.empty()) {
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
        std::vector<uint8_t> slots = PixelBufferOf(
            table, parameters, [&](size_t) { return static_cast<uint32_t>(rng()) >> 1; });

        fixture::TRunState cpu;
        auto engine = CreateCpuCompareEngine();
        engine->Start(cpu.Job(table, parameters, 2));
        cpu.WaitByPolling(*engine);
        const TPairs expected = fixture::ReferencePairs(table, parameters);
        ASSERT_EQ(cpu.SortedPairs(), expected);

        for (const TOpenCLMode mode : {TOpenCLMode::FullMatrix, TOpenCLMode::Chunks}) {
            SCOPED_TRACE(mode == TOpenCLMode::FullMatrix ? "full matrix" : "chunks");
            TOpenCLCompareOptions options = Options(mode);
            options.PixelBuffer = slots.data();
            options.PixelBufferSize = slots.size();
            // From one launch for everything down to a column or two per launch.
            options.WidthBudget = int64_t{n} * n * uniform(1, 2 * n + 2);
            const auto run = Run(options, table, parameters);
            ASSERT_EQ(run->Error, "");
            EXPECT_EQ(run->ModeUsed, mode);
            EXPECT_EQ(run->State.SortedPairs(), expected);
            EXPECT_EQ(GroupsOf(run->State.Matches), GroupsOf(cpu.Matches));
            EXPECT_EQ(run->State.Counters.DoneCount.load(), int64_t{n} * (n - 1));
            EXPECT_EQ(run->ColumnsDone, n);
            EXPECT_EQ(run->State.Counters.RunningCompareThreads.load(), 0);
        }
    }
}

// Two identical pictures give both orders; the engine's own slots (no buffer given) too.
TEST_F(OpenCLCompare, OneAndTwoPictures) {
    for (const int n : {1, 2}) {
        TTable table;
        for (int k = 0; k < n; ++k)
            table.AddFilled(12, 9, 0xFF336699u);
        for (const TOpenCLMode mode : {TOpenCLMode::FullMatrix, TOpenCLMode::Chunks}) {
            SCOPED_TRACE(std::to_string(n) + (mode == TOpenCLMode::Chunks ? " chunks" : " full"));
            const auto run = Run(Options(mode), table, SizedParameters(12, 9));
            ASSERT_EQ(run->Error, "");
            EXPECT_EQ(run->Launches, 1);
            const TPairs expected = n == 1 ? TPairs{} : TPairs{{"/p/0", "/p/1"}, {"/p/1", "/p/0"}};
            EXPECT_EQ(OrderedPairs(run->State.Matches), expected);
        }
    }
}

// At tolerances 100 and P 900 noise, or leftovers equal to a loaded picture, pass the rule on
// the device; a picture that failed to load still matches nothing.
TEST_F(OpenCLCompare, FailedPicturesNeverMatch) {
    TCompareParameters parameters = SizedParameters(20, 15);
    parameters.AllowedDifferentPixels = ComputeAllowedDifferentPixels(20, 15, 900);
    parameters.AlphaTolerance = parameters.RedTolerance = parameters.GreenTolerance =
        parameters.BlueTolerance = 100;
    TTable table;
    table.AddFilled(20, 15, 0x80808080u); // /p/0
    table.Add(0, 0, {});                  // /p/1: empty bitmap
    table.Add(20, 15, {}, false);         // /p/2: no image object
    table.AddFilled(20, 15, 0x80828480u); // /p/3: matches /p/0
    table.AddFilled(10, 10, 0x80808080u); // /p/4: not the compare size
    const TPairs expected = {{"/p/0", "/p/3"}, {"/p/3", "/p/0"}};
    ASSERT_EQ(fixture::ReferencePairs(table, parameters), expected);

    std::mt19937 rng(7);
    const std::function<uint32_t(size_t)> fills[] = {
        [&](size_t) { return static_cast<uint32_t>(rng()); },
        [](size_t) { return 0x80808080u; },
    };
    for (const auto& fill : fills) {
        std::vector<uint8_t> slots = PixelBufferOf(table, parameters, fill);
        for (const TOpenCLMode mode : {TOpenCLMode::FullMatrix, TOpenCLMode::Chunks}) {
            TOpenCLCompareOptions options = Options(mode);
            options.PixelBuffer = slots.data();
            options.PixelBufferSize = slots.size();
            const auto run = Run(options, table, parameters);
            ASSERT_EQ(run->Error, "");
            EXPECT_EQ(run->State.SortedPairs(), expected);
        }
    }
}

// The full matrix is scanned row by row: the same list in the same order on every run, however
// many launches filled it.
TEST_F(OpenCLCompare, FullMatrixOrderIsReproducible) {
    const uint32_t colours[] = {0xFF000000u, 0xFF808080u, 0xFFFFFFFFu};
    TTable table;
    for (int k = 0; k < 30; ++k)
        table.AddFilled(10, 10, colours[k % 3]);
    TPairs expected;
    for (int r = 0; r < 30; ++r)
        for (int c = 0; c < 30; ++c)
            if (r != c && r % 3 == c % 3)
                expected.emplace_back("/p/" + std::to_string(r), "/p/" + std::to_string(c));
    for (const int64_t budget : {int64_t{900} * 30, int64_t{900} * 2, int64_t{900}}) {
        TOpenCLCompareOptions options = Options(TOpenCLMode::FullMatrix);
        options.WidthBudget = budget;
        for (int repeat = 0; repeat < 2; ++repeat) {
            const auto run = Run(options, table, SizedParameters(10, 10));
            ASSERT_EQ(run->Error, "");
            EXPECT_EQ(OrderedPairs(run->State.Matches), expected);
        }
    }
}

// A full matrix beyond what can be had is said once and the chunks run instead; a width
// budget that leaves no column per launch still advances a column at a time.
TEST_F(OpenCLCompare, FullMatrixFallsBackToChunks) {
    TTable table;
    for (int k = 0; k < 6; ++k)
        table.AddFilled(10, 10, k < 3 ? 0xFF000000u : 0xFFFFFFFFu);
    const TPairs expected = fixture::ReferencePairs(table, SizedParameters(10, 10));
    struct TCase {
        uint64_t MaxMatrixBytes;
        int64_t WidthBudget;
        int64_t Launches;
    } cases[] = {{35, OpenCLWidthBudget, 1}, {0, 1, 6}};
    for (const TCase& c : cases) {
        TOpenCLCompareOptions options = Options(TOpenCLMode::FullMatrix);
        options.MaxMatrixBytes = c.MaxMatrixBytes;
        options.WidthBudget = c.WidthBudget;
        const auto run = Run(options, table, SizedParameters(10, 10));
        ASSERT_EQ(run->Error, "");
        EXPECT_EQ(run->ModeUsed, TOpenCLMode::Chunks);
        EXPECT_EQ(run->Launches, c.Launches);
        ASSERT_EQ(run->Notices.size(), 1u);
        EXPECT_NE(run->Notices[0].find("comparing in low memory mode instead"), std::string::npos)
            << run->Notices[0];
        EXPECT_EQ(run->State.SortedPairs(), expected);
    }
}

// Stop is seen before the next launch; nothing is launched after it, the device thread ends.
TEST_F(OpenCLCompare, StopBetweenLaunches) {
    TTable table;
    for (int k = 0; k < 20; ++k)
        table.AddFilled(10, 10, 0xFF000000u);
    for (const TOpenCLMode mode : {TOpenCLMode::FullMatrix, TOpenCLMode::Chunks}) {
        SCOPED_TRACE(mode == TOpenCLMode::Chunks ? "chunks" : "full");
        TOpenCLCompareOptions options = Options(mode);
        options.WidthBudget = 400 * 2; // one or two columns per launch
        fixture::TRunState state;
        TOpenCLCompareEngine engine(options);
        engine.RequestStop(); // a stop before Start does not carry over
        engine.Start(state.Job(table, SizedParameters(10, 10), 1));
        engine.Wait();
        ASSERT_EQ(engine.Error(), "");
        EXPECT_EQ(state.Matches.Count(), 20u * 19u);

        // Launch 2 waits until the test thread has asked to stop.
        std::atomic<int64_t> launches{0};
        std::atomic<bool> stopped{false};
        options.BeforeLaunch = [&](int64_t launch) {
            launches = launch + 1;
            if (launch == 2) {
                while (!stopped.load())
                    std::this_thread::yield();
            }
        };
        TOpenCLCompareEngine stopping(options);
        fixture::TRunState partial;
        stopping.Start(partial.Job(table, SizedParameters(10, 10), 1));
        while (launches.load() < 3)
            std::this_thread::yield();
        stopping.RequestStop();
        stopped = true;
        partial.WaitByPolling(stopping);
        EXPECT_EQ(stopping.Error(), "");
        EXPECT_EQ(stopping.Launches(), 3);
        EXPECT_EQ(partial.Counters.RunningCompareThreads.load(), 0);
        EXPECT_LT(stopping.ColumnsDone(), 20);
        EXPECT_LT(partial.Counters.DoneCount.load(), 20 * 19);
        // The full matrix is never read half done; what chunks scanned before the stop stays.
        if (mode == TOpenCLMode::FullMatrix)
            EXPECT_EQ(partial.Matches.Count(), 0u);
        else
            EXPECT_LE(partial.Matches.Count(), static_cast<uint64_t>(stopping.ColumnsDone()) * 19);
    }
}

// Whatever call fails, the run ends with that call and its code named, and the matches it
// added (chunks already scanned included) are taken back; earlier entries stay.
TEST_F(OpenCLCompare, FailuresAddNothingAndNameTheCode) {
    TTable table;
    for (int k = 0; k < 12; ++k)
        table.AddFilled(10, 10, 0xFF000000u);
    struct TCase {
        const char* Call;
        int Full, Chunks; // which call of that name fails, from 0
        int32_t Code;
        const char* Expected;
    } cases[] = {
        {"clCreateContext", 0, 0, CL_OUT_OF_HOST_MEMORY,
         "clCreateContext failed with OpenCL error -6"},
        {"clBuildProgram", 0, 0, CL_BUILD_PROGRAM_FAILURE, "error -11 (CL_BUILD_PROGRAM_FAILURE)"},
        {"clEnqueueNDRangeKernel", 2, 3, CL_OUT_OF_RESOURCES, "error -5 (CL_OUT_OF_RESOURCES)"},
        {"clFinish", 2, 4, CL_OUT_OF_RESOURCES, "clFinish failed"},
        {"clEnqueueReadBuffer", 0, 2, CL_INVALID_VALUE, "clEnqueueReadBuffer failed"},
    };
    for (const TOpenCLMode mode : {TOpenCLMode::FullMatrix, TOpenCLMode::Chunks}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.Call) + (mode == TOpenCLMode::Chunks ? " chunks" : " full"));
            TOpenCLCompareOptions options = Options(mode);
            options.WidthBudget = 144 * 2 * 2; // two columns per launch
            const int occurrence = mode == TOpenCLMode::FullMatrix ? c.Full : c.Chunks;
            auto seen = std::make_shared<int>(0);
            options.FailCall = [seen, c, occurrence](const char* call) -> int32_t {
                if (std::strcmp(call, c.Call) != 0)
                    return 0;
                return (*seen)++ == occurrence ? c.Code : 0;
            };
            const auto run = Run(options, table, SizedParameters(10, 10), 1);
            EXPECT_NE(run->Error.find(c.Expected), std::string::npos) << run->Error;
            EXPECT_EQ(run->State.Matches.Count(), 1u);
            EXPECT_EQ(run->State.Counters.RunningCompareThreads.load(), 0);
        }
    }
}

} // namespace
} // namespace qvx
