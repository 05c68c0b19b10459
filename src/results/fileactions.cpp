/*
 * Carries out a picture's unit: the picture, its companions and an optional sidecar rewrite. The
 * unit is trashed, deleted for good, moved into a folder or renamed, with companions handled
 * before the picture. Each step is recorded as a TFileAction, so a failure can roll back the steps
 * taken so far, last first. A finished unit joins a TActionBatch under one unit number. UndoBatch
 * groups the actions by that number and takes units back newest first, restoring each unit's files
 * all or nothing before reverting its rewrites.
 */
#include "results/fileactions.h"

#include "platform/atomicfile.h"
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

namespace qvx {

namespace {

// A new file of these bytes at path, never replacing one that is there.
bool CreateNoReplace(const std::string& path, const std::string& bytes, QString* error) {
    // The temporary file sits in the target's folder, so the final move stays in that folder.
    // mkostemp fills in the XXXXXX in place, so it needs the writable buffer.
    std::string temp = ParentFolder(path) + "/.quorvex-sidecar-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("Could not write %1: %2.")
                     .arg(PathForPeople(path), SystemErrorText(errno));
        return false;
    }
    // umask can be read only by setting it, so it is set and then restored at once. mkostemp
    // creates the file with mode 0600, and fchmod then gives the mode a normal create would: umask
    // 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // fsync runs before the move, so the name never appears with contents that are not on disk
    // yet.
    const bool written = WriteAllBytes(fd, bytes.data(), bytes.size()) &&
                         ::fchmod(fd, 0666 & ~mask) == 0 && ::fsync(fd) == 0;
    // errno is saved before close, which may overwrite it.
    const int err = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        *error = QStringLiteral("Could not write %1: %2.")
                     .arg(PathForPeople(path), SystemErrorText(err));
        return false;
    }
    // The move refuses to replace, so a file that took the name in the meantime is reported and
    // the temporary file is removed.
    const TMoveResult moved = MoveFileNoReplace(temp, path);
    if (!moved.Ok) {
        ::unlink(temp.c_str());
        *error = moved.TargetExists ? QStringLiteral("%1 appeared meanwhile; it was left as it is.")
                                          .arg(PathForPeople(path))
                                    : moved.Error;
        return false;
    }
    return true;
}

// Writes a rewrite; false with *error when the sidecar is not as it was read.
bool ApplyRewrite(const TSidecarRewrite& rewrite, QString* error) {
    if (rewrite.Created)
        return CreateNoReplace(rewrite.Path, rewrite.After, error);
    std::string now;
    // The sidecar is rewritten only if its bytes are still exactly those the merge read.
    if (!ReadAllBytes(rewrite.Path, now) || now != rewrite.Before) {
        *error = QStringLiteral("%1 changed while it was being merged; it was left as it is.")
                     .arg(PathForPeople(rewrite.Path));
        return false;
    }
    return WriteFileAtomicallyNative(QByteArray::fromStdString(rewrite.Path),
                                     QByteArray::fromStdString(rewrite.After), error);
}

// Takes a rewrite back while the sidecar still holds what was written; false with *error.
bool RevertRewrite(const TFileAction& a, QString* error) {
    std::string now;
    // The rewrite is taken back only while the sidecar holds exactly what was written. A created
    // sidecar is then removed, and a rewritten one gets its old bytes back.
    if (!ReadAllBytes(a.OriginalPath, now) || now != a.After) {
        *error = QStringLiteral("%1 was changed since the merge; it was left as it is.")
                     .arg(PathForPeople(a.OriginalPath));
        return false;
    }
    if (a.Created) {
        if (::unlink(a.OriginalPath.c_str()) == 0)
            return true;
        *error = QStringLiteral("Could not remove %1: %2.")
                     .arg(PathForPeople(a.OriginalPath), SystemErrorText(errno));
        return false;
    }
    return WriteFileAtomicallyNative(QByteArray::fromStdString(a.OriginalPath),
                                     QByteArray::fromStdString(a.Before), error);
}

