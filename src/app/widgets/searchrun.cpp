// The window's side of a search: Start and Stop, the location and the options a search takes,
// the progress display, the hand-over of the match groups, the XML export and the unattended
// command-line run. The search itself runs in TSearch.

#include "app/commandline.h"
#include "app/widgets/formmain.h"
#include "discovery/widgets/formdialoglotofpictures.h"
#include "discovery/widgets/formselectlocation.h"
#include "picture/loadthreads.h"
#include "picture/picturetable.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "results/widgets/formproblems.h"
#include "results/widgets/listviewmatches.h"
#include "results/widgets/matchesmodel.h"
#include "results/xmlexport.h"
#include "search/progresstext.h"
#include "search/search.h"
#include "search/searchrequest.h"
#include "settings/settingsstore.h"
#include "settings/widgets/formsettings.h"
#include "settings/widgets/referencefolders.h"
#include "widgets/messagebox.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <unordered_set>

namespace qvx {

namespace {

// Least time between two event turns while match groups are handed to the list; only
// MatchGroupsAbortRequested reads it, timing with fHandOverPump.
constexpr int HandOverPumpMs = 20;

// Writes the text as UTF-8 with a line end and flushes at once, so each message is out before the
// run continues or the program exits.
void PrintToStandardError(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
}

} // namespace

// --- small helpers ---------------------------------------------------------------------------

void TFormMain::SetLabel(QLabel* label, const QString& text) {
    label->setText(text);
    // repaint paints at once, so the label shows the text even when no event turn runs before the
    // next update.
    label->repaint();
}

// The label is always set; StatusTextHook, when one is set, also gets every status text.
void TFormMain::SetStatusText(const QString& text) {
    SetLabel(LabelCurrentFileNameValue, text);
    if (StatusTextHook)
        StatusTextHook(text);
}

void TFormMain::SetFirstPanel(const QString& text) {
    StatusPanels[0]->setText(text);
}

void TFormMain::PumpEvents() {
    // Handles the pending events once without waiting, so clicks such as Stop are seen during long
    // work.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Sleeps one poll interval while the window keeps handling its events.
void TFormMain::SearchWait(int milliseconds) {
    QEventLoop loop;
    // The timer belongs to the local loop, so it quits exactly this nested loop, during which the
    // window's events keep being handled.
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Must follow every change of fSearchRunning: finding, saving, opening results and clearing the
// cache are all off while a search runs.
void TFormMain::EnableCommands() {
    ToolButtonFind->setEnabled(!fSearchRunning);
    SaveResultsAsXMLFile1->setEnabled(!fSearchRunning);
    SaveResults1->setEnabled(!fSearchRunning);
    OpenResults1->setEnabled(!fSearchRunning);
    FormSettings->SetClearCacheAllowed(!fSearchRunning);
}

// --- Start and Stop --------------------------------------------------------------------------

void TFormMain::ToolButtonFindClick() {
    if (fSearchRunning)
        return; // the running search's threads still read the file list and the table

    // Checked before anything starts; in an unattended run this refusal leaves fSearchesStarted
    // unchanged, which StartCommandLineMode reports as a failed action.
    if (!FormSettings->OpenCLChoiceComplete()) {
        ShowError(this, QStringLiteral("OpenCL accelerated search selected but no OpenCL device "
                                       "is selected. Please check settings!"));
        return;
    }

    // A command-line folder that exists skips the location dialog and the question about clearing
    // the list, with debug mode off.
    if (!CommandLineFolder.empty() && DirectoryExists(CommandLineFolder)) {
        fDebugMode = false;
        SetLabel(LabelSimilarPicturesFoundValue, QStringLiteral("0"));
        StartSearch(CommandLineFolder);
        return;
    }

    // The location dialog comes before the clear question; cancelling either leaves the list and
    // the undo tiles untouched.
    if (FormSelectLocation->exec() != QDialog::Accepted)
        return;
    if (ListViewMatches->ItemCount() > 0) {
        if (Ask(this, QStringLiteral("Match list is not empty.\nDo you want to clear the list?"),
                QMessageBox::Yes | QMessageBox::Cancel) != QMessageBox::Yes)
            return;
        ListViewMatches->ClearMatches();
        fUndo.clear(); // the tiles an undo would bring back are gone
        UpdateUndo();
    }
    SetLabel(LabelSimilarPicturesFoundValue, QStringLiteral("0"));

    const std::optional<std::string> folder = FormSelectLocation->ChosenFolder();
    if (!folder)
        return; // no location chosen at all
    // Read from the dialog only when the location was chosen there.
    fDebugMode = FormSelectLocation->DebugModeChecked();
    StartSearch(*folder);
}

void TFormMain::ToolButtonStopClick() {
    const QString question = QStringLiteral("Are you sure you want to abort processing?");
    // In an unattended run the stop is taken without a question and the question text goes to
    // standard error.
    if (QuitAfterCommandLine)
        PrintToStandardError(question); // a click during an unattended run is the answer
    else if (Ask(this, question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // A stop is requested even when no search runs; the aborted texts and the empty bar are then
    // shown at once.
    fSearch->RequestStop();
    if (fSearchRunning) {
        // The search ends its threads and frees its pictures at its next wait, then says
        // "Search aborted." itself.
        SetStatusText(QStringLiteral("Stopping processing threads, please wait..."));
        return;
    }
    SetStatusText(QStringLiteral("Search aborted."));
    SetFirstPanel(QStringLiteral("Search aborted."));
    ProgressBar->setValue(0);
}

// --- the search ----------------------------------------------------------------------------

void TFormMain::CreateExtensionList() {
    Extensions = FormSettings->EnabledExtensions();
}

void TFormMain::StartSearch(const std::string& folder) {
    // A second start while the search object still runs does nothing.
    if (fSearch->Running())
        return;
    fSearchFailed = false;
    // Counted before any check below, so a start that ends on a missing collection folder still
    // counts, with fSearchFailed set.
    ++fSearchesStarted;
    fLastSearchFolder = folder;
    fSearchRunning = true;
    EnableCommands();
    // Clears what the previous search left in the list's empty text and the problems notice.
    ListViewMatches->SetEmptyText({});
    ProblemsNotice->SetProblems({});
    FileCount = 0;
    CreateExtensionList();

    TSearchRequest request = SearchRequestOf(FormSettings->Options(), folder);
    request.CollectionFolders = FormSettings->CollectionFolders->NativeFolders();
    // The command-line collection folders join only a search of the command-line folder.
    if (folder == CommandLineFolder)
        request.CollectionFolders.insert(request.CollectionFolders.end(),
                                         CommandLineAgainst.begin(), CommandLineAgainst.end());
    fLastCollectionFolders = request.CollectionFolders;
    TMatchesModel* model = ListViewMatches->MatchesModel();
    // No picture is marked new until this search has its file list.
    model->SetNewPictures(nullptr);
    for (const std::string& collection : request.CollectionFolders) {
        if (!DirectoryExists(collection)) {
            // Searched without it, the collection's copies would all look new.
            ShowError(
                this,
                QStringLiteral("Collection folder not found: %1").arg(PathForPeople(collection)));
            // Ends here without running: failed, not running, commands enabled again.
            fSearchFailed = true;
            fSearchRunning = false;
            EnableCommands();
            return;
        }
    }
    // Read once the walks are over, so what is changed meanwhile still counts.
    request.TakeParameters = [this] { return FormSettings->CompareParameters(); };
    request.TakeOpenCLChoice = [this] {
        return TOpenCLChoice{FormSettings->ComboBoxOpenCLPlatform->currentIndex(),
                             FormSettings->ComboBoxOpenCLDevice->currentIndex(),
                             FormSettings->CheckBoxOpenCLLowRAM->isChecked()};
    };
    request.DebugMode = fDebugMode;
    request.DebugCrashFile = NativePath(DebugCrashFile).toStdString();
    request.NoCountWarning = NoCountWarning;
    request.DecodeProblemsToStandardError = QuitAfterCommandLine;
    if (fDebugMode)
        request.Decoders.MessagesLog = NativePath(DecoderMessagesLogName()).toStdString();
    request.Decisions = Decisions();
    request.KeepGroupPairs = true;
    // Run yields its outcome only when the search is over, so everything after it tidies up this
    // search.
    const TSearchOutcome outcome = fSearch->Run(request);
    fSearchFailed = outcome == TSearchOutcome::Failed;
    // File list entries before CollectionFrom are the new pictures; a negative value means no
    // split. With 5 files and CollectionFrom 3 the first three names form the set handed to the
    // model.
    if (fSearch->CollectionFrom() >= 0) {
        const auto& files = fSearch->FileList();
        model->SetNewPictures(std::make_shared<const std::unordered_set<std::string>>(
            files.begin(), files.begin() + fSearch->CollectionFrom()));
    }
    // Also after a stop: what was found unreadable by then is still worth seeing.
    ProblemsNotice->SetProblems(ProblemFilesOf(fSearch->Problems()));
    // Only an abort empties the bar; the empty-list text is set only for a completed search or one
    // with no pictures.
    if (outcome == TSearchOutcome::Aborted)
        ProgressBar->setValue(0);
    if (outcome == TSearchOutcome::Completed || outcome == TSearchOutcome::NoPictures)
        ListViewMatches->SetEmptyText(QStringLiteral("No similar pictures found."));

    fSearchRunning = false;
    EnableCommands();
    // The close is queued for a later event turn, so it happens after StartSearch has returned.
    if (fCloseAfterSearch)
        QTimer::singleShot(0, this, &QWidget::close);
}

void TFormMain::TerminateLoadThreads() {
    fSearch->TerminateLoadThreads();
}

void TFormMain::TerminateCompareThreads() {
    fSearch->TerminateCompareThreads();
}

// --- progress display ------------------------------------------------------------------------

void TFormMain::SearchStatus(const QString& text) {
    SetStatusText(text);
}

void TFormMain::SearchFirstPanel(const QString& text) {
    SetFirstPanel(text);
}

void TFormMain::SearchPicturesFound(int64_t count, bool final) {
    // FileCount follows each report; the label is painted at once only for the final count.
    FileCount = count;
    LabelPicturesFoundValue->setText(QString::number(count));
    if (final)
        LabelPicturesFoundValue->repaint();
}

void TFormMain::SearchWorkLeft(int64_t left, bool final) {
    // Counts on the way are only set and get painted at the next event turn; the final count is
    // painted at once whether or not its text changed.
    const QString text = QString::number(left);
    if (!final)
        LabelWorkLeftValue->setText(text);
    else if (LabelWorkLeftValue->text() != text)
        SetLabel(LabelWorkLeftValue, text);
    else
        LabelWorkLeftValue->repaint();
}

void TFormMain::SearchEstimatedTime(const QString& text) {
    // Unchanged values cause no repaint.
    if (LabelEstimatedTimeValue->text() != text)
        SetLabel(LabelEstimatedTimeValue, text);
}

void TFormMain::SearchPercent(int percent) {
    // Each percent change is painted at once; the same percent again costs nothing.
    if (ProgressBar->value() != percent) {
        ProgressBar->setValue(percent);
        ProgressBar->repaint();
    }
}

bool TFormMain::SearchContinueWithManyPictures(int64_t count) {
    // Returning false tells the search not to go on with this many pictures.
    if (QuitAfterCommandLine) {
        // Nobody can answer, and the dialog's default is Cancel.
        PrintToStandardError(TFormDialogLotOfPictures::InformationText(count) +
                             QStringLiteral(" Add --nocountwarning to search them all the same."));
        return false;
    }
    return AskContinueWithManyPictures(this, count);
}

void TFormMain::SearchPumpEvents() {
    PumpEvents();
}

void TFormMain::SearchError(const QString& text) {
    ShowError(this, text);
}

void TFormMain::SearchNotice(const QString& text) {
    if (QuitAfterCommandLine) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        return;
    }
    // The search goes on: a note that does not wait for an answer.
    auto* box =
        new QMessageBox(QMessageBox::Information, windowTitle(), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

// --- match groups ----------------------------------------------------------------------------

void TFormMain::MatchGroupsCreating() {
    SetStatusText(QStringLiteral("Creating matching groups..."));
}

void TFormMain::MatchGroupsReady(std::size_t) {
    // Invalidated so the first abort check of this hand-over pumps events at once.
    fHandOverPump.invalidate();
    SetStatusText(QStringLiteral("Loading matching pictures..."));
    // Groups rebuilt after a marking follow the grouping this search used.
    ListViewMatches->MatchesModel()->SetNoChaining(fSearch->CompareParameters().Match.NoChaining);
    // The bulk update started here is ended in MatchGroupsFinished.
    ListViewMatches->BeginBulkUpdate();
}

void TFormMain::AddMatchGroupToList(const TMatchGroup& group) {
    // A group without pairs.
    AddMatchGroupWithPairs(group, {});
}

void TFormMain::AddMatchGroupWithPairs(const TMatchGroup& group,
                                       std::span<const TMatchItem> pairs) {
    ListViewMatches->AddMatchGroupToList(group, {pairs.begin(), pairs.end()});
    // The count is only set here; it gets painted at the next event turn.
    LabelSimilarPicturesFoundValue->setText(QString::number(ListViewMatches->ItemCount()));
}

bool TFormMain::MatchGroupsAbortRequested() {
    // Asked every few groups; a turn of the window repaints the scroll bar and the count, so
    // 100 000 groups would spend most of their hand-over painting. A turn every 20 ms keeps
    // the window as responsive.
    if (!fHandOverPump.isValid() || fHandOverPump.elapsed() >= HandOverPumpMs) {
        PumpEvents();
        fHandOverPump.start();
    }
    // Read after pumping, so a Stop click handled during that turn is already seen.
    if (!fSearch->AbortRequested())
        return false;
    SetStatusText(QStringLiteral("Search aborted."));
    SetFirstPanel(QStringLiteral("Search aborted."));
    return true;
}

void TFormMain::MatchGroupsFinished(bool) {
    // Ends the bulk update from MatchGroupsReady and paints the final count at once.
    ListViewMatches->EndBulkUpdate();
    SetLabel(LabelSimilarPicturesFoundValue, QString::number(ListViewMatches->ItemCount()));
}

// --- XML export ------------------------------------------------------------------------------

void TFormMain::SaveResultsAsXMLFile(const std::string& fileName) {
    // Each group of tiles becomes an XML group of name, width and height in list order; a save
    // error is thrown so each caller chooses between a dialog and standard error.
    TXmlGroups groups;
    for (const std::vector<TFileData>& tiles : ListViewMatches->Groups()) {
        std::vector<TXmlPicture>& group = groups.emplace_back();
        for (const TFileData& tile : tiles)
            group.push_back({tile.FileName, tile.Width, tile.Height});
    }
    QString error;
    if (!SaveResultsXml(fileName, groups, &error))
        throw std::runtime_error(error.toStdString());
}

void TFormMain::SaveResultsAsXMLFile1Click() {
    // An empty list is refused before any dialog opens.
    if (ListViewMatches->ItemCount() == 0) {
        ShowError(this, QStringLiteral("The match list is empty."));
        return;
    }
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("SaveDialogXML"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("xml"));
    dialog.setNameFilter(QStringLiteral("XML Files (*.xml)"));
    // An existing file is overwritten without asking.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.selectFile(fLastXmlName.isEmpty() ? QStringLiteral("Quorvex Matches.xml")
                                             : fLastXmlName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // The chosen name is kept for the next export even if saving fails.
    fLastXmlName = dialog.selectedFiles().constFirst();
    try {
        SaveResultsAsXMLFile(NativePath(fLastXmlName).toStdString());
    } catch (const std::exception& error) {
        ShowError(this, QString::fromUtf8(error.what()));
    }
}

// --- unattended runs -------------------------------------------------------------------------

void TFormMain::SetCommandLine(std::vector<std::string> arguments) {
    fArguments = std::move(arguments);
    // Parsed here only to learn whether the run quits when done.
    if (ParseCommandLine(fArguments).Quit) {
        // Nobody is there to answer: texts go to standard error, questions get the safe answer.
        QuitAfterCommandLine = true;
        // Every message goes to standard error and a question gets No before Cancel before Ok,
        // e.g. Yes|No gives No and Yes|Cancel gives Cancel.
        SetMessageHook([](TMessageKind, const QString& text, QMessageBox::StandardButtons buttons) {
            PrintToStandardError(text);
            if (buttons & QMessageBox::No)
                return QMessageBox::No;
            if (buttons & QMessageBox::Cancel)
                return QMessageBox::Cancel;
            return QMessageBox::Ok;
        });
    }
}

void TFormMain::StartCommandLineMode() {
    // Parsed again in full; the fields set here are what ToolButtonFindClick and StartSearch read.
    const TCommandLineOptions options = ParseCommandLine(fArguments);
    CommandLineFolder = options.Folder;
    CommandLineAgainst = options.Against;
    QuitAfterCommandLine = options.Quit;
    NoCountWarning = options.NoCountWarning;
    // No thumbnails are made for a run that quits.
    if (ListViewMatches)
        ListViewMatches->SetThumbnailsEnabled(!QuitAfterCommandLine);

    int code = ecOK;
    // Acts only in a quitting run: keeps the code, closes the window and ends the event loop with
    // it; otherwise the window stays open.
    auto finish = [this, &code] {
        if (QuitAfterCommandLine) {
            fExitCode = code;
            close();
            QCoreApplication::exit(code);
        }
    };

    // A preset or priority that does not exist ends the run before anything runs.
    if (!options.Error.isEmpty()) {
        ShowError(this, options.Error);
        code = ecBadArguments;
        finish();
        return;
    }
    // For this run: the dialog's controls show them, unsaved.
    if (options.Preset)
        FormSettings->ApplyPreset(*options.Preset);
    if (options.Priority)
        FormSettings->ComboBoxPriority->setCurrentIndex(static_cast<int>(*options.Priority));
    if (options.Quick)
        FormSettings->CheckBoxQuickScan->setChecked(true);

    // Folders are checked before anything runs; a missing one ends the run.
    QString missing;
    // Checked in this order: move-to folder, search folder (only when no results file is opened),
    // collection folders; the first missing one is the message reported.
    if (!options.MoveTo.empty() && !DirectoryExists(options.MoveTo))
        missing = QStringLiteral("Move to folder specified in command line arguments could not be "
                                 "found.");
    else if (options.OpenResults.empty() && !CommandLineFolder.empty() &&
             !DirectoryExists(CommandLineFolder))
        missing = QStringLiteral("Search folder specified in command line arguments could not be "
                                 "found.");
    for (const std::string& collection : options.Against) {
        if (missing.isEmpty() && !DirectoryExists(collection))
            missing =
                QStringLiteral("Collection folder not found: %1").arg(PathForPeople(collection));
    }
    // Having neither a search folder nor a results file also ends the run.
    if (!missing.isEmpty() || (CommandLineFolder.empty() && options.OpenResults.empty())) {
        if (!missing.isEmpty())
            ShowError(this, missing);
        else
            PrintToStandardError(QStringLiteral("No search folder given: use --folder FOLDER."));
        code = ecBadArguments;
        finish();
        return;
    }

    // Compared after the click to tell a refused start from a search that ran.
    const int searchesBefore = fSearchesStarted;
    if (!options.OpenResults.empty()) {
        // Saved results in place of the search; a file that cannot be opened ends the run.
        if (!OpenResultsFile(options.OpenResults)) {
            code = ecBadArguments;
            finish();
            return;
        }
    } else {
        // The search runs to its end inside this call; e.g. a stop during it gives ecAborted, a
        // refused start or error ecActionFailed.
        ToolButtonFindClick();
        if (fSearchesStarted == searchesBefore || fSearchFailed) {
            code = ecActionFailed; // refused by the start check, or an error ended it
        } else if (fSearch->AbortRequested() || fCloseAfterSearch) {
            code = ecAborted;
        }
    }

    // Skipped when the window is closing or the search failed; an export error changes only an OK
    // code.
    if (!options.Xml.empty() && !fCloseAfterSearch && !fSearchFailed) {
        try {
            SaveResultsAsXMLFile(options.Xml);
        } catch (const std::exception& error) {
            const QString text = QString::fromUtf8(error.what());
            if (QuitAfterCommandLine)
                PrintToStandardError(text);
            else
                ShowError(this, text);
            if (code == ecOK)
                code = ecActionFailed;
        }
    }
    // Each selection is followed at once by the delete or the move.
    if (!fCloseAfterSearch && !fSearchFailed) {
        // Delete wins over move; a failing selection marks the run failed but the later selections
        // still run.
        for (const TSelectByCriteria criteria : options.Selections) {
            SelectByCriteria(criteria);
            bool ok = true;
            if (options.Delete)
                ok = ToolButtonDeleteClick();
            else if (!options.MoveTo.empty())
                ok = MoveSelectedFilesToFolder(options.MoveTo);
            if (!ok && code == ecOK)
                code = ecActionFailed;
        }
    }
    finish();
}

} // namespace qvx
