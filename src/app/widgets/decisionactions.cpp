// Marking pictures as not duplicates: the decision goes to the store by content, the marked
// pairs leave the view at once, and an undo step takes the marking back.

#include "app/widgets/formmain.h"
#include "compare/decisions.h"
#include "platform/files.h"
#include "results/widgets/listviewmatches.h"
#include "results/widgets/matchesmodel.h"
#include "widgets/messagebox.h"

#include <QApplication>
#include <QCursor>

#include <map>

namespace qvx {

// One undo step of a marking: the model's regrouping to reverse, the pairs this marking newly
// stored, and how many pairs it covered. MarkPairs fills it and UndoMarking reads it back.
struct TMarkingStep {
    TMatchesModel::TRegroupStep Regroup;
    std::vector<TDecisionPair> Added; ///< stored by this marking (not before it)
    // Counts every pair asked for, including ones the store already held, so it can exceed
    // Added.size().
    int Pairs = 0;
};

// Opens the store on the first call and never again, so a notice from opening is reported once: to
// the log in command-line runs, in a warning box otherwise. Returns null when the store is missing
// or not Usable, so callers must check.
TDecisionStore* TFormMain::Decisions() {
    if (!fDecisionsOpened) {
        fDecisionsOpened = true;
        fDecisions = std::make_unique<TDecisionStore>();
        // Said once: the search goes on without the stored decisions or with a new store.
        if (!fDecisions->Notice().isEmpty()) {
            if (QuitAfterCommandLine)
                qWarning("%s", qPrintable(fDecisions->Notice()));
            else
                ShowWarning(this, fDecisions->Notice());
        }
    }
    return fDecisions && fDecisions->Usable() ? fDecisions.get() : nullptr;
}

// All or nothing. A key missing from the list or outside the group, an unreadable file or a store
// failure returns false before the view or the undo list changes. It is refused while an action or
// a search runs.
bool TFormMain::MarkPairs(int group, const std::vector<std::pair<uint64_t, uint64_t>>& keys) {
    TMatchesModel* model = ListViewMatches->MatchesModel();
    TDecisionStore* store = Decisions();
    if (!store || keys.empty() || fActionRunning || fSearchRunning)
        return false;
    std::vector<std::string> paths;
    std::vector<std::pair<std::string, std::string>> names;
    // Maps each file name to its slot in paths, so a file in several pairs is hashed once. The
    // pairs (A,B), (A,C), (B,C) give paths [A,B,C]: three reads instead of six.
    std::map<std::string, size_t> indexOf;
    for (const auto& [a, b] : keys) {
        const int ra = model->RowOfKey(a), rb = model->RowOfKey(b);
        if (ra < 0 || rb < 0 || model->GroupOfRow(ra) != group || model->GroupOfRow(rb) != group)
            return false;
        const std::string& na = model->FileData(ra).FileName;
        const std::string& nb = model->FileData(rb).FileName;
        for (const std::string* name : {&na, &nb})
            if (indexOf.emplace(*name, paths.size()).second)
                paths.push_back(*name);
        names.emplace_back(na, nb);
    }
    // Kept by content: each file is read once (or taken from the memo while unchanged).
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    // One result per entry of paths, in the same order; an empty one marks a file that could not
    // be read.
    const std::vector<std::optional<TContentHash>> hashes = store->HashesOf(paths);
    QApplication::restoreOverrideCursor();
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!hashes[i]) {
            ShowError(this, QStringLiteral("%1 cannot be read, so no decision about it can be "
                                           "kept.")
                                .arg(PathForPeople(paths[i])));
            return false;
        }
    }
    std::vector<TDecisionPair> pairs;
    for (const auto& [a, b] : names)
        pairs.push_back(TDecisionPair::Of(*hashes[indexOf[a]], *hashes[indexOf[b]]));
    // Undo takes back only what this marking stored, not a decision taken before it.
    auto marking = std::make_shared<TMarkingStep>();
    QString error;
    // On failure the error is shown, and the view and the undo list stay as they were.
    if (!store->Add(pairs, &error, nullptr, &marking->Added)) {
        ShowError(this, error);
        return false;
    }
    marking->Pairs = static_cast<int>(names.size());
    // Kept in the step so UndoPairsAside can rebuild the groups. TilesLeft counts the pictures
    // that dropped out of the list.
    marking->Regroup = model->SetPairsAside(group, names, fSearch->FileList());
    TUndoStep step;
    step.Marking = marking;
    PushUndo(std::move(step));
    // Three pairs with two pictures leaving give "3 pairs marked as not duplicates. 2 picture(s)
    // left the list."; with none leaving, the second sentence is left off.
    SetStatusText(
        (marking->Pairs == 1
             ? QStringLiteral("1 pair marked as not duplicates.")
             : QStringLiteral("%1 pairs marked as not duplicates.").arg(marking->Pairs)) +
        (marking->Regroup.TilesLeft > 0
             ? QStringLiteral(" %1 picture(s) left the list.").arg(marking->Regroup.TilesLeft)
             : QString()));
    return true;
}

