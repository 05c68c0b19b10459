// The main window's actions on the results: selection by criteria, the trash, moves, undo, the
// folder of a picture and the file menu of a tile.

#include "app/widgets/formmain.h"

#include "picture/decoding/decoderpool.h"
#include "platform/files.h"
#include "platform/scopedflag.h"
#include "platform/trash.h"
#include "results/companions.h"
#include "results/fileactions.h"
#include "results/sidecarmerge.h"
#include "results/widgets/compareview.h"
#include "results/widgets/formmovetofolder.h"
#include "results/widgets/formselectbycriteria.h"
#include "results/widgets/listviewmatches.h"
#include "results/widgets/matchesmodel.h"
#include "results/widgets/pictureinfo.h"
#include "results/widgets/renamedialog.h"
#include "results/widgets/shellintegration.h"
#include "search/search.h"
#include "settings/widgets/formsettings.h"
#include "widgets/messagebox.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace qvx {

namespace {
// An entry of the "Compare with..." submenu, as the menu hook sees it.
const QString CompareEntryPrefix = QStringLiteral("Compare with ");
// Each "Not a duplicate of" entry starts with this prefix. In the menu's submenu the prefix is cut
// off for display, but the action's data keeps the full text, so the choice can be matched back to
// its entry in the list of other members.
const QString NotDuplicatePrefix = QStringLiteral("Not a duplicate of ");
} // namespace

// --- selection -------------------------------------------------------------------------------

std::vector<TSelectionGroup> TFormMain::ShownSelectionGroups() const {
    // Holds one entry per model group, indexed by group number. A hidden group keeps an empty
    // vector instead of being dropped, so the Group index of any TMemberRef built from this result
    // still names the same model group in SelectMembers.
    const TMatchesModel* model = ListViewMatches->MatchesModel();
    std::vector<TSelectionGroup> groups(static_cast<size_t>(model->GroupCount()));
    for (int g = 0; g < model->GroupCount(); ++g) {
        if (!ListViewMatches->GroupShown(g))
            continue; // what the filter hides is not acted on
        for (int k = 0; k < model->GroupSize(g); ++k) {
            // The rows of a group are contiguous: member k of group g sits at row
            // GroupFirstRow(g)+k. SelectMembers uses the same mapping to turn a member back into a
            // row.
            const int row = model->GroupFirstRow(g) + k;
            const TFileData& data = model->FileData(row);
            groups[static_cast<size_t>(g)].push_back({data.FileName, data.Width, data.Height,
                                                      model->IsReference(row),
                                                      model->Facts(row).Differing});
        }
    }
    return groups;
}

// Gathers every member into one QItemSelection and applies it with a single Select call. The
// existing selection is added to, never replaced.
void TFormMain::SelectMembers(const std::vector<TMemberRef>& members) {
    TMatchesModel* model = ListViewMatches->MatchesModel();
    // Newly selected tiles do not each update the preview.
    PictureInfo->SelectingByCriteria = true;
    try {
        QItemSelection selection;
        for (const TMemberRef& ref : members) {
            // Example: group 2 starts at row 7 and ref.Member is 1, so the index is row 8.
            const QModelIndex index = model->index(
                model->GroupFirstRow(static_cast<int>(ref.Group)) + static_cast<int>(ref.Member));
            selection.select(index, index);
        }
        ListViewMatches->selectionModel()->select(selection, QItemSelectionModel::Select);
    } catch (...) {
        PictureInfo->SelectingByCriteria = false;
        throw;
    }
    PictureInfo->SelectingByCriteria = false;
}

// The keep rules see only the shown groups. Their picks are added to the selection, and the
// indices of the flagged groups go to the model as ints.
TKeepResult TFormMain::ApplyKeepRules(const TKeepRules& rules) {
    const TKeepResult result = qvx::ApplyKeepRules(ShownSelectionGroups(), rules);
    SelectMembers(result.Selected);
    std::vector<int> flagged;
    for (const size_t g : result.Flagged)
        flagged.push_back(static_cast<int>(g));
    ListViewMatches->MatchesModel()->SetFlaggedGroups(flagged);
    return result;
}

void TFormMain::SelectByCriteria(TSelectByCriteria criteria) {
    SelectMembers(qvx::SelectByCriteria(ShownSelectionGroups(), criteria));
}

