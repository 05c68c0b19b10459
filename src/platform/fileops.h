#pragma once
/// Moving and removing files on native byte paths, never replacing and never losing one.
///
/// - A move never replaces anything at the target, not even a file that appears while the
///   move runs; it fails with TargetExists instead.
/// - The source name is removed last, and only while it still leads to the file that was moved,
///   unchanged; a source rewritten or replaced meanwhile keeps its name and the new name goes.
/// - A move across file systems copies to a temporary name in the target folder, flushes it,
///   keeps the permission bits and the access and modification times, puts it in place
///   without replacing, flushes the folder, and only then removes the source. When any step
///   fails, the source is as it was and no partial or temporary file is left behind.
/// - Every system call that can fail passes through a test hook first, so tests can make any
///   step fail, even as root.

#include <QString>

#include <functional>
#include <string>

namespace qvx {

enum class TFileStep { Open, Read, Write, Fsync, Chmod, Utimens, Rename, Link, Unlink };

/// Test hook: called before each step with the path it acts on: for Rename and Link the path
/// being moved, for the temporary copy its name (its name pattern when it is created), for the
/// flush of a folder the folder. A non-zero result is taken as the errno of a failed call. The
/// hook may also change the file system, e.g. create the target.
using TFileStepHook = std::function<int(TFileStep step, const std::string& path)>;
void SetFileStepHook(TFileStepHook hook);

struct TMoveResult {
    bool Ok = false;
    bool TargetExists = false; ///< failed because something already has the target name
    std::string Target;        ///< where the file is now (when Ok)
    QString Error;             ///< for people (when not Ok)
};

/// Moves source to the exact name target (the folder must exist).
TMoveResult MoveFileNoReplace(const std::string& source, const std::string& target);

/// Removes a file for good. False with *error set (for people) when it could not.
bool DeletePermanently(const std::string& path, QString* error = nullptr);

} // namespace qvx
