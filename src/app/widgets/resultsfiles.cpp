// Saved results: the list written as a results JSON (with which members matched which and the
// selection), and such a file or an XML export read back into the list in place of a search.

#include "app/widgets/formmain.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "results/filedata.h"
#include "results/resultsexport.h"
#include "results/resultsimport.h"
#include "results/widgets/formproblems.h"
#include "results/widgets/listviewmatches.h"
#include "results/widgets/matchesmodel.h"
#include "settings/searchoptions.h"
#include "settings/widgets/formsettings.h"
#include "widgets/messagebox.h"

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace qvx {

// Builds the status text after opening, e.g. 3 groups, 2 vanished and 1 changed gives "Opened 3
// groups from name; 3 files dropped (2 gone, 1 changed)."; with nothing dropped it stops after the
// file name with a full stop.
QString TFormMain::OpenedResultsText(size_t groups, const QString& fileName, int64_t vanished,
                                     int64_t changed) {
    QString text =
        QStringLiteral("Opened %1 %2 from %3")
            .arg(groups)
            .arg(groups == 1 ? QStringLiteral("group") : QStringLiteral("groups"), fileName);
    const int64_t dropped = vanished + changed;
    if (dropped == 0)
        return text + QLatin1Char('.');
    // Only nonzero counts are listed, so 0 vanished and 2 changed reads "(2 changed)" with no
    // empty "0 gone" part.
    QStringList why;
    if (vanished > 0)
        why << QStringLiteral("%1 gone").arg(vanished);
    if (changed > 0)
        why << QStringLiteral("%1 changed").arg(changed);
    return text + QStringLiteral("; %1 %2 dropped (%3).")
                      .arg(dropped)
                      .arg(dropped == 1 ? QStringLiteral("file") : QStringLiteral("files"),
                           why.join(QStringLiteral(", ")));
}

// Adds the open and save commands to the given File menu; the object names let other code and
// tests find the actions.
void TFormMain::BuildResultsFileCommands(QMenu* file) {
    OpenResults1 = file->addAction(QStringLiteral("Open results..."));
    OpenResults1->setObjectName(QStringLiteral("OpenResults1"));
    OpenResults1->setToolTip(
        QStringLiteral("Open saved results (or an XML export) instead of searching again"));
    connect(OpenResults1, &QAction::triggered, this, &TFormMain::OpenResults1Click);
    SaveResults1 = file->addAction(QStringLiteral("Save results..."));
    SaveResults1->setObjectName(QStringLiteral("SaveResults1"));
    SaveResults1->setToolTip(
        QStringLiteral("Save the match groups and the selection to open them again later"));
    connect(SaveResults1, &QAction::triggered, this, &TFormMain::SaveResults1Click);
}

// A negative fOpenedAfterSearches means no file was opened; otherwise the list still shows the
// file only while fSearchesStarted equals the count stored at opening, so starting a new search
// after opening at 4 makes this false.
bool TFormMain::ResultsFromFile() const {
    return fOpenedAfterSearches >= 0 && fOpenedAfterSearches == fSearchesStarted;
}

int32_t TFormMain::ResultsAllowedPositions() const {
    // Scores of opened results are shares of what their search allowed.
    if (ResultsFromFile() && fOpenedSummary)
        return fOpenedSummary->Parameters.AllowedDifferentPixels;
    return fSearch->CompareParameters().AllowedDifferentPixels;
}

// Otherwise the summary describes the last search from the current form state: folder, extensions,
// compare parameters, clamped difference option, usable threads, picture count, version and decode
// problems.
TResultsSummary TFormMain::ResultsSummary() const {
    // Results that came from a file keep what it said of their search.
    if (ResultsFromFile() && fOpenedSummary)
        return *fOpenedSummary;
    TResultsSummary summary;
    summary.Folder = fLastSearchFolder;
    summary.Extensions = Extensions;
    summary.Parameters = fSearch->CompareParameters();
    summary.Difference = ClampedSearchOptions(FormSettings->Options()).Difference;
    summary.Threads = UsableCpuCount();
    summary.PictureCount = FileCount;
    summary.ProgramVersion = QStringLiteral(QUORVEX_VERSION);
    for (const TSearchDecodeProblem& problem : fSearch->Problems())
        summary.Problems.push_back({problem.Path, problem.Reason});
    return summary;
}

// Writes the visible match groups, their pairs and the selection to a results JSON; returns false
// and fills error when SaveResultsFile fails.
bool TFormMain::SaveResultsJson(const std::string& fileName, QString* error) const {
    const TMatchesModel* model = ListViewMatches->MatchesModel();
    const std::vector<int> selectedRows = ListViewMatches->SelectedRows();
    // A set gives constant-time lookup when each row is checked for selection below.
    const std::unordered_set<int> selected(selectedRows.begin(), selectedRows.end());
    TResultsSummary summary = ResultsSummary();
    // Pairs are rebuilt from the model here so that GroupPairs gets one entry per saved group, in
    // the same order as groups.
    summary.GroupPairs.clear();
    if (model->HasCollection()) {
        // Opened results keep the collection folders their file named; otherwise those of the last
        // search are used.
        summary.CollectionFolders = ResultsFromFile() && fOpenedSummary
                                        ? fOpenedSummary->CollectionFolders
                                        : fLastCollectionFolders;
        // The lambda holds the model pointer, so it only works while the model lives, which covers
        // the save call below.
        summary.InCollection = [model](const std::string& name) {
            return model->InCollection(name);
        };
    }
    TXmlGroups groups;
    for (int g = 0; g < model->GroupCount(); ++g) {
        // A group with one picture left has nothing to decide any more.
        if (model->GroupSize(g) < 2)
            continue;
        std::vector<TXmlPicture>& group = groups.emplace_back();
        // Maps each file name to its index within this saved group; pairs are stored as these
        // indices, not as names.
        std::unordered_map<std::string_view, int32_t> position;
        for (int k = 0; k < model->GroupSize(g); ++k) {
            const int row = model->GroupFirstRow(g) + k;
            const TFileData& data = model->FileData(row);
            const TFileFacts& facts = model->Facts(row);
            TXmlPicture picture{data.FileName, data.Width, data.Height};
            picture.Via = model->TileAt(row).Via;
            picture.Differing = facts.Differing;
            picture.IdenticalFile = facts.IdenticalFile;
            picture.Selected = selected.contains(row);
            group.push_back(std::move(picture));
            // The keys are views of the model's file name strings, which stay in place for the
            // rest of this loop.
            position.emplace(data.FileName, k);
        }
        // Pairs of tiles that were deleted or moved since go with them.
        std::vector<TResultsPair>& pairs = summary.GroupPairs.emplace_back();
        for (const TMatchItem& pair : model->GroupPairs(g)) {
            const auto first = position.find(pair.FileName1);
            const auto second = position.find(pair.FileName2);
            // A pair is kept only when both files are still in the group and are different
            // members; with members a at 0 and b at 1, a pair naming a and a removed c is dropped.
            if (first != position.end() && second != position.end() &&
                first->second != second->second)
                pairs.push_back({first->second, second->second, pair.Via, pair.Differing});
        }
    }
    // Negative picture counts are written as 0.
    summary.PictureCount = std::max<int64_t>(summary.PictureCount, 0);
    return SaveResultsFile(fileName, ResultsJsonDocument(groups, summary), error);
}

// Refuses to save an empty list; otherwise asks for a .json name, defaulting to the last results
// name used.
void TFormMain::SaveResults1Click() {
    if (ListViewMatches->ItemCount() == 0) {
        ShowError(this, QStringLiteral("The match list is empty."));
        return;
    }
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("SaveDialogResults"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("json"));
    dialog.setNameFilter(QStringLiteral("Quorvex results (*.json)"));
    dialog.selectFile(fLastResultsName.isEmpty() ? QStringLiteral("Quorvex Results.json")
                                                 : fLastResultsName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // Remembered so that the next open or save dialog starts at the same file.
    fLastResultsName = dialog.selectedFiles().constFirst();
    const std::string fileName = NativePath(fLastResultsName).toStdString();
    QString error;
    if (!SaveResultsJson(fileName, &error)) {
        ShowError(this, error);
        return;
    }
    SetFirstPanel(QStringLiteral("Results saved to %1.").arg(FileNamePart(fileName)));
}

// Opening is ignored while a search runs, since that search is filling the list.
void TFormMain::OpenResults1Click() {
    if (fSearchRunning)
        return;
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("OpenDialogResults"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(
        {QStringLiteral("Quorvex results (*.json *.xml)"), QStringLiteral("All files (*)")});
    if (!fLastResultsName.isEmpty())
        dialog.selectFile(fLastResultsName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    fLastResultsName = dialog.selectedFiles().constFirst();
    OpenResultsFile(NativePath(fLastResultsName).toStdString());
}

// Returns true only when the file was read and the list was replaced; a failed read or a declined
// prompt leaves the list and state unchanged.
bool TFormMain::OpenResultsFile(const std::string& fileName) {
    if (fSearchRunning)
        return false; // the running search fills the list
    // Read and checked before anything is asked or cleared: a file that cannot be opened
    // leaves the list alone.
    const TResultsImport read = ReadResultsFile(fileName);
    if (!read.Opened()) {
        ShowError(this, read.Error);
        return false;
    }
    if (ListViewMatches->ItemCount() > 0 &&
        Ask(this, QStringLiteral("Match list is not empty.\nDo you want to clear the list?"),
            QMessageBox::Yes | QMessageBox::Cancel) != QMessageBox::Yes)
        return false;
    // The old list, the undo stack and the problem notice are cleared only after the user agreed.
    ListViewMatches->ClearMatches();
    fUndo.clear(); // the tiles an undo would bring back are gone
    UpdateUndo();
    ProblemsNotice->SetProblems({}); // the last search's, not these results'

    // Storing the summary and the current search count makes ResultsFromFile true until another
    // search starts.
    fOpenedSummary = read.Summary;
    fOpenedAfterSearches = fSearchesStarted;
    TMatchesModel* model = ListViewMatches->MatchesModel();
    // Set before any group is added so the scores use what the saved search allowed.
    model->SetAllowedPositions(ResultsAllowedPositions());
    // A search against a collection marked the collection's pictures: they stay references.
    std::shared_ptr<std::unordered_set<std::string>> newPictures;
    for (const TImportedGroup& group : read.Groups) {
        if (!group.Collection.empty())
            newPictures = std::make_shared<std::unordered_set<std::string>>();
    }
    if (newPictures) {
        for (const TImportedGroup& group : read.Groups) {
            for (size_t k = 0; k < group.Members.size(); ++k) {
                // Collection holds member indices and binary_search needs them sorted ascending;
                // with Members a, b, c and Collection {0}, b and c become new pictures.
                if (!std::binary_search(group.Collection.begin(), group.Collection.end(),
                                        static_cast<int>(k)))
                    newPictures->insert(group.Members[k].FileName);
            }
        }
    }
    model->SetNewPictures(std::move(newPictures));
    // Rebuilt groups follow the grouping the saved search used.
    model->SetNoChaining(fOpenedSummary && fOpenedSummary->Parameters.Match.NoChaining);

    // Selections are collected as group and member indices during the bulk add and applied only
    // after EndBulkUpdate and clearSelection, so rows exist and old selection is gone.
    std::vector<TMemberRef> selection;
    ListViewMatches->BeginBulkUpdate();
    for (size_t g = 0; g < read.Groups.size(); ++g) {
        const TImportedGroup& group = read.Groups[g];
        model->AddMatchGroup(group.Members, group.Pairs);
        for (const int member : group.Selected)
            selection.push_back({g, static_cast<size_t>(member)});
    }
    ListViewMatches->EndBulkUpdate();
    ListViewMatches->clearSelection();
    SelectMembers(selection);

    SetLabel(LabelSimilarPicturesFoundValue, QString::number(model->MatchedTileCount()));
    SetLabel(LabelPicturesFoundValue,
             QString::number(read.Summary ? read.Summary->PictureCount : model->ItemCount()));
    SetLabel(LabelWorkLeftValue, QStringLiteral("0"));
    SetLabel(LabelEstimatedTimeValue, QStringLiteral("00:00:00"));
    ProgressBar->setValue(0);
    // With no groups the list shows a note instead of staying blank.
    ListViewMatches->SetEmptyText(read.Groups.empty() ? QStringLiteral("No similar pictures left.")
                                                      : QString());
    const QString text = OpenedResultsText(read.Groups.size(), FileNamePart(fileName),
                                           read.DroppedVanished, read.DroppedChanged);
    SetStatusText(text);
    SetFirstPanel(text);
    return true;
}

} // namespace qvx