// Removes only the pairs this marking added, then restores the view. A store error is shown, but
// the view is still restored; with no usable store only the view is restored.
void TFormMain::UndoMarking(const TMarkingStep& marking) {
    QString error;
    if (TDecisionStore* store = Decisions(); store && !store->Remove(marking.Added, &error))
        ShowError(this, error);
    ListViewMatches->MatchesModel()->UndoPairsAside(marking.Regroup);
    SetStatusText(QStringLiteral("Marking taken back."));
}

// Pairs of the newest undo step when it is a marking; 0 when the undo list is empty or its last
// step is something else.
int TFormMain::UndoMarkingPairs() const {
    return fUndo.empty() || !fUndo.back().Marking ? 0 : fUndo.back().Marking->Pairs;
}

// Both rows must exist, differ and share a group; otherwise it returns false and changes nothing.
bool TFormMain::MarkNotDuplicateOf(int row, int otherRow) {
    const TMatchesModel* model = ListViewMatches->MatchesModel();
    if (row < 0 || otherRow < 0 || row == otherRow || row >= model->ItemCount() ||
        otherRow >= model->ItemCount() || model->GroupOfRow(row) != model->GroupOfRow(otherRow))
        return false;
    return MarkPairs(model->GroupOfRow(row), {{model->Key(row), model->Key(otherRow)}});
}

// Takes the group's rows as the run of GroupSize rows from GroupFirstRow. n pictures give n(n-1)/2
// pairs, so four give six; groups of fewer than two are refused.
bool TFormMain::MarkGroupNotDuplicates(int group) {
    const TMatchesModel* model = ListViewMatches->MatchesModel();
    if (group < 0 || group >= model->GroupCount() || model->GroupSize(group) < 2)
        return false;
    std::vector<std::pair<uint64_t, uint64_t>> keys;
    const int first = model->GroupFirstRow(group), end = first + model->GroupSize(group);
    for (int a = first; a < end; ++a)
        for (int b = a + 1; b < end; ++b)
            keys.emplace_back(model->Key(a), model->Key(b));
    return MarkPairs(group, keys);
}

// For a whole group, the current row's group is used, or else the first selected row's. Otherwise
// two selected rows form one pair, or one row whose group holds exactly two pictures marks that
// pair. Anything else leaves a hint and returns false.
bool TFormMain::MarkSelectedNotDuplicates(bool wholeGroup) {
    const TMatchesModel* model = ListViewMatches->MatchesModel();
    std::vector<int> rows = ListViewMatches->SelectedRows();
    const int current =
        ListViewMatches->currentIndex().isValid() ? ListViewMatches->currentIndex().row() : -1;
    if (wholeGroup) {
        const int row = current >= 0 ? current : (rows.empty() ? -1 : rows.front());
        return row >= 0 && MarkGroupNotDuplicates(model->GroupOfRow(row));
    }
    if (rows.size() == 2)
        return MarkNotDuplicateOf(rows[0], rows[1]);
    // With no selection, or more than two selected rows, the current row decides.
    const int row = rows.size() == 1 ? rows.front() : current;
    if (row >= 0 && model->GroupSize(model->GroupOfRow(row)) == 2) {
        const int first = model->GroupFirstRow(model->GroupOfRow(row));
        return MarkNotDuplicateOf(first, first + 1);
    }
    SetStatusText(QStringLiteral("Select the two pictures that are not duplicates (or press "
                                 "Shift+X for the whole group)."));
    return false;
}

// An empty store answers false at once, without hashing the file.
bool TFormMain::HasDecisions(int row) {
    const TMatchesModel* model = ListViewMatches->MatchesModel();
    TDecisionStore* store = Decisions();
    if (!store || row < 0 || row >= model->ItemCount() || store->Count() == 0)
        return false;
    const std::optional<TContentHash> hash = store->HashOf(model->FileData(row).FileName);
    return hash && !store->Involving(*hash).empty();
}

// Returns how many decisions were removed. It returns 0 when there is no store, the row is out of
// range or the file cannot be hashed, and also when removal fails, which shows the error.
int TFormMain::ForgetDecisionsOf(int row) {
    const TMatchesModel* model = ListViewMatches->MatchesModel();
    TDecisionStore* store = Decisions();
    if (!store || row < 0 || row >= model->ItemCount())
        return 0;
    const std::optional<TContentHash> hash = store->HashOf(model->FileData(row).FileName);
    if (!hash)
        return 0;
    const std::vector<TDecisionPair> pairs = store->Involving(*hash);
    QString error;
    if (!store->Remove(pairs, &error)) {
        ShowError(this, error);
        return 0;
    }
    const auto count = static_cast<int>(pairs.size());
    SetStatusText(QStringLiteral("%1 decision(s) about %2 forgotten; the next search shows its "
                                 "pairs again.")
                      .arg(count)
                      .arg(model->Caption(row)));
    return count;
}

} // namespace qvx
