#pragma once
// Processes, threads and dynamic libraries on Linux.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qvx {

/// Number of CPUs this process may run on (sched_getaffinity), at least 1.
int UsableCpuCount();

/// Moves the calling thread to SCHED_IDLE, so that it yields to every other program. A failure
/// leaves it at normal priority, which only costs responsiveness.
void LowerThreadToIdlePriority();

/// How far a search's workers (load and compare threads, decoder helpers) step back for other
/// programs.
enum class TWorkPriority : uint8_t {
    Normal, ///< as any program: a person is waiting
    Low,    ///< nice LowPriorityNice: a smaller but steady share of a busy machine
    Idle,   ///< SCHED_IDLE: only what no other program wants
};
inline constexpr int LowPriorityNice = 10;

/// Moves the calling thread to priority; Normal leaves it as it is, and a nice value already
/// above LowPriorityNice stays. A failure leaves it where it was, which only costs
/// responsiveness.
void LowerThreadPriority(TWorkPriority priority);
/// The same for the single-threaded process pid (a helper just started); Normal does nothing.
void LowerProcessPriority(int pid, TWorkPriority priority);

/// "normal", "low", "idle".
const char* WorkPriorityName(TWorkPriority priority);
/// Reads a name of WorkPriorityName (letter case ignored); false for any other text.
bool ParseWorkPriority(std::string_view text, TWorkPriority* priority);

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
    friend TLargeBlock MapScratchBlock(uint64_t size, const std::string& folder);
    uint8_t* fData = nullptr;
    uint64_t fSize = 0;
};

/// Empty when the memory cannot be had (the system refuses it rather than promising it); a
/// size of 0 still gives a valid block.
TLargeBlock AllocateLargeBlock(uint64_t size);

/// A block the system may page out to a file of its own in folder instead of holding it in
/// memory: for data larger than the memory can hold. The file has no name (it goes when the
/// block does, also after a crash) and its space is taken at once, so that a full disk fails
/// here rather than at a later write. Empty when that cannot be done.
TLargeBlock MapScratchBlock(uint64_t size, const std::string& folder);

/// Physical memory of the machine in bytes (0 when unknown).
uint64_t PhysicalMemoryBytes();

/// Test hook: when it returns true for a size, AllocateLargeBlock fails for it.
using TLargeAllocationHook = std::function<bool(uint64_t size)>;
void SetLargeAllocationHook(TLargeAllocationHook hook);

} // namespace qvx
