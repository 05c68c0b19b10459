#pragma once
// Processes, threads and dynamic libraries on Linux.

#include <cstdint>
#include <functional>
#include <string>

namespace qvx {

/// Number of CPUs this process may run on (sched_getaffinity), at least 1.
int UsableCpuCount();

/// Moves the calling thread to SCHED_IDLE, so that it yields to every other program. A failure
/// leaves it at normal priority, which only costs responsiveness.
void LowerThreadToIdlePriority();

/// Minimal owner of a dlopen handle.
class TDynamicLibrary {
public:
    TDynamicLibrary() = default;
    ~TDynamicLibrary();
    TDynamicLibrary(const TDynamicLibrary&) = delete;
    TDynamicLibrary& operator=(const TDynamicLibrary&) = delete;

    /// Loads fileName (frees an earlier library first); returns whether it loaded.
    bool Load(const std::string& fileName);
    void Unload();
    bool Loaded() const { return fHandle != nullptr; }
    void* Symbol(const char* name) const;
    const std::string& FileName() const { return fFileName; }

private:
    void* fHandle = nullptr;
    std::string fFileName;
};

/// A block of memory straight from the system: page-aligned and zero-filled, for buffers of
/// hundreds of megabytes that a device may read in place. Move-only; frees itself.
class TLargeBlock {
public:
    TLargeBlock() = default;
    ~TLargeBlock();
    TLargeBlock(TLargeBlock&& other) noexcept;
    TLargeBlock& operator=(TLargeBlock&& other) noexcept;
    TLargeBlock(const TLargeBlock&) = delete;
    TLargeBlock& operator=(const TLargeBlock&) = delete;

    uint8_t* Data() const { return fData; }
    uint64_t Size() const { return fSize; }
    explicit operator bool() const { return fData != nullptr; }
    void Reset();

private:
    friend TLargeBlock AllocateLargeBlock(uint64_t size);
    uint8_t* fData = nullptr;
    uint64_t fSize = 0;
};

/// Empty when the memory cannot be had (the system refuses it rather than promising it); a
/// size of 0 still gives a valid block.
TLargeBlock AllocateLargeBlock(uint64_t size);

/// Test hook: when it returns true for a size, AllocateLargeBlock fails for it.
using TLargeAllocationHook = std::function<bool(uint64_t size)>;
void SetLargeAllocationHook(TLargeAllocationHook hook);

} // namespace qvx
