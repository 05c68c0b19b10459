// The run of one search: Start and Stop, the count and list passes, the load and compare
// stages with their wait loops, the progress display, the hand-over of the match groups, the
// XML export and the unattended command-line run.

#include "app/commandline.h"
#include "app/formmain.h"
#include "app/progresstext.h"
#include "compare/compareengine.h"
#include "compare/fastcompare.h"
#include "discovery/extensions.h"
#include "discovery/filesprocess.h"
#include "discovery/formdialoglotofpictures.h"
#include "discovery/formselectlocation.h"
#include "picture/loadthreads.h"
#include "picture/picturetable.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "settings/formsettings.h"
#include "ui/listviewmatches.h"
#include "ui/messagebox.h"
#include "ui/xmlexport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace qvx {

// Sized by the count pass and filled slot by slot by the list pass. After that, the load threads
// and the picture table read it.
std::vector<std::string> FileList;
// Filled from the settings dialog just before the load stage. The load parameters and the compare
// job are both taken from it.
TCompareParameters CompareParameters;
bool UseOpenCL = false;
std::string CommandLineFolder;
bool QuitAfterCommandLine = false;
bool NoCountWarning = false;

namespace {

// Poll interval of the stage wait loops, which gives about thirty progress refreshes a second.
constexpr int WaitLoopMilliseconds = 33;
// Caps event pumping during a walk at one pump per 50 ms, so the per-file callbacks stay cheap.
constexpr int WalkPumpMilliseconds = 50;

QString PathText(const std::string& path) {
    return QString::fromUtf8(path);
}

// Uses a monotonic clock, so changes to the wall clock do not disturb the walk throttle or the
// phase times.
int64_t NowTicks() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void PrintToStandardError(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
}

// Marks the search as running for as long as StartSearch is on the stack.
class TSearchScope {
public:
    // The destructor clears the flag even when StartSearch is left by an exception its own catch
    // does not take.
    explicit TSearchScope(bool& running) : fRunning(running) { fRunning = true; }
    ~TSearchScope() { fRunning = false; }
    TSearchScope(const TSearchScope&) = delete;
    TSearchScope& operator=(const TSearchScope&) = delete;

private:
    bool& fRunning;
};

} // namespace

// --- small helpers ---------------------------------------------------------------------------

void TFormMain::SetLabel(QLabel* label, const QString& text) {
    label->setText(text);
    // repaint paints at once instead of queuing, so labels change while the main thread is busy in
    // a walk or a wait loop.
    label->repaint();
}

void TFormMain::SetStatusText(const QString& text) {
    SetLabel(LabelCurrentFileNameValue, text);
    // The hook gets each text right after the label shows it, in the same order.
    if (StatusTextHook)
        StatusTextHook(text);
}

void TFormMain::SetFirstPanel(const QString& text) {
    StatusPanels[0]->setText(text);
}

