#pragma once
// File-system queries on native byte paths.

#include <cstdint>
#include <functional>
#include <string>

namespace qvx {

/// Size in bytes of the file at path (any kind of entry, links not followed); -1 when
/// nothing exists there.
int64_t FileSizeByName(const std::string& path);

/// Whether something exists at path (links not followed).
bool FileExists(const std::string& path);

/// Whether path is a folder (links followed, as a user means "this folder").
bool DirectoryExists(const std::string& path);

/// Test hook: called before a folder is opened for reading; a non-zero result is taken as
/// the errno of a failed open. Lets tests make a folder unreadable even for root.
using TOpenDirHook = std::function<int(const std::string& path)>;
void SetOpenDirHook(TOpenDirHook hook);
int OpenDirHookResult(const std::string& path);

/// Test hook: called before a temporary file is created in folder (a native path ending in
/// "/"); a non-zero result is taken as the errno of a failed creation. Lets tests make a folder
/// refuse new files even for root.
using TCreateTempFileHook = std::function<int(const std::string& folder)>;
void SetCreateTempFileHook(TCreateTempFileHook hook);
int CreateTempFileHookResult(const std::string& folder);

/// Text of a native path for people: invalid UTF-8 shows as U+FFFD.
std::string LastPathComponent(const std::string& path);

} // namespace qvx
