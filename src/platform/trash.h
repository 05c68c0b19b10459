#pragma once
/// The desktop trash (freedesktop.org layout, through GIO) on native byte paths.
///
/// GIO picks the trash the way file managers do: the home trash under the user data folder for
/// files on the home file system, a per-volume trash ($topdir/.Trash/$uid or
/// $topdir/.Trash-$uid) elsewhere. After trashing, the record GIO wrote (files/NAME and
/// info/NAME.trashinfo) is looked up, so the file can be put back later.
///
/// GIO reads the home and user data folders once per process: set HOME and XDG_DATA_HOME
/// before the first call.

#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace qvx {

enum class TTrashStatus {
    Trashed,
    CannotTrash, ///< this volume has no trash that can take the file; it is still in place
    Missing,     ///< nothing to trash: the file is gone
    Failed       ///< any other failure; the file is still in place
};

struct TTrashResult {
    TTrashStatus Status = TTrashStatus::Failed;
    std::string OriginalPath; ///< the path as the trash record has it (absolute, cleaned)
    std::string TrashedFile;  ///< .../files/NAME; empty when the record was not found
    std::string InfoFile;     ///< .../info/NAME.trashinfo; empty likewise
    QString Error;            ///< for people, when not Trashed
};

TTrashResult MoveToTrash(const std::string& path);

/// Test hook: when it returns a result, MoveToTrash returns that instead of trashing.
using TTrashHook = std::function<std::optional<TTrashResult>(const std::string& path)>;
void SetTrashHook(TTrashHook hook);

/// Puts a trashed file back at its original path without replacing anything there, then drops
/// its trash record. False with *error set (for people) when it could not.
bool RestoreFromTrash(const std::string& trashedFile, const std::string& infoFile,
                      const std::string& originalPath, QString* error);

/// Percent-decoded "Path=" of a trash-info file, made absolute against the trash's top folder;
/// empty when the record cannot be read.
std::string TrashInfoOriginalPath(const std::string& infoFile);

} // namespace qvx