void TFormMain::PumpEvents() {
    // Pending user input runs here too. Stop and a window close can therefore re-enter this object
    // while a search is still on the stack.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Sleeps one poll interval while the window keeps handling its events.
void TFormMain::WaitStep() {
    // A local event loop ended by a single-shot timer. The caller waits about 33 ms, while paints,
    // timers and clicks keep being handled.
    QEventLoop loop;
    QTimer::singleShot(WaitLoopMilliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// The walks run on the main thread; a few times a second they let the window paint and
// Stop be clicked.
void TFormMain::PumpDuringWalk() {
    const int64_t now = NowTicks();
    // Setting fWalkTicks to 0 makes the next callback pump at once, because now minus 0 is far
    // above 50.
    if (now - fWalkTicks >= WalkPumpMilliseconds) {
        fWalkTicks = now;
        PumpEvents();
    }
}

void TFormMain::EnableCommands() {
    // Only Find and the XML export follow the running flag. Stop is left as it is.
    ToolButtonFind->setEnabled(!fSearchRunning);
    SaveResultsAsXMLFile1->setEnabled(!fSearchRunning);
}

// Benchmarks read the time of each phase (environment variable QUORVEX_STAGE_TIMES).
void TFormMain::NotePhase(const char* name) {
    const int64_t now = NowTicks();
    // Each entry is a phase name and the milliseconds since the previous note, for example "count
    // 120". The next phase is timed from now.
    fPhaseTimes.append(QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(now - fPhaseStart));
    fPhaseStart = now;
}

// --- Start and Stop --------------------------------------------------------------------------

void TFormMain::ToolButtonFindClick() {
    if (fSearchRunning)
        return; // the running search's threads still read the file list and the table

    TFormSettings* settings = FormSettings;
    // Refuses an OpenCL search that has no platform or device index selected, before any search
    // state changes.
    if (settings->CheckBoxUseOpenCL->isChecked() &&
        (settings->ComboBoxOpenCLPlatform->currentIndex() < 0 ||
         settings->ComboBoxOpenCLDevice->currentIndex() < 0)) {
        ShowError(this, QStringLiteral("OpenCL accelerated search selected but no OpenCL device "
                                       "is selected. Please check settings!"));
        return;
    }
    UseOpenCL = settings->CheckBoxUseOpenCL->isChecked();

    // A command-line folder that exists skips the location dialog and the clear-list question, and
    // always runs with debug mode off.
    if (!CommandLineFolder.empty() && DirectoryExists(CommandLineFolder)) {
        fDebugMode = false;
        SetLabel(LabelSimilarPicturesFoundValue, QStringLiteral("0"));
        StartSearch(CommandLineFolder);
        return;
    }

    if (FormSelectLocation->exec() != QDialog::Accepted)
        return;
    // Existing results are cleared only after a Yes. Cancel leaves both the list and the search
    // untouched.
    if (ListViewMatches->ItemCount() > 0) {
        if (Ask(this, QStringLiteral("Match list is not empty.\nDo you want to clear the list?"),
                QMessageBox::Yes | QMessageBox::Cancel) != QMessageBox::Yes)
            return;
        ListViewMatches->ClearMatches();
    }
    SetLabel(LabelSimilarPicturesFoundValue, QStringLiteral("0"));

    const TFormSelectLocation* location = FormSelectLocation;
    std::string folder;
    if (location->RadioButtonMyPictures->isChecked())
        folder = NativePath(SpecialFolderPath(TSpecialFolder::MyPictures)).toStdString();
    else if (location->RadioButtonMyDocuments->isChecked())
        folder = NativePath(SpecialFolderPath(TSpecialFolder::Personal)).toStdString();
    else if (location->RadioButtonWholeComputer->isChecked())
        folder.clear();
    else if (location->RadioButtonFolder->isChecked())
        folder = NativePath(location->EditFolder->text()).toStdString();
    else
        return; // no location chosen at all
    fDebugMode = location->CheckBoxDebugMode->isChecked();
    StartSearch(folder);
}

void TFormMain::ToolButtonStopClick() {
    const QString question = QStringLiteral("Are you sure you want to abort processing?");
    if (QuitAfterCommandLine)
        PrintToStandardError(question); // a click during an unattended run is the answer
    else if (Ask(this, question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // The flag is set before the threads are ended. The walk callbacks and wait loops of the
    // search, still on the stack under this click, then see it and unwind.
    AbortRequested = true;
    SetStatusText(QStringLiteral("Stopping processing threads, please wait..."));
    PumpEvents();
    TerminateLoadThreads();
    TerminateCompareThreads();
    PumpEvents();
    // Pictures are released only after both thread sets have been ended.
    FreePictureObjects(PictureObjects);
    SetStatusText(QStringLiteral("Search aborted."));
    SetFirstPanel(QStringLiteral("Search aborted."));
    ProgressBar->setValue(0);
}

// --- preparation -----------------------------------------------------------------------------

void TFormMain::CreateExtensionList() {
    // Each checked row adds its first-column text minus the first character, so a row text such as
    // ".jpg" adds "jpg".
    Extensions.clear();
    QTreeWidget* table = FormSettings->ListViewFileTypes;
    for (int row = 0; row < table->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = table->topLevelItem(row);
        if (item->checkState(0) == Qt::Checked)
            Extensions.append(item->text(0).mid(1));
    }
}

bool TFormMain::FilesProcessCountFileProcessCallback(TFilesProcess&, const std::string& fileName,
                                                     int64_t, bool& abort) {
    // The count pass only counts matching names. The label shows the running total.
    if (ExtensionMatches(fileName, Extensions)) {
        ++FileCount;
        LabelPicturesFoundValue->setText(QString::number(FileCount));
    }
    // Every entry looks at the flag, so Stop and closing the window end a long count.
    PumpDuringWalk();
    if (AbortRequested)
        abort = true;
    // The return value is true in every case. Ending the walk goes through the abort flag instead.
    return true;
}

bool TFormMain::FilesProcessProcessCallback(TFilesProcess&, const std::string& fileName, int64_t,
                                            bool& abort) {
    if (ExtensionMatches(fileName, Extensions)) {
        // A file that appeared after the count makes the list longer; no thread reads it yet.
        if (FileCount < static_cast<int64_t>(FileList.size()))
            FileList[static_cast<size_t>(FileCount)] = fileName;
        else
            FileList.push_back(fileName);
        ++FileCount;
        // Work left is reserved slots minus filled ones, so it falls toward 0 as the list pass
        // catches up with the count.
        LabelWorkLeftValue->setText(
            QString::number(static_cast<int64_t>(FileList.size()) - FileCount));
    }
    PumpDuringWalk();
    if (AbortRequested)
        abort = true;
    return true;
}

void TFormMain::StartSearch(const std::string& folder) {
    // A second Find that arrives through pumped events stops here, while the first search is still
    // using the shared lists.
    if (fSearchRunning)
        return;
    TSearchScope scope(fSearchRunning);
    ++fSearchesStarted;
    EnableCommands();
    // The empty-list text is cleared while the search runs and is set again only after a complete
    // run without errors.
    ListViewMatches->SetEmptyText({});

    try {
        // State is reset inside the try, so any failure from here on goes through the same
        // clean-up and error box.
        AbortRequested = false;
        fSearchFailed = false;
        fPhaseTimes.clear();
        QFile::remove(DebugCrashFile);
        FileList.clear();
        FileCount = 0;
        CreateExtensionList();

        SetLabel(LabelWorkLeftValue, QStringLiteral("0"));
        SetStatusText(QStringLiteral("Counting pictures..."));

        // Both passes walk the same folder with the same settings: every entry recursively, fixed
        // drives only, kept by the checked extensions. An empty folder means every fixed disk.
        auto setUp = [this, &folder](TFilesProcess& walk) {
            walk.Path = folder;
            walk.Criteria = "*.*";
            walk.Recurse = true;
            walk.MediaTypes = mtDRIVE_FIXED;
            walk.KeepsFile = [this](const std::string& f) {
                return ExtensionMatches(f, Extensions);
            };
        };
        fWalkTicks = 0; // the first entry already lets pending events run
        fPhaseStart = NowTicks();
        {
            TFilesProcess count;
            setUp(count);
            count.FileProcessCallback = [this](TFilesProcess& s, const std::string& f, int64_t p,
                                               bool& a) {
                return FilesProcessCountFileProcessCallback(s, f, p, a);
            };
            count.Execute();
        }
        PumpEvents(); // a Stop or close clicked at the very end still counts
        LabelPicturesFoundValue->repaint();
        NotePhase("count");

        // Three outcomes follow: aborted during the count, nothing found, or go on to the list
        // pass.
        if (!AbortRequested && FileCount == 0) {
            SetStatusText(QStringLiteral("No pictures found."));
        } else if (!AbortRequested) {
            bool goOn = true;
            // More than 25000 pictures asks first, unless NoCountWarning is set.
            if (!NoCountWarning && FileCount > 25000) {
                if (QuitAfterCommandLine) {
                    // Nobody can answer, and the dialog's default is Cancel.
                    PrintToStandardError(TFormDialogLotOfPictures::InformationText(FileCount) +
                                         QStringLiteral(" Add --nocountwarning to search "
                                                        "them all the same."));
                    goOn = false;
                } else {
                    goOn = AskContinueWithManyPictures(this, FileCount);
                }
            }
            if (!goOn) {
                // A refusal is recorded as an abort. The end of this method then shows "Search
                // aborted.", and an unattended run reports ecAborted.
                AbortRequested = true;
            } else {
                // One empty slot is reserved per counted picture. FileCount restarts at 0 and
                // indexes those slots during the list pass.
                FileList.assign(static_cast<size_t>(FileCount), std::string());
                FileCount = 0;
                SetStatusText(QStringLiteral("Initializing..."));
                SetLabel(LabelEstimatedTimeValue, QStringLiteral("Calculating..."));
                fWalkTicks = 0;
                {
                    TFilesProcess list;
                    setUp(list);
                    list.FileProcessCallback = [this](TFilesProcess& s, const std::string& f,
                                                      int64_t p, bool& a) {
                        return FilesProcessProcessCallback(s, f, p, a);
                    };
                    list.Execute();
                }
                PumpEvents();
                LabelWorkLeftValue->repaint();
                NotePhase("list");

                if (!AbortRequested) {
                    const TFormSettings* s = FormSettings;
                    CompareParameters.Mode = 1;
                    CompareParameters.ResampleX = s->SpinEditResampleX->value();
                    CompareParameters.ResampleY = s->SpinEditResampleY->value();
                    CompareParameters.Resampler = qMax(0, s->ComboBoxResampler->currentIndex());
                    // The difference slider is turned into an allowed count of differing pixels
                    // for the resample grid.
                    CompareParameters.AllowedDifferentPixels = ComputeAllowedDifferentPixels(
                        CompareParameters.ResampleX, CompareParameters.ResampleY,
                        s->TrackBarDefference->value());
                    // TrackBars 0 to 3 set the alpha, red, green and blue tolerances in that
                    // order, each narrowed to uint8_t.
                    CompareParameters.AlphaTolerance =
                        static_cast<uint8_t>(s->TrackBars[0]->value());
                    CompareParameters.RedTolerance = static_cast<uint8_t>(s->TrackBars[1]->value());
                    CompareParameters.GreenTolerance =
                        static_cast<uint8_t>(s->TrackBars[2]->value());
                    CompareParameters.BlueTolerance =
                        static_cast<uint8_t>(s->TrackBars[3]->value());
                    ProcessFileListLoadAll();
                }
            }
        }
    } catch (const std::exception& error) {
        // Both thread sets are stopped and the pictures freed before the error box opens, so no
        // worker runs during the box's event loop.
        fSearchFailed = true;
        TerminateLoadThreads();
        TerminateCompareThreads();
        FreePictureObjects(PictureObjects);
        ShowError(this, QString::fromUtf8(error.what()));
    }
    // An abort, whether by Stop, by refusing many pictures or by closing, takes the status line.
    // The "no similar pictures" text needs a run that was neither aborted nor failed.
    if (AbortRequested) {
        SetStatusText(QStringLiteral("Search aborted."));
        SetFirstPanel(QStringLiteral("Search aborted."));
    } else if (!fSearchFailed) {
        ListViewMatches->SetEmptyText(QStringLiteral("No similar pictures found."));
    }
    // When fCloseAfterSearch is set, the close is queued with a zero timer, so it runs only after
    // StartSearch has left the stack.
    fSearchRunning = false;
    EnableCommands();
    if (fCloseAfterSearch)
        QTimer::singleShot(0, this, &QWidget::close);
}

// --- stages ----------------------------------------------------------------------------------

void TFormMain::ProcessFileListLoadAll() {
    // Stages run in order: load, compare, then the match groups. Each stage returns early on
    // abort. Any exception stops both thread sets and frees the pictures before it is rethrown to
    // StartSearch, which shows it.
    try {
        RunStage1();
        if (AbortRequested)
            return;
        NotePhase("load");
        if (!RunStage2())
            return;
        NotePhase("compare");
        FinishSearch();
        NotePhase("groups");
        if (qEnvironmentVariableIsSet("QUORVEX_STAGE_TIMES"))
            PrintToStandardError(QStringLiteral("stage times (ms): ") +
                                 fPhaseTimes.join(QStringLiteral(", ")) +
                                 QStringLiteral("; pictures: %1").arg(FileList.size()));
    } catch (...) {
        TerminateLoadThreads();
        TerminateCompareThreads();
        FreePictureObjects(PictureObjects);
        throw;
    }
}

void TFormMain::RunStage1() {
    ProgressBar->setValue(0);
    ProcessingStart = QDateTime::currentDateTime();
    TotalProcessingStart = ProcessingStart;

    // Each listed file gets one picture slot, and the match holder is emptied before any thread
    // starts.
    ResetPictureObjects(PictureObjects, FileList.size());
    fMatches->Clear();
    WorkTotal = static_cast<int64_t>(FileList.size());
    SetStatusText(QStringLiteral("Stage 1 of 2 - Loading pictures..."));
    SetLabel(LabelWorkLeftValue, QString::number(WorkTotal));
    SetFirstPanel(QStringLiteral("Processing..."));

    // Debug mode loads on a single thread. Otherwise one load thread runs per usable CPU.
    const int threadCount = fDebugMode ? 1 : UsableCpuCount();
    fLoadStage = std::make_unique<TLoadStage>();
    fLoadStage->FileList = &FileList;
    fLoadStage->PictureObjects = &PictureObjects;
    fLoadStage->Parameters = CompareParameters.LoadParameters();
    // Until an OpenCL compare exists, stage 2 runs on the CPU and needs no pixel buffer.
    fLoadStage->UseOpenCL = false;
    TotalBytes = 0;
    // TotalBytes is the byte sum of the listed files, the measure that load progress and time left
    // are taken against.
    for (const std::string& file : FileList)
        TotalBytes += FileSizeByName(file);

    TLoadThreadParameters parameters;
    parameters.ThreadNumber = 0;
    parameters.Step = threadCount;
    parameters.TargetHandle = this;
    parameters.DebugMode = fDebugMode;
    parameters.DebugFileName =
        fDebugMode ? NativePath(DebugCrashFile).toStdString() : std::string();
    parameters.ReportProgressInterval = 250;
    fLoadThreads = StartLoadThreads(*fLoadStage, threadCount, parameters);

    // The do-while waits and refreshes at least once, even when the threads finish at once. It
    // ends when no load thread is still running.
    do {
        WaitStep();
        if (AbortRequested) {
            // On abort the threads are ended and this returns. The caller checks the flag and
            // skips the later stages.
            TerminateLoadThreads();
            return;
        }
        UpdateLoadProgressInfo();
    } while (fLoadStage->RunningLoadThreads.load() != 0);

    ProgressBar->setValue(100);
    SetLabel(LabelWorkLeftValue, QStringLiteral("0"));
    TerminateLoadThreads();
}

bool TFormMain::RunStage2() {
    SetStatusText(QStringLiteral("Stage 2 of 2 - Comparing pictures..."));
    ProgressBar->setValue(0);
    WorkTotal = 0;
    ProcessingStart = QDateTime::currentDateTime();
    const auto n = static_cast<int64_t>(PictureObjects.size());
    // n*(n-1) is the figure that compare progress and time left are measured against. For example,
    // 4 pictures give 12.
    PairCount = n * (n - 1);
    SetLabel(LabelWorkLeftValue, QString::number(PairCount));

    fCompareCounters = std::make_unique<TCompareCounters>();
    fCompareEngine = CreateFastCompareEngine();
    TCompareJob job;
    job.PictureObjects = PictureObjects;
    job.Parameters = CompareParameters;
    job.Counters = fCompareCounters.get();
    job.Matches = fMatches.get();
    // The compare uses every usable CPU even in debug mode, at idle priority.
    job.ThreadCount = UsableCpuCount();
    job.IdlePriority = true;
    fCompareEngine->Start(job);

    do {
        WaitStep();
        if (AbortRequested) {
            TerminateCompareThreads();
            // On abort, false tells the caller to skip the group step.
            FreePictureObjects(PictureObjects);
            return false;
        }
        UpdateCompareProgressInfo();
    } while (fCompareCounters->RunningCompareThreads.load() != 0);

    ProgressBar->setValue(100);
    SetLabel(LabelWorkLeftValue, QStringLiteral("0"));
    // Pending events run once more before the engine is torn down.
    PumpEvents();
    TerminateCompareThreads();
    FreePictureObjects(PictureObjects);
    return true;
}

void TFormMain::FinishSearch() {
    // While building and adding the groups, ProcessMatchesList calls back into the
    // TMatchGroupReceiver methods of this object, defined below.
    ProcessMatchesList(*fMatches, *this);
    SetLabel(LabelSimilarPicturesFoundValue, QString::number(ListViewMatches->ItemCount()));
    const QString text =
        QStringLiteral("Search completed in ") +
        FormatDuration(WholeSecondsBetween(TotalProcessingStart, QDateTime::currentDateTime())) +
        QStringLiteral(".");
    SetStatusText(text);
    SetFirstPanel(text);
    // FormatDuration(0) shows 00:00:00.
    SetLabel(LabelEstimatedTimeValue, FormatDuration(0));
    ProgressBar->setValue(100);
}

void TFormMain::TerminateLoadThreads() {
    // The qualified name calls the free function of the same name rather than this member.
    qvx::TerminateLoadThreads(fLoadThreads);
}

void TFormMain::TerminateCompareThreads() {
    if (fCompareEngine) {
        // The engine is reset after Terminate. A later call, such as Stop followed by a stage's
        // own clean-up, then finds no engine and does nothing.
        fCompareEngine->Terminate();
        fCompareEngine.reset();
    }
}

// --- progress --------------------------------------------------------------------------------

void TFormMain::UpdateLoadProgressInfo() {
    if (!fLoadStage)
        return;
    const double elapsed = DaysBetween(ProcessingStart, QDateTime::currentDateTime());
    int64_t loaded = 0;
    {
        std::lock_guard<std::mutex> lock(fLoadStage->LoadLock);
        loaded = fLoadStage->LoadedBytes;
    }
    // Estimates the total load time as elapsed times TotalBytes over loaded bytes; the +1 avoids
    // dividing by zero. Example: 0.001 days elapsed with 1000 of 4000 bytes gives about 0.003996
    // days in total, leaving about 258 s, shown as 00:04:18.
    const double total =
        elapsed * static_cast<double>(TotalBytes) / static_cast<double>(loaded + 1);
    SetLabel(LabelEstimatedTimeValue, RemainingTimeText(total, elapsed));
    if (TotalBytes == 0)
        return; // nothing to measure against; the next refresh tries again
    // The percentage is truncated and never set to 100 here. The stage sets 100 once its threads
    // are done.
    const double percent = std::trunc(static_cast<double>(loaded) / TotalBytes * 100.0);
    if (percent != 100.0) {
        ProgressBar->setValue(static_cast<int>(percent));
        ProgressBar->repaint();
    }
    // Work left counts files, while the percentage counts bytes.
    SetLabel(LabelWorkLeftValue, QString::number(WorkTotal - fLoadStage->DoneCount.load()));
}

void TFormMain::UpdateCompareProgressInfo() {
    if (!fCompareCounters)
        return;
    // A relaxed load is enough, because the value only feeds the display.
    const int64_t done = fCompareCounters->DoneCount.load(std::memory_order_relaxed);
    const double elapsed = DaysBetween(ProcessingStart, QDateTime::currentDateTime());
    // The same estimate as the load stage, with compared pairs in place of bytes.
    const double total =
        done + 1 == 0 ? 0.0
                      : elapsed * static_cast<double>(PairCount) / static_cast<double>(done + 1);
    const QString remaining = RemainingTimeText(total, elapsed);
    // Labels and the bar are only rewritten when their value changes, which saves a repaint on
    // most 33 ms refreshes.
    if (LabelEstimatedTimeValue->text() != remaining)
        SetLabel(LabelEstimatedTimeValue, remaining);
    if (PairCount == 0)
        return;
    const double percent = std::trunc(static_cast<double>(done) / PairCount * 100.0);
    if (percent != 100.0 && static_cast<int>(percent) != ProgressBar->value())
        ProgressBar->setValue(static_cast<int>(percent));
    const QString left = QString::number(PairCount - done);
    if (LabelWorkLeftValue->text() != left)
        SetLabel(LabelWorkLeftValue, left);
}

void TFormMain::MessageLoadProgress(const TWorkLoadMessage& message) {
    // A report that arrives after its stage has ended would overwrite the next status.
    if (fLoadThreads.empty() || AbortRequested)
        return;
    SetStatusText(QStringLiteral("Stage 1 of 2 - Loading: ") + PathText(message.FileName1));
    UpdateLoadProgressInfo();
}

// --- match groups ----------------------------------------------------------------------------

void TFormMain::MatchGroupsCreating() {
    SetStatusText(QStringLiteral("Creating matching groups..."));
}

void TFormMain::MatchGroupsReady(std::size_t) {
    SetStatusText(QStringLiteral("Loading matching pictures..."));
    // The bulk update starts once the groups are ready and ends in MatchGroupsFinished, whether or
    // not the group step was aborted.
    ListViewMatches->BeginBulkUpdate();
}

void TFormMain::AddMatchGroupToList(const TMatchGroup& group) {
    ListViewMatches->AddMatchGroupToList(group);
    LabelSimilarPicturesFoundValue->setText(QString::number(ListViewMatches->ItemCount()));
}

bool TFormMain::MatchGroupsAbortRequested() {
    // Pumping here lets Stop be clicked while the groups are built. Returning true asks the group
    // builder to stop.
    PumpEvents();
    if (!AbortRequested)
        return false;
    SetStatusText(QStringLiteral("Search aborted."));
    SetFirstPanel(QStringLiteral("Search aborted."));
    return true;
}

void TFormMain::MatchGroupsFinished(bool) {
    ListViewMatches->EndBulkUpdate();
}

// --- XML export ------------------------------------------------------------------------------

void TFormMain::SaveResultsAsXMLFile(const std::string& fileName) {
    TXmlGroups groups;
    // Each group on screen becomes one XML group of file name, width and height, in list order.
    for (const std::vector<TFileData>& tiles : ListViewMatches->Groups()) {
        std::vector<TXmlPicture>& group = groups.emplace_back();
        for (const TFileData& tile : tiles)
            group.push_back({tile.FileName, tile.Width, tile.Height});
    }
    QString error;
    // The reason from SaveResultsXml becomes the exception text, which the callers then show or
    // print.
    if (!SaveResultsXml(fileName, groups, &error))
        throw std::runtime_error(error.toStdString());
}

void TFormMain::SaveResultsAsXMLFile1Click() {
    if (ListViewMatches->ItemCount() == 0) {
        ShowError(this, QStringLiteral("The match list is empty."));
        return;
    }
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("SaveDialogXML"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("xml"));
    dialog.setNameFilter(QStringLiteral("XML Files (*.xml)"));
    // The dialog does not ask before an existing file name is chosen.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    // Suggests the last name chosen in this session, otherwise a fixed default.
    dialog.selectFile(fLastXmlName.isEmpty() ? QStringLiteral("Tambrell Matches.xml")
                                             : fLastXmlName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // The name is kept even if the save below fails.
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
    // Only the Quit flag is acted on here. The folder and the other options are parsed again in
    // StartCommandLineMode.
    if (ParseCommandLine(fArguments).Quit) {
        // Nobody is there to answer: texts go to standard error, questions get the safe answer.
        QuitAfterCommandLine = true;
        // Answers each question without a box: No if it is offered, else Cancel if offered, else
        // Ok. The "Match list is not empty" question, for example, gets Cancel.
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
    const TCommandLineOptions options = ParseCommandLine(fArguments);
    CommandLineFolder = options.Folder;
    QuitAfterCommandLine = options.Quit;
    NoCountWarning = options.NoCountWarning;
    if (ListViewMatches)
        ListViewMatches->SetThumbnailsEnabled(!QuitAfterCommandLine);

    int code = ecOK;
    // Only an unattended run stores the code, closes the window and ends the event loop. Otherwise
    // the window stays open with its results.
    auto finish = [this, &code] {
        if (QuitAfterCommandLine) {
            fExitCode = code;
            close();
            QCoreApplication::exit(code);
        }
    };

    // Folders are checked before anything runs; a missing one ends the run.
    QString missing;
    if (!options.MoveTo.empty() && !DirectoryExists(options.MoveTo))
        missing = QStringLiteral("Move to folder specified in command line arguments could not be "
                                 "found.");
    else if (!CommandLineFolder.empty() && !DirectoryExists(CommandLineFolder))
        missing = QStringLiteral("Search folder specified in command line arguments could not be "
                                 "found.");
    // A missing folder option also ends the run. Unlike the interactive Find, the command line
    // never searches every disk.
    if (!missing.isEmpty() || CommandLineFolder.empty()) {
        if (!missing.isEmpty())
            ShowError(this, missing);
        else
            PrintToStandardError(QStringLiteral("No search folder given: use --folder FOLDER."));
        code = ecBadArguments;
        finish();
        return;
    }

    // An unchanged counter shows that Find returned before StartSearch, as it does on the OpenCL
    // check.
    const int searchesBefore = fSearchesStarted;
    ToolButtonFindClick();
    if (fSearchesStarted == searchesBefore || fSearchFailed) {
        code = ecActionFailed; // refused by the start check, or an error ended it
    } else if (AbortRequested || fCloseAfterSearch) {
        code = ecAborted;
    }

    // The export is skipped when the window is to close after the search or when the search
    // failed. An aborted search still writes whatever is in the list.
    if (!options.Xml.empty() && !fCloseAfterSearch && !fSearchFailed) {
        try {
            SaveResultsAsXMLFile(options.Xml);
        } catch (const std::exception& error) {
            const QString text = QString::fromUtf8(error.what());
            if (QuitAfterCommandLine)
                PrintToStandardError(text);
            else
                ShowError(this, text);
            // An export failure only replaces ecOK. An abort code set earlier is kept.
            if (code == ecOK)
                code = ecActionFailed;
        }
    }
    if (!options.Selections.empty())
        PrintToStandardError(QStringLiteral("Selecting, deleting and moving pictures from the "
                                            "command line is not available yet."));
    // Every path that reaches a search ends here, so an unattended run always exits with its code.
    finish();
}

} // namespace qvx
