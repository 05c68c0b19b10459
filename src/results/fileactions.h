#pragma once
/// Acting on chosen pictures: moving them into a folder, sending them to the trash, and taking
/// a whole batch of such actions back.
///
/// Nothing here ever replaces a file: a move picks a free name and never overwrites one that
/// appears meanwhile, and undo puts a file back only where nothing has taken its place.

#include "platform/fileops.h"
#include "platform/files.h"
#include "platform/trash.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace qvx {

/// Name the file at sourcePath takes in folder: folder + its file-name part; while exists()
/// says that name is taken, " (n)" goes before the extension (n = 1, 2, ...; each try starts
/// again from the file's own name): photo.jpg, photo (1).jpg; scan, scan (1). A leading dot
/// starts no extension (.hidden becomes .hidden (1)). folder may end in '/' or not.
std::string MoveTargetName(const std::string& folder, const std::string& sourcePath,
                           const std::function<bool(const std::string&)>& exists = FileExists);

/// Moves the file into folder under MoveTargetName; when that name is taken between the choice
/// and the move, the next free name is taken instead (so the move still happens).
TMoveResult MoveFileToFolder(const std::string& source, const std::string& folder);

/// One action of a batch, enough to take it back.
struct TFileAction {
    enum TKind { Moved, Trashed } Kind = Moved;
    std::string OriginalPath; ///< where the file was
    std::string CurrentPath;  ///< where it went: the move target, or the file inside the trash
    std::string InfoFile;     ///< the trash record (Trashed only)
};

/// The actions of one delete or move command, in the order they happened.
struct TActionBatch {
    std::vector<TFileAction> Actions;

    void AddMove(const std::string& from, const std::string& to);
    /// Records a Trashed result (others are ignored).
    void AddTrash(const TTrashResult& result);
    bool Empty() const { return Actions.empty(); }
};

struct TUndoProblem {
    std::string OriginalPath;
    QString Message; ///< for people
};

struct TUndoResult {
    std::vector<std::string> Restored; ///< original paths that are back
    std::vector<TUndoProblem> Problems;
};

/// Takes the batch back, last action first: moved files return to where they were, trashed
/// files come back out of the trash. Nothing that is now at an original path is replaced; what
/// cannot be undone is reported per file and left where it is.
TUndoResult UndoBatch(const TActionBatch& batch);

} // namespace qvx
