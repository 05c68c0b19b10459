/*
 * Runs the CPU compare engine. Start resets the shared counters and builds the requested number of
 * TCompareThread objects, and each one begins CompareRows as soon as it is constructed. Each
 * thread claims one row at a time from NextCompareIndex and compares that picture with every
 * partner the job allows. It publishes progress to DoneCount in batches and adds matches to the
 * shared list. A stop reaches the threads through the engine's flag, which each thread reads by
 * reference, or through a thread's own terminate flag. Wait joins the threads and frees them.
 */
#include "compare/comparethreads.h"

#include <pthread.h>
#include <sched.h>

#include <stdexcept>
#include <string_view>

#include "compare/cvcompare.h"
#include "platform/system.h"
#include "platform/workers.h"

namespace qvx {

namespace {

// Progress is published in batches so that the threads rarely share a cache line.
constexpr int64_t PublishEvery = 4096;

std::string_view NameOf(const TCVObject& object) {
    return object.FileName ? std::string_view(object.FileName) : std::string_view();
}

// What CVCompare decides, keeping the count it reaches: the differing positions of a matching
// pair, -1 when the pair does not match or cannot be compared.
int64_t CountWithinRule(const TCVObject& first, const TCVObject& second,
                        const TPixelRule& rule) noexcept {
    // Refuses the same pairs CVCompare refuses, with -1 standing for no match.
    if (first.ImageObject == nullptr || second.ImageObject == nullptr)
        return -1;
    const TBitmap32& a = first.ImageObject->Bitmap;
    const TBitmap32& b = second.ImageObject->Bitmap;
    if (a.Empty() || b.Empty() || a.Width() != b.Width() || a.Height() != b.Height())
        return -1;
    // The count runs across all rows. With AllowedDifferentPixels 2, one difference in row 0 and
    // two in row 3 make a third difference, so ScanRow fails and the pair gives -1.
    int64_t differences = 0;
    for (int y = 0; y < b.Height(); ++y) {
        if (!ScanRow(a.ScanLine(y), b.ScanLine(y), b.Width(), rule, differences))
            return -1;
    }
    return differences;
}

} // namespace

TCompareThread::TCompareThread(const TCompareThreadParameters& Parameters, const TCompareJob& job,
                               const std::atomic<bool>& stopAll)
    : FParameters(Parameters), FJob(job), FStopAll(stopAll),
      FThread(StartCountedWorker(job.Counters->RunningCompareThreads, job.WorkerPriority(),
                                 [this] { CompareRows(); })) {}

// Terminate comes first so that a busy thread stops at its next check instead of finishing its
// rows; the join must happen before FThread is destroyed.
TCompareThread::~TCompareThread() {
    Terminate();
    WaitFor();
}

void TCompareThread::WaitFor() {
    if (FThread.joinable())
        FThread.join();
}

void TCompareThread::CompareRows() {
    TCompareCounters& counters = *FJob.Counters;
    const std::span<const TCVObject> pictures = FJob.PictureObjects;
    const int64_t n = static_cast<int64_t>(pictures.size());
    const TPixelRule rule = TPixelRule::FromParameters(FJob.Parameters);
    int64_t pending = 0;

    while (!Terminated()) {
        // The counter starts at -1, so the first claim gives row 0; once the counter passes n - 1,
        // every thread leaves.
        const int64_t i = counters.NextCompareIndex.fetch_add(1) + 1;
        if (i >= n)
            break;
        const TCVObject& first = pictures[static_cast<std::size_t>(i)];
        // A collection picture meets only the new pictures.
        const int64_t end = FJob.InCollection(i) ? FJob.CollectionFrom : n;
        // Example with 5 pictures and CollectionFrom 3: row 4 scans j 0 to 2, and row 1 scans j 0,
        // 2, 3 and 4.
        for (int64_t j = 0; j < end; ++j) {
            if (j == i || !FJob.Compares(i, j))
                continue;
            // A stopped thread leaves its unpublished count and the pair in hand behind.
            if (Terminated())
                return;
            if (FJob.BeforeCompare)
                FJob.BeforeCompare(i, j);
            const TCVObject& second = pictures[static_cast<std::size_t>(j)];
            const int64_t differing = CountWithinRule(first, second, rule);
            if (++pending == PublishEvery) {
                counters.DoneCount.fetch_add(pending);
                pending = 0;
            }
            if (Terminated())
                return;
            if (differing >= 0) {
                FJob.Matches->Add(NameOf(first), NameOf(second), first.OriginalDimensions,
                                  second.OriginalDimensions, mvRule,
                                  static_cast<int32_t>(differing));
            }
        }
    }
    // Reached when the rows run out or when a stop is seen between rows.
    if (pending != 0)
        counters.DoneCount.fetch_add(pending);
}

TCpuCompareEngine::~TCpuCompareEngine() {
    Terminate();
}

void TCpuCompareEngine::Start(const TCompareJob& job) {
    if (job.Counters == nullptr || job.Matches == nullptr)
        throw std::invalid_argument("compare job without counters or match list");
    // The stop flag is cleared only after the old threads have been joined, because they read it.
    Terminate();
    FStopRequested.store(false);
    TCompareCounters& counters = *job.Counters;
    counters.NextCompareIndex.store(-1);
    counters.DoneCount.store(0);
    counters.RunningCompareThreads.store(0);
    const int threadCount = job.ThreadCount > 0 ? job.ThreadCount : UsableCpuCount();
    CompareThreads.reserve(static_cast<std::size_t>(threadCount));
    for (int t = 0; t < threadCount; ++t) {
        try {
            CompareThreads.push_back(std::make_unique<TCompareThread>(
                TCompareThreadParameters{t, threadCount}, job, FStopRequested));
        } catch (...) {
            // The threads already made are stopped and joined before the error passes on.
            Terminate();
            throw;
        }
    }
}

void TCpuCompareEngine::RequestStop() {
    FStopRequested.store(true, std::memory_order_relaxed);
}

void TCpuCompareEngine::Wait() {
    for (const auto& thread : CompareThreads)
        thread->WaitFor();
    CompareThreads.clear();
}

std::unique_ptr<TCompareEngine> CreateCpuCompareEngine() {
    return std::make_unique<TCpuCompareEngine>();
}

} // namespace qvx
