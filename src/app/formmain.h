#pragma once
// The main window: status area, results area, toolbar and menus, and the window's
// start-up and shut-down duties.

#include "compare/matchlist.h"
#include "picture/cvtypes.h"

#include <QDateTime>
#include <QMainWindow>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QGroupBox;
class QLabel;
class QListView;
class QProgressBar;
class QSplitter;
class QTabWidget;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QVBoxLayout;

namespace qvx {

class TCompareEngine;
class TFilesProcess;
class TFormAbout;
class TFormSelectLocation;
class TFormSettings;
class TListViewMatches;
struct TLoadStage;
class TLoadThread;
class TPictureInfoPanel;
class TPicturePreview;
class TWorkLoadMessage;
struct TCompareCounters;

class TFormMain : public QMainWindow, private TMatchGroupReceiver {
    Q_OBJECT
public:
    /// Runs the window's creation duties and creates the dialogs it owns.
    explicit TFormMain(QWidget* parent = nullptr);
    ~TFormMain() override;

    /// "Options" keys: location choice, folder text, preview width.
    void LoadSettings();
    /// Throws EIniWriteError when the file cannot be written.
    void SaveSettings();

    void TimerSplashTimer();
    void ToolButtonSettingsClick();
    void Exit1Click();
    void ShowAbout();

    // Search run.
    void ToolButtonFindClick();
    void ToolButtonStopClick();
    /// One search over folder (native path; empty: every fixed disk). Returns when the groups
    /// are on screen or the search ended early.
    void StartSearch(const std::string& folder);
    void CreateExtensionList();
    bool FilesProcessCountFileProcessCallback(TFilesProcess& sender, const std::string& fileName,
                                              int64_t progress, bool& abort);
    bool FilesProcessProcessCallback(TFilesProcess& sender, const std::string& fileName,
                                     int64_t progress, bool& abort);
    void ProcessFileListLoadAll();
    void TerminateLoadThreads();
    void TerminateCompareThreads();
    void UpdateLoadProgressInfo();
    void UpdateCompareProgressInfo();
    void MessageLoadProgress(const TWorkLoadMessage& message);
    bool SearchRunning() const { return fSearchRunning; }

    // Results export and unattended runs.
    void SaveResultsAsXMLFile1Click();
    /// Throws std::runtime_error with the reason when the file cannot be written.
    void SaveResultsAsXMLFile(const std::string& fileName);
    /// Arguments after the program name, as native bytes; an unattended "--quit" run takes
    /// effect from here on (no boxes, texts to standard error).
    void SetCommandLine(std::vector<std::string> arguments);
    void StartCommandLineMode();
    /// Exit status of an unattended run (0 when none ran).
    int ExitCode() const { return fExitCode; }
    /// Whether the debug-mode box of the location dialog is ticked for this search.
    bool DebugMode() const { return fDebugMode; }

    TMatchesListHolder* MatchesListHolder() { return fMatches.get(); }

    /// Tests: sees every status text in the order the search shows them.
    std::function<void(const QString&)> StatusTextHook;
    TFormSelectLocation* FormSelectLocation = nullptr;
    TFormSettings* FormSettings = nullptr;
    TFormAbout* Splash = nullptr;

    bool Startup = true;
    int FileCount = 0;
    QStringList Extensions;
    QDateTime ProcessingStart;
    QDateTime TotalProcessingStart;
    QString DebugCrashFile;

    int64_t WorkTotal = 0;
    int64_t TotalBytes = 0;
    int64_t PairCount = 0;

    // Status information.
    QLabel* LabelCurrentFileNameValue = nullptr;
    QLabel* LabelWorkLeftValue = nullptr;
    QLabel* LabelEstimatedTimeValue = nullptr;
    QLabel* LabelPicturesFoundValue = nullptr;
    QLabel* LabelSimilarPicturesFoundValue = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QLabel* StatusPanels[2] = {};

    // Results area.
    TListViewMatches* ListViewMatches = nullptr;
    QSplitter* SplitterResults = nullptr;
    QWidget* PanelRight = nullptr;
    QTabWidget* PageControlPreview = nullptr;
    TPicturePreview* ImgView32Preview = nullptr;
    TPictureInfoPanel* PictureInfo = nullptr;
    QTreeWidget* ListViewEXIF = nullptr;
    QLabel* LabelFileNameValue = nullptr;
    QLabel* LabelFolderValue = nullptr;
    QLabel* LabelFileSizeValue = nullptr;
    QLabel* LabelDimensionsValue = nullptr;

    // Commands.
    QToolBar* ToolBarMain = nullptr;
    QAction* ToolButtonFind = nullptr;
    QAction* ToolButtonStop = nullptr;
    QAction* ToolButton3 = nullptr; ///< select by criteria
    QAction* ToolButtonDelete = nullptr;
    QAction* ToolButton5 = nullptr; ///< move selected pictures
    QAction* ToolButton1 = nullptr; ///< open the selected picture's folder
    QAction* ToolButtonSettings = nullptr;
    QAction* SaveResultsAsXMLFile1 = nullptr;
    QAction* Settings1 = nullptr;
    QAction* Exit1 = nullptr;
    QAction* About1 = nullptr;
    QTimer* TimerSplash = nullptr;

    /// Width the right-hand panel should have (kept while the window is not laid out).
    int PreviewWidth() const;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildCommands();
    void BuildStatusArea(QWidget* parent, QVBoxLayout* layout);
    void BuildResultsArea(QWidget* parent, QVBoxLayout* layout);
    void LoadIcons();
    void ApplyPreviewWidth();

    void SetStatusText(const QString& text);
    void SetFirstPanel(const QString& text);
    void SetLabel(QLabel* label, const QString& text);
    void PumpEvents();
    void WaitStep();
    void PumpDuringWalk();
    void EnableCommands();
    void RunStage1();
    bool RunStage2();
    void FinishSearch();
    void NotePhase(const char* name);

    // Hand-over of the match groups.
    void MatchGroupsCreating() override;
    void MatchGroupsReady(std::size_t groupCount) override;
    void AddMatchGroupToList(const TMatchGroup& group) override;
    bool MatchGroupsAbortRequested() override;
    void MatchGroupsFinished(bool aborted) override;

    int fPreviewWidth = 420;
    QString fStartupError;
    std::unique_ptr<TMatchesListHolder> fMatches;
    std::unique_ptr<TLoadStage> fLoadStage;
    std::vector<std::unique_ptr<TLoadThread>> fLoadThreads;
    std::unique_ptr<TCompareCounters> fCompareCounters;
    std::unique_ptr<TCompareEngine> fCompareEngine;
    bool fSearchRunning = false;
    bool fSearchFailed = false;
    bool fCloseAfterSearch = false;
    bool fDebugMode = false;
    int64_t fWalkTicks = 0;
    std::vector<std::string> fArguments;
    int fExitCode = 0;
    int fSearchesStarted = 0;
    int64_t fPhaseStart = 0;
    QStringList fPhaseTimes;
    QString fLastXmlName;
};

/// Set by Stop and by closing the main window; cleared when a search starts.
extern std::atomic<bool> AbortRequested;

// Process-wide values of a search.
extern std::vector<std::string> FileList; ///< native paths of the listed pictures, walk order
extern TCompareParameters CompareParameters;
extern bool UseOpenCL;
extern std::string CommandLineFolder;
extern bool QuitAfterCommandLine;
extern bool NoCountWarning;

} // namespace qvx
