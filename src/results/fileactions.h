#pragma once
/// Acting on chosen pictures: moving them into a folder, sending them to the trash, and taking
/// a whole batch of such actions back.
///
/// Nothing here ever replaces a file: a move picks a free name and never overwrites one that
/// appears meanwhile, and undo puts a file back only where nothing has taken its place.
///
/// A picture and its companion files (results/companions.h) are one unit: they all go, or none
/// does. Companions go first and the picture last; when one of them cannot go, what went is put
/// back and the picture stays where it is. Undo takes a unit back as a whole too.

#include "platform/fileops.h"
#include "platform/files.h"
#include "platform/trash.h"
#include "results/companions.h"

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
    enum TKind {
        Moved,
        Trashed,
        Rewritten ///< a sidecar beside a kept picture took over ratings and labels
    } Kind = Moved;
    std::string OriginalPath; ///< where the file was (Rewritten: the sidecar)
    std::string CurrentPath;  ///< where it went: the move target, or the file inside the trash
    std::string InfoFile;     ///< the trash record (Trashed only)
    size_t Unit = 0;          ///< the actions of one picture and its companions share it
    bool Companion = false;   ///< a companion file, not the picture itself
    // Rewritten only:
    bool Created = false; ///< the sidecar did not exist before
    std::string Before;   ///< its bytes before (when not Created)
    std::string After;    ///< its bytes as written
};

/// A sidecar to rewrite before a unit goes (the kept picture's, with the merged metadata).
struct TSidecarRewrite {
    std::string Path;
    bool Created = false; ///< it does not exist yet: it is made, never replacing one
    std::string Before;   ///< its bytes as read (when not Created): they must still be there
    std::string After;
};

/// What became of one unit.
struct TUnitResult {
    enum TStatus {
        Done,
        CannotTrash, ///< the volume has no trash that takes them; nothing was done
        Missing,     ///< the picture is gone already; nothing was done
        Failed       ///< nothing was done (see Incomplete)
    } Status = Failed;
    std::vector<TFileAction> Actions; ///< Done: what happened, the picture last
    std::string Target;               ///< move or rename: the picture's new path
    bool TargetExists = false;        ///< rename: the picture's new name is taken
    QString Error;           ///< for people, when not Done; names the file that stopped the unit
    bool Incomplete = false; ///< a failure could not be put back completely; Error says where
    size_t CompanionCount() const;
};

/// Sends companions, then the picture, to the trash; a rewrite is made first and is part of
/// the unit.
TUnitResult TrashUnit(const std::string& picture, const std::vector<TCompanion>& companions,
                      const TSidecarRewrite* rewrite = nullptr);
/// Deletes companions, then the picture, for good (a volume without a trash, when the person
/// says so). Cannot be put back: Incomplete when it stopped part way.
TUnitResult DeleteUnitPermanently(const std::string& picture,
                                  const std::vector<TCompanion>& companions);
/// Moves the unit into folder: the picture under the first name for which neither it nor any
/// companion's name (CompanionNameFor) is taken; names taken meanwhile move on to the next.
TUnitResult MoveUnitToFolder(const std::string& picture, const std::vector<TCompanion>& companions,
                             const std::string& folder);
/// Renames the picture to the exact path target (same folder) and its companions in step.
TUnitResult RenameUnit(const std::string& picture, const std::vector<TCompanion>& companions,
                       const std::string& target);

/// The actions of one delete or move command, in the order they happened.
struct TActionBatch {
    std::vector<TFileAction> Actions;

    void AddMove(const std::string& from, const std::string& to);
    /// Records a Trashed result (others are ignored).
    void AddTrash(const TTrashResult& result);
    /// Records the actions of a unit that was Done, as one unit.
    void AddUnit(const TUnitResult& result);
    bool Empty() const { return Actions.empty(); }
    /// The pictures acted on, companions and rewrites not counted.
    size_t PictureCount() const;

private:
    size_t fNextUnit = 0;
};

struct TUndoProblem {
    std::string OriginalPath; ///< the picture of the unit
    QString Message;          ///< for people; names the file that stopped it
};

struct TUndoResult {
    std::vector<std::string> Restored; ///< original paths that are back (companions included)
    std::vector<TUndoProblem> Problems;
};

/// Takes the batch back, last unit first: moved files return to where they were, trashed
/// files come back out of the trash, rewritten sidecars get their old bytes back. Nothing that
/// is now at an original path is replaced; a unit of which one file cannot come back stays
/// where it is as a whole and is reported. A rewritten sidecar that was changed since is left
/// as it is and reported; its unit still comes back.
TUndoResult UndoBatch(const TActionBatch& batch);

} // namespace qvx
