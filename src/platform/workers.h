#pragma once
// Worker threads of a counted stage: the stage is over when its running counter is 0.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "platform/system.h"

namespace qvx {

/// Starts a thread that runs body. running is raised before the thread exists, so a thread
/// that ends at once can never bring it below 0; the thread lowers it as its very last act,
/// however body ends (exceptions end only this thread). When the thread cannot be created the
/// counter is lowered again and the error is thrown.
/// The thread first lowers itself to priority.
template <typename Body>
std::thread StartCountedWorker(std::atomic<int32_t>& running, TWorkPriority priority, Body body) {
    running.fetch_add(1);
    try {
        return std::thread([&running, priority, body = std::move(body)]() mutable {
            LowerThreadPriority(priority);
            try {
                body();
            } catch (...) {
                // A failure (memory, a throwing hook) ends only this worker.
            }
            running.fetch_sub(1);
        });
    } catch (...) {
        running.fetch_sub(1);
        throw;
    }
}

/// idlePriority: at SCHED_IDLE, else as the caller.
template <typename Body>
std::thread StartCountedWorker(std::atomic<int32_t>& running, bool idlePriority, Body body) {
    return StartCountedWorker(running, idlePriority ? TWorkPriority::Idle : TWorkPriority::Normal,
                              std::move(body));
}

/// Runs worker on the calling thread and on up to threadCount - 1 more (0: one per usable CPU;
/// never more than items), and returns when every one has ended. Threads that cannot be made
/// leave their share to the others. worker takes its items itself (a shared counter).
template <typename Worker> void RunOnThreads(size_t items, int threadCount, const Worker& worker) {
    const size_t threads = std::min(
        items, static_cast<size_t>(std::max(1, threadCount > 0 ? threadCount : UsableCpuCount())));
    std::vector<std::thread> helpers;
    try {
        for (size_t t = 1; t < threads; ++t)
            helpers.emplace_back(worker);
    } catch (...) {
        // Fewer helpers: this thread does the rest.
    }
    worker();
    for (std::thread& helper : helpers)
        helper.join();
}

} // namespace qvx