TFileAction RewriteAction(const TSidecarRewrite& rewrite) {
    TFileAction a;
    a.Kind = TFileAction::Rewritten;
    a.OriginalPath = a.CurrentPath = rewrite.Path;
    // Marking it as a companion keeps it out of PictureCount, and CompanionCount skips Rewritten,
    // so a rewrite is counted in neither.
    a.Companion = true;
    a.Created = rewrite.Created;
    a.Before = rewrite.Before;
    a.After = rewrite.After;
    return a;
}

// Puts back what a unit did before it failed, last first. Failures are added to r.Error.
void Rollback(TUnitResult& r) {
    // Actions are put back in reverse order. A failure does not stop the loop, so every action
    // that can come back does.
    for (auto it = r.Actions.rbegin(); it != r.Actions.rend(); ++it) {
        QString error;
        bool ok = false;
        if (it->Kind == TFileAction::Rewritten) {
            ok = RevertRewrite(*it, &error);
        } else if (it->Kind == TFileAction::Trashed && it->InfoFile.empty()) {
            error = QStringLiteral("%1 is in the trash, but its trash record was not found.")
                        .arg(PathForPeople(it->OriginalPath));
        } else {
            const TMoveResult back = MoveFileNoReplace(it->CurrentPath, it->OriginalPath);
            ok = back.Ok;
            error = back.TargetExists
                        ? QStringLiteral("%1 could not be put back: another file has that name "
                                         "now; it is at %2.")
                              .arg(PathForPeople(it->OriginalPath), PathForPeople(it->CurrentPath))
                        : back.Error;
            // The record is removed only after the file is back, so the trash does not list a file
            // it no longer holds.
            if (ok && it->Kind == TFileAction::Trashed)
                ::unlink(it->InfoFile.c_str());
        }
        if (!ok) {
            r.Incomplete = true;
            r.Error += QLatin1Char('\n') + error;
        }
    }
    // Cleared, so a rolled-back result carries nothing for a batch to undo.
    r.Actions.clear();
}

// What stopped a unit: the failing file's own message, and the picture left in place.
QString Stopped(const std::string& picture, bool companion, const QString& error) {
    // A failing picture gives its own message. A failing companion also says that the picture
    // stayed where it was.
    if (!companion)
        return error;
    return error + QLatin1Char(' ') +
           QStringLiteral("%1 and its companion files were left in place.")
               .arg(PathForPeople(picture));
}

TFileAction MoveAction(const std::string& from, const std::string& to, bool companion) {
    TFileAction a;
    a.Kind = TFileAction::Moved;
    a.OriginalPath = from;
    a.CurrentPath = to;
    a.Companion = companion;
    return a;
}

struct TRenameStep {
    std::string From, To;
    bool Companion;
};

// Runs the moves in order (companions first, the picture last); on a failure puts back what
// moved. Done or Failed; r.TargetExists when a name was taken.
void RunMoves(const std::string& picture, const std::vector<TRenameStep>& steps, TUnitResult& r) {
    // StepsFor always ends with the picture, so steps.back() at the end is the picture's
    // destination.
    for (const TRenameStep& step : steps) {
        const TMoveResult moved = MoveFileNoReplace(step.From, step.To);
        if (moved.Ok) {
            r.Actions.push_back(MoveAction(step.From, step.To, step.Companion));
            continue;
        }
        // TargetExists is kept so MoveUnitToFolder can retry with the next free name.
        r.Status = TUnitResult::Failed;
        r.TargetExists = moved.TargetExists;
        r.Error = Stopped(picture, step.Companion, moved.Error);
        Rollback(r);
        return;
    }
    r.Status = TUnitResult::Done;
    r.Target = steps.back().To;
}

std::vector<TRenameStep> StepsFor(const std::string& picture,
                                  const std::vector<TCompanion>& companions,
                                  const std::string& target) {
    std::vector<TRenameStep> steps;
    const std::string oldName = LastPathComponent(picture);
    const std::string newName = LastPathComponent(target);
    const std::string folder = ParentFolder(target);
    for (const TCompanion& c : companions)
        steps.push_back({c.Path, folder + "/" + CompanionNameFor(oldName, newName, c), true});
    steps.push_back({picture, target, false});
    return steps;
}

} // namespace

