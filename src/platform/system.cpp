#include "platform/system.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>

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

} // namespace qvx