// Opens the selection dialog. It either applies keep rules or selects by a single criterion.
void TFormMain::ToolButton3Click() {
    TFormSelectByCrieria dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // SelectMembers only adds to the selection, so clearing first leaves exactly the tiles this
    // choice picks.
    ListViewMatches->clearSelection();
    if (dialog.UsesKeepRules()) {
        const TKeepResult result = ApplyKeepRules(*dialog.KeepRules());
        // Example: with two flagged groups the panel reads "2 groups flagged: ..."; with none, the
        // panel text is cleared.
        SetFirstPanel(result.Flagged.empty()
                          ? QString()
                          : QStringLiteral("%1 groups flagged: the rules keep another picture "
                                           "than their reference picture")
                                .arg(result.Flagged.size()));
        return;
    }
    // The marks of the last rules do not hold for another choice.
    ListViewMatches->MatchesModel()->SetFlaggedGroups({});
    SelectByCriteria(dialog.Criteria());
}

// --- trash and move --------------------------------------------------------------------------

bool TFormMain::ConfirmReferencePictures(const std::vector<int>& rows, const QString& verb) {
    const TMatchesModel* model = ListViewMatches->MatchesModel();
    // Counts the reference tiles among the rows. When there are none, nothing is asked and the
    // caller acts on every row.
    const auto count = std::count_if(rows.begin(), rows.end(),
                                     [model](int row) { return model->IsReference(row); });
    if (count == 0)
        return true;
    // "Yes" lets the caller act on the reference pictures too. "No" makes the caller leave them
    // out.
    return Ask(this,
               QStringLiteral("%1 of the selected pictures lie in a reference folder.\n%2 them "
                              "too?")
                   .arg(count)
                   .arg(verb),
               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// Returns false without acting while another action or a search runs. With nothing selected it
// returns true, because nothing failed.
bool TFormMain::ToolButtonDeleteClick() {
    if (fActionRunning || fSearchRunning)
        return false;
    std::vector<int> rows = ListViewMatches->SelectedRows();
    if (rows.empty())
        return true;
    // A "No" does not cancel the delete: the reference tiles are dropped and the remaining rows
    // still go to the trash.
    if (!ConfirmReferencePictures(rows, QStringLiteral("Delete"))) {
        const TMatchesModel* model = ListViewMatches->MatchesModel();
        std::erase_if(rows, [model](int row) { return model->IsReference(row); });
    }
    return TrashRows(rows);
}

// --- companion files ---------------------------------------------------------------------

TCompanionFinder TFormMain::CompanionFinder() const {
    // The predicate tells the finder which paths are listed tiles. It reads the model live, so it
    // reflects tiles removed later.
    const TMatchesModel* model = ListViewMatches->MatchesModel();
    // Pictures listed as tiles are acted on as pictures, never as another's companion.
    return TCompanionFinder(
        [model](const std::string& path) { return model->FileListedIndex(path) >= 0; });
}

bool TFormMain::ConfirmCompanions(const std::vector<std::string>& files, const QString& action) {
    // No question is asked in an unattended run, before the settings dialog exists, or when
    // companions are switched off in the options.
    if (QuitAfterCommandLine || !FormSettings || !FormSettings->Options().Companions)
        return true;
    TCompanionFinder planner = CompanionFinder();
    size_t companions = 0;
    // Walks the files in order. For each it adds the size of its unit, then marks the picture and
    // its companions gone on the planner, just as TrashRows marks its finder after each finished
    // unit.
    for (const std::string& file : files) {
        const std::vector<TCompanion> unit = planner.UnitOf(file);
        companions += unit.size();
        planner.MarkGone(file);
        for (const TCompanion& c : unit)
            planner.MarkGone(c.Path);
    }
    // Without companions nothing is asked: the actions stay as they were.
    if (companions == 0)
        return true;
    // The action's %1 receives the counted text, for example "Move 3 pictures and 2 companion
    // files to the trash?".
    return Ask(this,
               action.arg(
                   QString::fromStdString(PicturesAndCompanionsText(files.size(), companions))),
               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool TFormMain::TrashRows(const std::vector<int>& rows) {
    TScopedFlag scope(fActionRunning); // no second action starts meanwhile
    TMatchesModel* model = ListViewMatches->MatchesModel();
    // The keys of all rows to trash. They tell which other group members survive the batch, and
    // which removed tiles belong on the undo step.
    std::set<uint64_t> keys;
    std::vector<std::string> files;
    for (int row : rows) {
        keys.insert(model->Key(row));
        files.push_back(model->FileData(row).FileName);
    }
    // Refusing the companion question returns true: nothing was tried, so nothing failed.
    if (!ConfirmCompanions(files, QStringLiteral("Move %1 to the trash?")))
        return true;
    const TSearchOptions options = FormSettings ? FormSettings->Options() : TSearchOptions();
    // The member each trashed picture's group keeps, for its sidecar's ratings and labels.
    std::vector<std::string> kept(files.size());
    // For each picture, scans its group from the first row and keeps the first member whose key is
    // not being trashed. The loop stops once kept[i] is filled. Example: group rows 4..6 with rows
    // 4 and 5 trashed gives both the file of row 6. When the whole group is trashed, kept stays
    // empty and no merge is planned.
    if (options.KeepSidecarEdits) {
        for (size_t i = 0; i < rows.size(); ++i) {
            const int group = model->GroupOfRow(rows[i]);
            for (int r = model->GroupFirstRow(group);
                 r < model->GroupFirstRow(group) + model->GroupSize(group) && kept[i].empty(); ++r)
                if (keys.count(model->Key(r)) == 0)
                    kept[i] = model->FileData(r).FileName;
        }
    }
    // This is a fresh finder, separate from the planner ConfirmCompanions used, so none of the
    // planner's marks carry into the real run.
    TCompanionFinder finder = CompanionFinder();

    bool ok = true;
    TUndoStep step;
    QStringList problems;
    int done = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& file = files[i];
        // Every 20th file updates the panel and lets the window repaint. With 45 files that
        // happens at 20 and 40.
        if (++done % 20 == 0) {
            SetFirstPanel(QStringLiteral("Moving pictures to the trash: %1 of %2")
                              .arg(done)
                              .arg(files.size()));
            PumpEvents();
        }
        const std::vector<TCompanion> companions =
            options.Companions ? finder.UnitOf(file) : std::vector<TCompanion>();
        TSidecarMerge merge;
        // A merge is planned only when a keeper was found and both the keeper and the picture
        // still exist.
        if (!kept[i].empty() && FileExists(kept[i]) && FileExists(file)) {
            merge = PlanSidecarMerge(file, kept[i], finder, HelperXmpWorker(DisplayDecoders()));
            // A sidecar that cannot be read stays as it is; the copy goes only if the person
            // says so. An unattended run has nobody to ask: it goes without the merge and says so.
            const bool unread =
                merge.Status == TSidecarMerge::Damaged || merge.Status == TSidecarMerge::Failed;
            // When unattended and the sidecar cannot be read, the reason goes to standard error.
            // The picture is then trashed without a rewrite, because the merge status is not
            // Merge.
            if (unread && QuitAfterCommandLine) {
                const QByteArray text = (merge.Message + QStringLiteral(" The picture goes to the "
                                                                        "trash without merging "
                                                                        "its ratings and labels."))
                                            .toUtf8();
                std::fprintf(stderr, "%s\n", text.constData());
            } else if (unread &&
                       Ask(this,
                           merge.Message +
                               QStringLiteral("\nMove %1 to the trash without keeping its "
                                              "ratings and labels?")
                                   .arg(PathForPeople(file)),
                           QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
                // Answering "No" skips this picture and its companions entirely. The tile stays
                // listed and the result turns false.
                ok = false;
                continue;
            }
        }
        // The rewritten sidecar is handed over only when the plan is a real merge. Otherwise the
        // picture is trashed as is.
        const TUnitResult result = TrashUnit(
            file, companions, merge.Status == TSidecarMerge::Merge ? &merge.Rewrite : nullptr);
        switch (result.Status) {
        case TUnitResult::Done:
            // Only units that actually went to the trash join the batch that undo can put back.
            step.Batch.AddUnit(result);
            finder.MarkGone(file);
            for (const TCompanion& c : companions)
                finder.MarkGone(c.Path);
            // A merged sidecar changed a file in its folder, so the finder drops what it knows
            // about that folder.
            if (merge.Status == TSidecarMerge::Merge)
                finder.Forget(ParentFolder(merge.Rewrite.Path));
            break;
        case TUnitResult::Missing:
            // The file is already gone, so this counts as neither a problem nor a batch entry.
            break; // gone already: its tile goes below
        case TUnitResult::CannotTrash:
            if (Ask(this,
                    QStringLiteral("The file cannot be moved to the trash:\n") +
                        PathForPeople(file) +
                        (companions.empty() ? QString()
                                            : QStringLiteral(" (with %1 companion files)")
                                                  .arg(companions.size())) +
                        QStringLiteral("\nDelete it permanently?"),
                    QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes) {
                // A permanent deletion is not added to the batch, so undo does not offer it.
                const TUnitResult deleted = DeleteUnitPermanently(file, companions);
                if (deleted.Status != TUnitResult::Done) {
                    problems.append(PathForPeople(file) + QStringLiteral(": ") + deleted.Error);
                    ok = false;
                }
            } else {
                ok = false; // left in place, as asked
            }
            break;
        case TUnitResult::Failed:
            problems.append(PathForPeople(file) + QStringLiteral(": ") + result.Error);
            ok = false;
            break;
        }
    }
    // The panel was written only when there were at least 20 files, so only then does it need
    // clearing.
    if (files.size() >= 20)
        SetFirstPanel(QString());

    // Every tile whose file is gone leaves, also those of files that vanished meanwhile; the
    // ones this batch trashed can come back with an undo.
    for (const TMatchesModel::TRemovedTile& tile : RemoveVanishedTiles()) {
        // Tiles of files that vanished for other reasons leave the list but are not kept for undo.
        if (keys.count(tile.Key) != 0)
            step.Tiles.push_back(tile);
    }
    // Nothing is pushed when no unit reached the trash. This happens, for example, when every file
    // was Missing or refused.
    if (!step.Batch.Empty())
        PushUndo(std::move(step));
    if (!problems.isEmpty())
        ShowError(this, QStringLiteral("These pictures could not be moved to the trash:\n") +
                            problems.join(QLatin1Char('\n')));
    return ok;
}

// Returns false while busy. With no selection it warns and returns true, as nothing failed.
bool TFormMain::MoveSelectedFilesToFolder(const std::string& toFolder) {
    if (fActionRunning || fSearchRunning)
        return false;
    std::vector<int> rows = ListViewMatches->SelectedRows();
    if (rows.empty()) {
        ShowCancelWarning(this, QStringLiteral("Please select the picture(s) first."));
        return true;
    }
    std::string folder = toFolder;
    // Makes the folder end in '/': "/pics/keep" becomes "/pics/keep/", and an empty path becomes
    // "/".
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    if (!DirectoryExists(folder)) {
        ShowCancelWarning(this,
                          QStringLiteral("Folder does not exists:\n") + PathForPeople(folder));
        return false;
    }
    TMatchesModel* model = ListViewMatches->MatchesModel();
    // As with delete, "No" drops only the reference pictures. The other rows still move.
    if (!ConfirmReferencePictures(rows, QStringLiteral("Move")))
        std::erase_if(rows, [model](int row) { return model->IsReference(row); });
    {
        // The companion question comes before fActionRunning is set. A refusal returns true, since
        // nothing was tried.
        std::vector<std::string> files;
        for (int row : rows)
            files.push_back(model->FileData(row).FileName);
        if (!ConfirmCompanions(files, QStringLiteral("Move %1 to ") + PathForPeople(folder) +
                                          QLatin1Char('?')))
            return true;
    }
    // Without a settings dialog companions move by default. ConfirmCompanions, by contrast, asks
    // nothing in that case.
    const bool withCompanions = !FormSettings || FormSettings->Options().Companions;

    TScopedFlag scope(fActionRunning); // no second action starts meanwhile
    // Keys stay valid while rows shift under the removals.
    std::vector<uint64_t> keys;
    for (int row : rows)
        keys.push_back(model->Key(row));
    TCompanionFinder finder = CompanionFinder();
    bool ok = true;
    TUndoStep step;
    QStringList problems;
    int done = 0;
    for (const uint64_t key : keys) {
        // A key whose tile has already left the list gives -1 and is skipped.
        const int row = model->RowOfKey(key);
        if (row < 0)
            continue;
        if (++done % 20 == 0) {
            SetFirstPanel(QStringLiteral("Moving pictures: %1 of %2").arg(done).arg(keys.size()));
            PumpEvents();
        }
        // The tile is copied before it is removed, so the undo step can restore it with its data.
        const TMatchesModel::TRemovedTile tile = model->TileAt(row);
        const std::vector<TCompanion> companions =
            withCompanions ? finder.UnitOf(tile.Data.FileName) : std::vector<TCompanion>();
        const TUnitResult result = MoveUnitToFolder(tile.Data.FileName, companions, folder);
        if (result.Status != TUnitResult::Done) {
            ok = false; // the tile stays listed and selected
            // A picture alone fails silently as it always did; a unit says what stopped it.
            if (!companions.empty() || result.Incomplete)
                problems.append(result.Error);
            continue;
        }
        finder.MarkGone(tile.Data.FileName);
        for (const TCompanion& c : companions)
            finder.MarkGone(c.Path);
        step.Batch.AddUnit(result);
        step.Tiles.push_back(tile);
        // Each tile leaves right after its move, which shifts the later rows. That is why every
        // row is looked up again by key.
        ListViewMatches->RemoveTile(row);
    }
    if (keys.size() >= 20)
        SetFirstPanel(QString());
    if (!step.Batch.Empty())
        PushUndo(std::move(step));
    // Unattended runs show no box. The returned false still reports the failure.
    if (!problems.isEmpty() && !QuitAfterCommandLine)
        ShowError(this, QStringLiteral("These pictures could not be moved:\n") +
                            problems.join(QLatin1Char('\n')));
    return ok;
}

// Shows the move dialog without blocking, and brings it to the front if it is already open.
void TFormMain::ToolButton5Click() {
    FormMoveToFolder->show();
    FormMoveToFolder->raise();
    FormMoveToFolder->activateWindow();
}

// --- undo ------------------------------------------------------------------------------------

void TFormMain::PushUndo(TUndoStep step) {
    // The undo list works as a stack: Undo1Click always takes the most recent step.
    fUndo.push_back(std::move(step));
    UpdateUndo();
}

void TFormMain::UpdateUndo() {
    if (!Undo1)
        return;
    Undo1->setEnabled(!fUndo.empty());
    if (fUndo.empty()) {
        Undo1->setText(QStringLiteral("Undo"));
        return;
    }
    // A marking step has an empty Batch, so its label comes from UndoMarkingPairs before the Batch
    // is read.
    if (fUndo.back().Marking) {
        Undo1->setText(QStringLiteral("Undo marking of %1 pair(s)").arg(UndoMarkingPairs()));
        return;
    }
    const TActionBatch& batch = fUndo.back().Batch;
    // The whole batch is named after the kind of its first action.
    const bool moved = batch.Actions.front().Kind == TFileAction::Moved;
    const auto count = batch.PictureCount(); // companions go with their picture, uncounted
    Undo1->setText((fUndo.back().Renamed ? QStringLiteral("Undo rename of %1 picture(s)")
                    : moved              ? QStringLiteral("Undo move of %1 picture(s)")
                                         : QStringLiteral("Undo delete of %1 picture(s)"))
                       .arg(count));
}

void TFormMain::Undo1Click() {
    if (fUndo.empty() || fActionRunning || fSearchRunning)
        return;
    // The step leaves the list before anything is attempted. It is gone even when some files
    // cannot be put back.
    TUndoStep step = std::move(fUndo.back());
    fUndo.pop_back();
    if (step.Marking) {
        UndoMarking(*step.Marking);
        UpdateUndo();
        return;
    }
    const TUndoResult result = UndoBatch(step.Batch);
    TMatchesModel* model = ListViewMatches->MatchesModel();
    // Removed tiles are looked up by file name. Restored paths that have no removed tile are
    // skipped.
    std::map<std::string, const TMatchesModel::TRemovedTile*> tiles;
    for (const TMatchesModel::TRemovedTile& tile : step.Tiles)
        tiles.emplace(tile.Data.FileName, &tile);
    for (const std::string& path : result.Restored) {
        if (auto it = tiles.find(path); it != tiles.end())
            model->RestoreTile(*it->second);
    }
    // A rename step has no removed tiles. The tile is found under its new path and takes the old
    // path back, but only when that file was actually restored.
    if (step.Renamed) {
        // The tile stayed: give it its old name back.
        for (const TFileAction& action : step.Batch.Actions) {
            if (std::find(result.Restored.begin(), result.Restored.end(), action.OriginalPath) ==
                result.Restored.end())
                continue;
            if (const int row = model->FileListedIndex(action.CurrentPath); row >= 0)
                model->RenameTile(row, action.OriginalPath);
        }
    }
    UpdateUndo();
    if (!result.Problems.empty()) {
        QStringList lines;
        for (const TUndoProblem& problem : result.Problems)
            lines.append(PathForPeople(problem.OriginalPath) + QStringLiteral(": ") +
                         problem.Message);
        ShowWarning(this, QStringLiteral("These pictures could not be put back:\n") +
                              lines.join(QLatin1Char('\n')));
    }
}

// --- compare view ----------------------------------------------------------------------------

bool TFormMain::OpenCompare(int leftRow, int rightRow) {
    // The view is made once, with its signals wired to this window, and reused on every later
    // call.
    if (!CompareView) {
        CompareView = new TCompareView(ListViewMatches, fSearch->CompareParameters(), this);
        connect(CompareView, &TCompareView::DeleteMarkedRequested, this,
                [this] { ToolButtonDeleteClick(); });
        connect(CompareView, &TCompareView::NotDuplicateRequested, this,
                [this](int left, int right) { MarkNotDuplicateOf(left, right); });
        connect(CompareView, &TCompareView::NotDuplicatesRequested, this,
                [this](int group) { MarkGroupNotDuplicates(group); });
    }
    // The pair is judged by the settings the search ran with.
    CompareView->SetParameters(fSearch->CompareParameters());
    // When ShowPair refuses the rows, the view is neither shown nor raised.
    if (!CompareView->ShowPair(leftRow, rightRow))
        return false;
    CompareView->show();
    CompareView->raise();
    CompareView->activateWindow();
    return true;
}

bool TFormMain::CompareSelected() {
    const TMatchesModel* model = ListViewMatches->MatchesModel();
    std::vector<int> rows = ListViewMatches->SelectedRows();
    // When nothing is selected, the current tile stands in as the single choice.
    if (rows.empty() && ListViewMatches->currentIndex().isValid())
        rows.push_back(ListViewMatches->currentIndex().row());
    int left = -1, right = -1;
    if (rows.size() == 2) {
        left = rows[0];
        right = rows[1];
    } else if (rows.size() == 1) {
        const int group = model->GroupOfRow(rows[0]);
        if (model->GroupSize(group) < 2)
            return false;
        const int first = model->GroupFirstRow(group);
        left = rows[0];
        // The partner is the group's first member, or the second one when the chosen tile is the
        // first. Example: for group rows 10..12, row 10 pairs with 11 and row 12 pairs with 10.
        right = rows[0] == first ? first + 1 : first;
    } else {
        return false;
    }
    // The pair is carried by key across the deselection and looked up again for OpenCompare.
    const uint64_t leftKey = model->Key(left), rightKey = model->Key(right);
    // The selection only chose the pair; in the view a selected tile means "marked for
    // deletion", so the pair starts unmarked.
    for (const int row : {left, right})
        ListViewMatches->selectionModel()->select(model->index(row), QItemSelectionModel::Deselect);
    return OpenCompare(model->RowOfKey(leftKey), model->RowOfKey(rightKey));
}

// --- the desktop -----------------------------------------------------------------------------

void TFormMain::ToolButton1Click() {
    // Only the first selected tile's folder is opened. The true argument asks for the containing
    // folder, as the context menu's "Open containing folder" entry does.
    const std::vector<int> rows = ListViewMatches->SelectedRows();
    if (rows.empty())
        return;
    OpenOrExplain(this, ListViewMatches->MatchesModel()->FileData(rows.front()).FileName, true);
}

std::vector<TMatchesModel::TRemovedTile> TFormMain::RemoveVanishedTiles() {
    TMatchesModel* model = ListViewMatches->MatchesModel();
    std::vector<TMatchesModel::TRemovedTile> removed;
    // Walks from the last row to the first, so removing a row shifts only rows that were already
    // checked.
    for (int row = model->ItemCount() - 1; row >= 0; --row) {
        if (PathResolves(model->FileData(row).FileName))
            continue;
        removed.push_back(model->TileAt(row));
        ListViewMatches->RemoveTile(row);
    }
    return removed;
}

void TFormMain::ListViewMatchesContextMenu(int row, const QPoint& globalPosition) {
    TMatchesModel* model = ListViewMatches->MatchesModel();
    // Does nothing for a row outside the list, or while an action or a search runs.
    if (row < 0 || row >= model->ItemCount() || fActionRunning || fSearchRunning)
        return;
    const uint64_t key = model->Key(row);
    const std::string path = model->FileData(row).FileName;
    // Clicked inside a selection of several: the menu acts on all of them, as file managers do.
    const std::vector<int> selected = ListViewMatches->SelectedRows();
    // The menu covers all selected tiles only when the clicked tile is one of several selected
    // ones. A click outside the selection acts on that tile alone.
    const bool many =
        selected.size() > 1 && std::find(selected.begin(), selected.end(), row) != selected.end();
    const auto count = static_cast<qsizetype>(selected.size());
    const QStringList entries =
        many ? QStringList{QStringLiteral("Copy %1 paths").arg(count),
                           QStringLiteral("Move %1 pictures to folder...").arg(count),
                           QStringLiteral("Move %1 pictures to trash").arg(count)}
             : QStringList{QStringLiteral("Open"), QStringLiteral("Open containing folder"),
                           QStringLiteral("Copy path"), QStringLiteral("Rename..."),
                           QStringLiteral("Move to trash")};
    // "Compare with..." lists the other members of the group (two selected: that pair).
    std::vector<std::pair<QString, uint64_t>> compare;
    // With exactly two selected tiles in one group, there is a single compare entry, and its key
    // is the tile that was not clicked.
    if (many && selected.size() == 2 &&
        model->GroupOfRow(selected[0]) == model->GroupOfRow(selected[1])) {
        compare.emplace_back(QStringLiteral("Compare the 2 pictures"),
                             model->Key(selected[0] == row ? selected[1] : selected[0]));
    } else if (!many) {
        const int group = model->GroupOfRow(row);
        for (int r = model->GroupFirstRow(group);
             r < model->GroupFirstRow(group) + model->GroupSize(group); ++r)
            if (r != row)
                compare.emplace_back(CompareEntryPrefix + model->FileData(r).DisplayName(),
                                     model->Key(r));
    }
    // Decisions: "Not a duplicate of ..." the other members (two selected: that pair), the
    // whole group, and forgetting what was decided about this picture.
    std::vector<std::pair<QString, uint64_t>> apart;
    const QString notDuplicates = QStringLiteral("Not duplicates");
    const QString forget = QStringLiteral("Forget this decision");
    // The decision entries mirror the compare targets, one "Not a duplicate of" entry per tile the
    // compare entries name.
    for (const auto& [text, other] : compare) {
        const int r = model->RowOfKey(other);
        apart.emplace_back(NotDuplicatePrefix + model->FileData(r).DisplayName(), other);
    }
    // Marking the whole group is offered only for one tile in a group of at least two. "Forget" is
    // offered only when that tile's picture has stored decisions.
    const bool wholeGroup = !many && model->GroupSize(model->GroupOfRow(row)) >= 2;
    const bool decided = !many && HasDecisions(row);
    QString chosen;
    // The test hook gets every entry as one flat list of full texts, in the menu's order, and
    // returns the chosen text or an empty one.
    if (ContextMenuHook) {
        QStringList all = entries;
        for (const auto& entry : compare)
            all.append(entry.first);
        for (const auto& entry : apart)
            all.append(entry.first);
        if (wholeGroup)
            all.append(notDuplicates);
        if (decided)
            all.append(forget);
        chosen = ContextMenuHook(all);
    } else {
        QMenu menu(this);
        for (const QString& entry : entries)
            menu.addAction(entry);
        if (!compare.empty()) {
            menu.addSeparator();
            // With several tiles the entries go straight into the menu with their full text. For
            // one tile they go into a submenu with the prefix cut off, and the full text rides
            // along as data.
            QMenu* sub = many ? &menu : menu.addMenu(QStringLiteral("Compare with..."));
            for (const auto& entry : compare) {
                QAction* action =
                    sub->addAction(many ? entry.first : entry.first.mid(CompareEntryPrefix.size()));
                action->setData(entry.first);
            }
        }
        if (!apart.empty() || wholeGroup || decided)
            menu.addSeparator();
        if (!apart.empty()) {
            QMenu* sub = many ? &menu : menu.addMenu(NotDuplicatePrefix + QStringLiteral("..."));
            for (const auto& entry : apart) {
                QAction* action =
                    sub->addAction(many ? entry.first : entry.first.mid(NotDuplicatePrefix.size()));
                action->setData(entry.first);
            }
        }
        if (wholeGroup)
            menu.addAction(notDuplicates)->setShortcut(QKeySequence(QStringLiteral("Shift+X")));
        if (decided)
            menu.addAction(forget);
        // Submenu actions report their data (the full text). Plain actions report their text, so
        // both forms match the lists below.
        if (QAction* action = menu.exec(globalPosition))
            chosen = action->data().isValid() ? action->data().toString() : action->text();
    }
    if (chosen.isEmpty())
        return;
    // Decision entries are checked first, then the whole group, forget and compare, and finally
    // the fixed entries. Each one looks the rows up again by key, because the menu's event loop
    // may have moved them.
    for (const auto& [text, other] : apart) {
        if (chosen != text)
            continue;
        MarkNotDuplicateOf(model->RowOfKey(key), model->RowOfKey(other));
        return;
    }
    if (chosen == notDuplicates && wholeGroup) {
        if (const int now = model->RowOfKey(key); now >= 0)
            MarkGroupNotDuplicates(model->GroupOfRow(now));
        return;
    }
    if (chosen == forget && decided) {
        if (const int now = model->RowOfKey(key); now >= 0)
            ForgetDecisionsOf(now);
        return;
    }
    for (const auto& [text, other] : compare) {
        if (chosen != text)
            continue;
        const int now = model->RowOfKey(key), partner = model->RowOfKey(other);
        if (now >= 0 && partner >= 0)
            OpenCompare(now, partner);
        return;
    }
    // For several tiles, entries 0, 1 and 2 are copy, move and trash, and they act on the
    // selection as it is now.
    if (many) {
        // The menu ran an event loop: act on the selection as it is now.
        if (chosen == entries[0]) {
            QStringList paths;
            for (int r : ListViewMatches->SelectedRows())
                paths.append(PathForPeople(model->FileData(r).FileName));
            QApplication::clipboard()->setText(paths.join(QLatin1Char('\n')));
        } else if (chosen == entries[1]) {
            ToolButton5Click();
        } else if (chosen == entries[2]) {
            ToolButtonDeleteClick();
        }
        return;
    }
    // The menu ran an event loop: the tile may have moved or gone meanwhile.
    row = model->RowOfKey(key);
    // For one tile, entries 0 to 4 are open, open folder, copy path, rename and trash. Open, open
    // folder and copy path use the path read before the menu, so they work even if the tile has
    // gone.
    if (chosen == entries[0]) {
        OpenOrExplain(this, path, false);
    } else if (chosen == entries[1]) {
        OpenOrExplain(this, path, true);
    } else if (chosen == entries[2]) {
        QApplication::clipboard()->setText(PathForPeople(path));
    } else if (chosen == entries[3] && row >= 0) {
        RenameTile(row);
        return;
    } else if (chosen == entries[4] && row >= 0) {
        if (ConfirmReferencePictures({row}, QStringLiteral("Delete")))
            TrashRows({row});
        return;
    }
    // Whatever the command did, a tile whose file is gone leaves the list.
    row = model->RowOfKey(key);
    if (row >= 0 && !PathResolves(path))
        ListViewMatches->RemoveTile(row);
}

void TFormMain::RenameTile(int row) {
    TMatchesModel* model = ListViewMatches->MatchesModel();
    const uint64_t key = model->Key(row);
    const std::string path = model->FileData(row).FileName;
    // Splits the path after the last '/': "/pics/IMG_0042.CR2" gives the folder "/pics/" and the
    // name "IMG_0042.CR2". With no '/', npos+1 wraps to 0, so the folder is empty and the whole
    // path is the name.
    const size_t slash = path.find_last_of('/');
    const std::string folder = path.substr(0, slash + 1);
    const QString current = PathForPeople(path.substr(slash + 1));
    const std::optional<QString> answer =
        RenameHook ? RenameHook(current) : AskNewFileName(this, current);
    // Nothing happens on a cancel, or when the trimmed answer equals the current name.
    const QString name = answer.value_or(current).trimmed();
    if (!answer || name == current)
        return;
    // Rejects names that would be empty, reach another folder, or name the folder itself or its
    // parent.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QStringLiteral(".") ||
        name == QStringLiteral("..")) {
        ShowError(this, QStringLiteral("A file name cannot be empty or contain \"/\"."));
        return;
    }
    const std::string target = folder + name.toUtf8().toStdString();
    // Its companions take the new name too (IMG_0042.CR2.xmp becomes trip.CR2.xmp).
    const std::vector<TCompanion> companions = !FormSettings || FormSettings->Options().Companions
                                                   ? CompanionFinder().UnitOf(path)
                                                   : std::vector<TCompanion>();
    const TUnitResult result = RenameUnit(path, companions, target);
    // An existing target is reported by name and checked before the general failure, which would
    // only show result.Error.
    if (result.TargetExists) {
        ShowError(this, QStringLiteral("A file named \"%1\" already exists there.").arg(name));
        return;
    }
    if (result.Status != TUnitResult::Done) {
        ShowError(this, result.Error);
        return;
    }
    // Still the same picture, still a duplicate: the tile stays under its new name.
    if (const int now = model->RowOfKey(key); now >= 0)
        model->RenameTile(now, target);
    // The rename step keeps no tiles. Renamed tells Undo1Click to give the tile its old name back
    // instead of restoring a removed tile.
    TUndoStep step;
    step.Batch.AddUnit(result);
    step.Renamed = true;
    PushUndo(std::move(step));
}

} // namespace qvx