size_t TUnitResult::CompanionCount() const {
    size_t count = 0;
    for (const TFileAction& a : Actions)
        count += a.Companion && a.Kind != TFileAction::Rewritten ? 1 : 0;
    return count;
}

// The name is tried as it is, then as stem (n).extension from n = 1: if IMG_0042.CR2 exists,
// IMG_0042 (1).CR2, then IMG_0042 (2).CR2.
std::string MoveTargetName(const std::string& folder, const std::string& sourcePath,
                           const std::function<bool(const std::string&)>& exists) {
    std::string prefix = folder;
    // A slash is added unless the folder already ends in one, so both forms join the same way.
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';
    const std::string name = LastPathComponent(sourcePath);
    const std::string extension = std::filesystem::path(name).extension().native();
    const std::string stem = name.substr(0, name.size() - extension.size());
    std::string target = prefix + name;
    for (int n = 1; exists(target); ++n)
        target = prefix + stem + " (" + std::to_string(n) + ")" + extension;
    return target;
}

TMoveResult MoveFileToFolder(const std::string& source, const std::string& folder) {
    // Another program may take the chosen name before the move; the move then refuses to
    // replace it and the next free name is tried. The bound only guards against a folder that
    // keeps filling up faster than we can look.
    TMoveResult r;
    for (int attempt = 0; attempt < 100; ++attempt) {
        r = MoveFileNoReplace(source, MoveTargetName(folder, source));
        // The loop stops on success or on any failure other than a taken name. After 100 taken
        // names, the last such result is returned.
        if (!r.TargetExists)
            break;
    }
    return r;
}

TUnitResult TrashUnit(const std::string& picture, const std::vector<TCompanion>& companions,
                      const TSidecarRewrite* rewrite) {
    TUnitResult r;
    // A picture that is already gone gives Missing before anything is touched.
    if (!FileExists(picture)) {
        r.Status = TUnitResult::Missing;
        return r;
    }
    if (rewrite) {
        QString error;
        // A failed rewrite stops the unit before any file has been moved.
        if (!ApplyRewrite(*rewrite, &error)) {
            r.Error = error;
            return r;
        }
        // It is recorded first, so Rollback, which works last first, reverts it after the files
        // are back.
        r.Actions.push_back(RewriteAction(*rewrite));
    }
    const auto trash = [&](const std::string& path, bool companion) {
        const TTrashResult t = MoveToTrash(path);
        if (t.Status == TTrashStatus::Trashed) {
            TFileAction a;
            a.Kind = TFileAction::Trashed;
            a.OriginalPath = t.OriginalPath;
            a.CurrentPath = t.TrashedFile;
            a.InfoFile = t.InfoFile;
            a.Companion = companion;
            r.Actions.push_back(std::move(a));
            return true;
        }
        // Only a companion may be missing; a missing picture fails the unit.
        if (companion && t.Status == TTrashStatus::Missing)
            return true; // gone meanwhile: nothing left to take along
        // CannotTrash is kept apart from other failures, so the caller can tell the two cases
        // apart.
        r.Status =
            t.Status == TTrashStatus::CannotTrash ? TUnitResult::CannotTrash : TUnitResult::Failed;
        r.Error = Stopped(picture, companion, t.Error);
        Rollback(r);
        return false;
    };
    // Companions are trashed before the picture, so a failure leaves the picture in place and the
    // trashed companions are rolled back.
    for (const TCompanion& c : companions)
        if (!trash(c.Path, true))
            return r;
    if (!trash(picture, false))
        return r;
    r.Status = TUnitResult::Done;
    return r;
}

