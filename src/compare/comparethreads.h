#pragma once
/// CPU compare threads: each claims whole rows (picture i against every other picture) from
/// NextCompareIndex until none is left, so fast and slow threads balance themselves.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "compare/compareengine.h"

namespace qvx {

/// Copied into each thread; the work is not split by it (all threads share one counter).
struct TCompareThreadParameters {
    int32_t ThreadNumber = 0;
    int32_t Step = 1; ///< the number of threads
};

/// One compare thread. Starts running when constructed; never frees itself.
class TCompareThread {
public:
    /// stopAll is a stop request shared by every thread of a stage; it must outlive the thread.
    TCompareThread(const TCompareThreadParameters& Parameters, const TCompareJob& job,
                   const std::atomic<bool>& stopAll);
    ~TCompareThread();
    TCompareThread(const TCompareThread&) = delete;
    TCompareThread& operator=(const TCompareThread&) = delete;

    /// Sets the terminate request; the thread ends at its next check.
    void Terminate() { FTerminated.store(true, std::memory_order_relaxed); }
    /// Waits until the thread has ended.
    void WaitFor();

private:
    bool Terminated() const {
        return FTerminated.load(std::memory_order_relaxed) ||
               FStopAll.load(std::memory_order_relaxed);
    }
    void CompareRows();

    TCompareThreadParameters FParameters;
    TCompareJob FJob;
    std::atomic<bool> FTerminated{false};
    const std::atomic<bool>& FStopAll;
    std::thread FThread; // last: starts once everything above is set
};

/// TCompareEngine over a set of TCompareThread.
class TCpuCompareEngine final : public TCompareEngine {
public:
    ~TCpuCompareEngine() override;
    void Start(const TCompareJob& job) override;
    void RequestStop() override;
    void Wait() override;

private:
    std::vector<std::unique_ptr<TCompareThread>> CompareThreads;
    // Set by RequestStop; a flag rather than a walk over CompareThreads, so that a worker may
    // ask while Start is still adding threads.
    std::atomic<bool> FStopRequested{false};
};

} // namespace qvx
