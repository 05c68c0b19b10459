#include "platform/files.h"

#include <sys/stat.h>

#include <utility>

namespace qvx {

namespace {
TOpenDirHook& Hook() {
    static TOpenDirHook hook;
    return hook;
}
TCreateTempFileHook& TempHook() {
    static TCreateTempFileHook hook;
    return hook;
}
} // namespace

int64_t FileSizeByName(const std::string& path) {
    struct stat st;
    if (path.empty() || ::lstat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

bool FileExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool DirectoryExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void SetOpenDirHook(TOpenDirHook hook) {
    Hook() = std::move(hook);
}

int OpenDirHookResult(const std::string& path) {
    return Hook() ? Hook()(path) : 0;
}

void SetCreateTempFileHook(TCreateTempFileHook hook) {
    TempHook() = std::move(hook);
}

int CreateTempFileHookResult(const std::string& folder) {
    return TempHook() ? TempHook()(folder) : 0;
}

std::string LastPathComponent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace qvx
