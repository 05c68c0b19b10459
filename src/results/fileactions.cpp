#include "results/fileactions.h"

#include <filesystem>

namespace qvx {

std::string MoveTargetName(const std::string& folder, const std::string& sourcePath,
                           const std::function<bool(const std::string&)>& exists) {
    std::string prefix = folder;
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
        if (!r.TargetExists)
            break;
    }
    return r;
}

void TActionBatch::AddMove(const std::string& from, const std::string& to) {
    Actions.push_back({TFileAction::Moved, from, to, {}});
}

void TActionBatch::AddTrash(const TTrashResult& result) {
    if (result.Status == TTrashStatus::Trashed)
        Actions.push_back(
            {TFileAction::Trashed, result.OriginalPath, result.TrashedFile, result.InfoFile});
}

TUndoResult UndoBatch(const TActionBatch& batch) {
    TUndoResult result;
    for (auto it = batch.Actions.rbegin(); it != batch.Actions.rend(); ++it) {
        const TFileAction& a = *it;
        QString error;
        bool ok = false;
        if (a.Kind == TFileAction::Trashed) {
            if (a.InfoFile.empty())
                error = QStringLiteral("%1 cannot be taken out of the trash: its trash record "
                                       "was not found.")
                            .arg(PathForPeople(a.OriginalPath));
            else
                ok = RestoreFromTrash(a.CurrentPath, a.InfoFile, a.OriginalPath, &error);
        } else if (!FileExists(a.CurrentPath)) {
            error = QStringLiteral("%1 cannot be put back: the moved file %2 is gone.")
                        .arg(PathForPeople(a.OriginalPath), PathForPeople(a.CurrentPath));
        } else if (!DirectoryExists(ParentFolder(a.OriginalPath))) {
            error = QStringLiteral("%1 cannot be put back: its folder no longer exists.")
                        .arg(PathForPeople(a.OriginalPath));
        } else {
            const TMoveResult moved = MoveFileNoReplace(a.CurrentPath, a.OriginalPath);
            ok = moved.Ok;
            if (moved.TargetExists)
                error = QStringLiteral("%1 cannot be put back: another file has that name now.")
                            .arg(PathForPeople(a.OriginalPath));
            else if (!ok)
                error = moved.Error;
        }
        if (ok)
            result.Restored.push_back(a.OriginalPath);
        else
            result.Problems.push_back({a.OriginalPath, error});
    }
    return result;
}

} // namespace qvx
