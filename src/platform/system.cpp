#include "platform/system.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <limits>
#include <mutex>
#include <utility>

namespace qvx {

int UsableCpuCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    return 1;
}

void LowerThreadToIdlePriority() {
    sched_param parameter{};
    parameter.sched_priority = 0;
    (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &parameter);
}

namespace {

// On Linux a nice value belongs to one thread (a single-threaded process's pid is its thread's
// id). Only ever lowered: a program started with a higher nice value keeps it, even as root.
void LowerNice(id_t thread) {
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0 && current >= LowPriorityNice)
        return;
    (void)::setpriority(PRIO_PROCESS, thread, LowPriorityNice);
}

} // namespace

void LowerThreadPriority(TWorkPriority priority) {
    if (priority == TWorkPriority::Idle)
        LowerThreadToIdlePriority();
    else if (priority == TWorkPriority::Low)
        LowerNice(static_cast<id_t>(::gettid()));
}

void LowerProcessPriority(int pid, TWorkPriority priority) {
    if (pid <= 0)
        return;
    if (priority == TWorkPriority::Idle) {
        const sched_param parameter{};
        (void)::sched_setscheduler(pid, SCHED_IDLE, &parameter);
    } else if (priority == TWorkPriority::Low) {
        LowerNice(static_cast<id_t>(pid));
    }
}

namespace {

constexpr std::pair<TWorkPriority, const char*> PriorityNames[] = {
    {TWorkPriority::Normal, "normal"}, {TWorkPriority::Low, "low"}, {TWorkPriority::Idle, "idle"}};

} // namespace

const char* WorkPriorityName(TWorkPriority priority) {
    for (const auto& [value, name] : PriorityNames) {
        if (value == priority)
            return name;
    }
    return "idle";
}

bool ParseWorkPriority(std::string_view text, TWorkPriority* priority) {
    for (const auto& [value, name] : PriorityNames) {
        const std::string_view candidate(name);
        if (text.size() == candidate.size() &&
            std::equal(text.begin(), text.end(), candidate.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            })) {
            *priority = value;
            return true;
        }
    }
    return false;
}

TDynamicLibrary::~TDynamicLibrary() {
    Unload();
}

bool TDynamicLibrary::Load(const std::string& fileName) {
    Unload();
    fFileName = fileName;
    // NODELETE: drivers keep process-wide state (and leak checkers need their symbols).
    fHandle = ::dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    return fHandle != nullptr;
}

void TDynamicLibrary::Unload() {
    if (fHandle)
        ::dlclose(fHandle);
    fHandle = nullptr;
}

void* TDynamicLibrary::Symbol(const char* name) const {
    return fHandle ? ::dlsym(fHandle, name) : nullptr;
}

namespace {

std::mutex gLargeAllocationLock;
TLargeAllocationHook gLargeAllocationHook;

} // namespace

TLargeBlock::~TLargeBlock() {
    Reset();
}

TLargeBlock::TLargeBlock(TLargeBlock&& other) noexcept
    : fData(std::exchange(other.fData, nullptr)), fSize(std::exchange(other.fSize, 0)) {}

TLargeBlock& TLargeBlock::operator=(TLargeBlock&& other) noexcept {
    if (this != &other) {
        Reset();
        fData = std::exchange(other.fData, nullptr);
        fSize = std::exchange(other.fSize, 0);
    }
    return *this;
}

void TLargeBlock::Reset() {
    if (fData)
        ::munmap(fData, fSize == 0 ? 1 : fSize);
    fData = nullptr;
    fSize = 0;
}

TLargeBlock AllocateLargeBlock(uint64_t size) {
    TLargeBlock block;
    {
        const std::lock_guard<std::mutex> lock(gLargeAllocationLock);
        if (gLargeAllocationHook && gLargeAllocationHook(size))
            return block;
    }
    if (size > std::numeric_limits<size_t>::max() / 2)
        return block;
    // An anonymous mapping, unlike malloc, fails cleanly when the system cannot promise the
    // memory (also under the sanitizers), and comes zeroed without being touched.
    void* data = ::mmap(nullptr, size == 0 ? 1 : static_cast<size_t>(size), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED)
        return block;
    // Large pages: filling a store of compare bitmaps then takes one fault per 2 MB instead of
    // per 4 kB, and the compare stage's scattered reads miss the TLB far less. Only advice.
    if (size >= (uint64_t{2} << 20))
        ::madvise(data, static_cast<size_t>(size), MADV_HUGEPAGE);
    block.fData = static_cast<uint8_t*>(data);
    block.fSize = size;
    return block;
}

TLargeBlock MapScratchBlock(uint64_t size, const std::string& folder) {
    TLargeBlock block;
    {
        const std::lock_guard<std::mutex> lock(gLargeAllocationLock);
        if (gLargeAllocationHook && gLargeAllocationHook(size))
            return block;
    }
    if (size == 0 || size > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
        return block;
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return block;
    // Reserved, not sparse: a shared mapping whose file cannot grow on the disk faults (SIGBUS).
    void* data = MAP_FAILED;
    if (::posix_fallocate(fd, 0, static_cast<off_t>(size)) == 0)
        data =
            ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (data == MAP_FAILED)
        return block;
    block.fData = static_cast<uint8_t*>(data);
    block.fSize = size;
    return block;
}

uint64_t PhysicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0
               ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize)
               : 0;
}

void SetLargeAllocationHook(TLargeAllocationHook hook) {
    const std::lock_guard<std::mutex> lock(gLargeAllocationLock);
    gLargeAllocationHook = std::move(hook);
}

} // namespace qvx