// Nothing is rolled back here, because deleted files cannot be restored. Companions go first and
// the picture goes last.
TUnitResult DeleteUnitPermanently(const std::string& picture,
                                  const std::vector<TCompanion>& companions) {
    TUnitResult r;
    std::vector<std::pair<std::string, bool>> files;
    for (const TCompanion& c : companions)
        files.emplace_back(c.Path, true);
    files.emplace_back(picture, false);
    bool anyGone = false;
    for (const auto& [path, companion] : files) {
        QString error;
        if (!DeletePermanently(path, &error)) {
            r.Status = TUnitResult::Failed;
            r.Incomplete = anyGone; // what was deleted cannot come back
            r.Error = Stopped(picture, companion, error);
            return r;
        }
        anyGone = true;
    }
    r.Status = TUnitResult::Done;
    return r;
}

TUnitResult MoveUnitToFolder(const std::string& picture, const std::vector<TCompanion>& companions,
                             const std::string& folder) {
    const std::string oldName = LastPathComponent(picture);
    std::string prefix = folder;
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';
    // A name is free when the picture's and every companion's name in step with it are.
    const auto taken = [&](const std::string& target) {
        if (FileExists(target))
            return true;
        const std::string newName = LastPathComponent(target);
        for (const TCompanion& c : companions)
            if (FileExists(prefix + CompanionNameFor(oldName, newName, c)))
                return true;
        return false;
    };
    TUnitResult r;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string target = MoveTargetName(folder, picture, taken);
        // Each attempt starts from an empty result, so no earlier attempt's error or actions carry
        // over.
        r = TUnitResult();
        RunMoves(picture, StepsFor(picture, companions, target), r);
        // The next name is tried only when a name was taken after the check and the rollback put
        // everything back.
        if (!r.TargetExists || r.Incomplete)
            break;
    }
    return r;
}

TUnitResult RenameUnit(const std::string& picture, const std::vector<TCompanion>& companions,
                       const std::string& target) {
    TUnitResult r;
    const std::vector<TRenameStep> steps = StepsFor(picture, companions, target);
    // Every destination is checked before anything moves. A name taken by a companion gives the
    // error with TargetExists false; only the picture's own name sets it.
    for (const TRenameStep& step : steps) {
        if (!FileExists(step.To))
            continue;
        // Checked ahead, so a taken companion name stops the rename before anything moves.
        r.TargetExists = !step.Companion;
        r.Error = QStringLiteral("A file named \"%1\" already exists there.")
                      .arg(PathForPeople(LastPathComponent(step.To)));
        return r;
    }
    RunMoves(picture, steps, r);
    return r;
}

void TActionBatch::AddMove(const std::string& from, const std::string& to) {
    TFileAction a = MoveAction(from, to, false);
    // Each loose move or trash gets its own unit number, so it is undone on its own.
    a.Unit = fNextUnit++;
    Actions.push_back(std::move(a));
}

void TActionBatch::AddTrash(const TTrashResult& result) {
    if (result.Status != TTrashStatus::Trashed)
        return;
    TFileAction a;
    a.Kind = TFileAction::Trashed;
    a.OriginalPath = result.OriginalPath;
    a.CurrentPath = result.TrashedFile;
    a.InfoFile = result.InfoFile;
    a.Unit = fNextUnit++;
    Actions.push_back(std::move(a));
}

void TActionBatch::AddUnit(const TUnitResult& result) {
    // Failed and empty units add nothing. Every action of a finished unit shares one number, so
    // the unit is undone as a whole.
    if (result.Status != TUnitResult::Done || result.Actions.empty())
        return;
    const size_t unit = fNextUnit++;
    for (TFileAction a : result.Actions) {
        a.Unit = unit;
        Actions.push_back(std::move(a));
    }
}

size_t TActionBatch::PictureCount() const {
    size_t count = 0;
    for (const TFileAction& a : Actions)
        count += a.Companion ? 0 : 1;
    return count;
}

