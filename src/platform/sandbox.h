#pragma once
/// Helper processes that read untrusted files: how they are started, confined and watched.
/// Linux only offers confinement without privileges through prctl, rlimits and seccomp; this is
/// the one place that knows them.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qvx {

// --- in the helper, at start-up ----------------------------------------------------------------

/// The helper is killed when the thread that started it ends (the parent keeps that thread for
/// the helpers' whole life). False when parentPid is already gone: the caller exits.
bool DieWithParent(pid_t parentPid);

/// Closes every descriptor from first upward, so nothing the parent had open leaks in.
void CloseDescriptorsFrom(int first);

/// No core file of a helper that a damaged file took down.
void DisableCoreDumps();

/// Moves the whole (single-threaded) process to SCHED_IDLE.
void LowerProcessToIdlePriority();

/// The process's address space in bytes (from /proc/self/statm); -1 when unknown. Read before
/// ConfineToDecoding, which takes /proc away.
int64_t ProcessAddressSpace();

/// No new privileges, then a seccomp filter that allows reading, writing and polling descriptors
/// already open, memory mapping, threads, clocks and signals to itself, and refuses the rest
/// (open, exec, sockets, ptrace, limits...) with EPERM. False (with error) when the kernel has no
/// seccomp; the helper still runs, with the other limits.
bool ConfineToDecoding(std::string* error);

// --- in the parent ---------------------------------------------------------------------------

struct TSpawnRequest {
    std::string Program;
    std::vector<std::string> Arguments; ///< after argv[0], which is Program
    /// NAME=VALUE added to the environment; a name already there has the value appended after
    /// a colon (sanitizer option lists).
    std::vector<std::string> Environment;
    /// (descriptor here, number in the child); every other descriptor is closed in the child,
    /// 0 and 1 are /dev/null unless given.
    std::vector<std::pair<int, int>> Descriptors;
};

/// Starts a program; 0 with error set on failure.
pid_t SpawnProcess(const TSpawnRequest& request, std::string* error);

/// User plus system CPU time of a process in seconds; negative when unknown.
double ProcessCpuSeconds(pid_t pid);

/// The soft address-space limit of another process of ours (the hard limit stays unlimited; the
/// confined helper cannot raise its soft limit).
bool SetProcessAddressLimit(pid_t pid, int64_t bytes);

/// SIGKILL, then reaps it. Harmless for a process already gone.
void KillAndReap(pid_t pid);

/// Reaps a process that ended (or waits for it); returns its wait status, -1 when unknown.
int ReapProcess(pid_t pid);

/// The program next to the running executable with this name, else fallback when that exists;
/// empty when neither does.
std::string CompanionProgram(const std::string& name, const std::string& fallback);

} // namespace qvx
