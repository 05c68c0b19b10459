#pragma once
// Processes, threads and dynamic libraries on Linux.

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

} // namespace qvx
