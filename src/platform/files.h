#pragma once
// File-system queries on native byte paths.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qvx {

/// Size in bytes of the file at path (any kind of entry, links not followed); -1 when
/// nothing exists there.
int64_t FileSizeByName(const std::string& path);

/// Last-write time of the file at path (links not followed) in local time, as a date-time
/// value: days since 30 December 1899 with the time of day as fraction, to the millisecond.
/// nullopt when nothing exists there.
std::optional<double> FileTimeByName(const std::string& path);

/// Whether something exists at path (links not followed).
bool FileExists(const std::string& path);

/// Writes all of data to fd, going on after interrupted or partial writes; false on an error
/// (errno says which).
bool WriteAllBytes(int fd, const char* data, size_t size);

/// The whole of the file at path (links not followed) into bytes; false when it cannot be read
/// or holds more than limit bytes.
bool ReadAllBytes(const std::string& path, std::string& bytes, size_t limit = SIZE_MAX);

/// The system's text for an errno value, for people.
QString SystemErrorText(int code);

/// Whether path names something once links are followed (what a person sees as "the file is
/// there"; a dangling link is not).
bool PathResolves(const std::string& path);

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

/// Folder part of a path without its trailing '/' ("/" for a file in the root, "." for a bare
/// name).
std::string ParentFolder(const std::string& path);

/// A native path as text for messages: invalid UTF-8 shows as U+FFFD.
QString PathForPeople(const std::string& path);

/// Whether bytes are valid UTF-8 (a native path may be anything but NUL and "/").
bool IsValidUtf8(const std::string& bytes);

} // namespace qvx