namespace {

// Why the file of a cannot come back now; empty when it can.
QString UndoBlocker(const TFileAction& a) {
    // The checks run in order: no trash record, then the current file gone, then the old folder
    // gone, then the old name taken.
    if (a.Kind == TFileAction::Trashed && a.InfoFile.empty())
        return QStringLiteral("%1 cannot be taken out of the trash: its trash record was not "
                              "found.")
            .arg(PathForPeople(a.OriginalPath));
    if (!FileExists(a.CurrentPath))
        return a.Kind == TFileAction::Trashed
                   ? QStringLiteral("%1 is no longer in the trash.")
                         .arg(PathForPeople(a.OriginalPath))
                   : QStringLiteral("%1 cannot be put back: the moved file %2 is gone.")
                         .arg(PathForPeople(a.OriginalPath), PathForPeople(a.CurrentPath));
    if (!DirectoryExists(ParentFolder(a.OriginalPath)))
        return QStringLiteral("%1 cannot be put back: its folder no longer exists.")
            .arg(PathForPeople(a.OriginalPath));
    if (FileExists(a.OriginalPath))
        return QStringLiteral("%1 cannot be put back: another file has that name now.")
            .arg(PathForPeople(a.OriginalPath));
    return {};
}

// Takes one unit back (its actions in the order they happened).
void UndoUnit(const std::vector<const TFileAction*>& unit, TUndoResult& result) {
    // The picture's path names the unit in problem reports. When the unit has no picture action,
    // the last action's path is used.
    std::string picture = unit.back()->OriginalPath;
    for (const TFileAction* a : unit)
        if (!a->Companion)
            picture = a->OriginalPath;
    std::vector<const TFileAction*> files, rewrites;
    // Reverse order gives newest first. File actions and sidecar rewrites are kept apart, so the
    // rewrites are reverted only after the files are back.
    for (auto it = unit.rbegin(); it != unit.rend(); ++it)
        ((*it)->Kind == TFileAction::Rewritten ? rewrites : files).push_back(*it);
    // Every file is checked before any moves, so a unit that is blocked stays whole.
    for (const TFileAction* a : files) {
        if (const QString blocker = UndoBlocker(*a); !blocker.isEmpty()) {
            result.Problems.push_back({picture, blocker});
            return; // the whole unit stays where it is
        }
    }
    std::vector<const TFileAction*> back;
    for (const TFileAction* a : files) {
        const TMoveResult moved = MoveFileNoReplace(a->CurrentPath, a->OriginalPath);
        if (moved.Ok) {
            back.push_back(a);
            continue;
        }
        QString message =
            moved.TargetExists
                ? QStringLiteral("%1 cannot be put back: another file has that name now.")
                      .arg(PathForPeople(a->OriginalPath))
                : moved.Error;
        // What came back goes where it was, so the unit stays together.
        for (auto it = back.rbegin(); it != back.rend(); ++it) {
            const TMoveResult again = MoveFileNoReplace((*it)->OriginalPath, (*it)->CurrentPath);
            if (!again.Ok)
                message += QLatin1Char('\n') + QStringLiteral("%1 is back, its unit is not.")
                                                   .arg(PathForPeople((*it)->OriginalPath));
        }
        result.Problems.push_back({picture, message});
        return;
    }
    for (const TFileAction* a : back) {
        if (a->Kind == TFileAction::Trashed)
            ::unlink(a->InfoFile.c_str()); // a record left over would show a ghost in the trash
        result.Restored.push_back(a->OriginalPath);
    }
    // A rewrite that cannot be reverted is reported under the sidecar's own path, and the other
    // rewrites are still tried.
    for (const TFileAction* a : rewrites) {
        QString error;
        if (!RevertRewrite(*a, &error))
            result.Problems.push_back({a->OriginalPath, error});
    }
}

} // namespace

TUndoResult UndoBatch(const TActionBatch& batch) {
    TUndoResult result;
    // Units in the order they happened; taken back last first.
    std::vector<std::vector<const TFileAction*>> units;
    // Maps each unit number to its slot, so units keep the order of their first action. The
    // pointers are into batch.Actions and are valid only while the batch is.
    std::map<size_t, size_t> position;
    for (const TFileAction& a : batch.Actions) {
        const auto [it, added] = position.emplace(a.Unit, units.size());
        if (added)
            units.emplace_back();
        units[it->second].push_back(&a);
    }
    for (auto it = units.rbegin(); it != units.rend(); ++it)
        UndoUnit(*it, result);
    return result;
}

} // namespace qvx
