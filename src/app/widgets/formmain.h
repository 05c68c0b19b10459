#pragma once
// The main window: status area, results area, toolbar and menus, and the window's
// start-up and shut-down duties.

#include "compare/matchlist.h"
#include "picture/cvtypes.h"
#include "results/fileactions.h"
#include "results/keeprules.h"
#include "results/resultsexport.h"
#include "results/selection.h"
#include "results/widgets/matchesmodel.h"
#include "search/search.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QPoint;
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

class TCompareView;
class TDecisionStore;
struct TMarkingStep;
class TFormAbout;
class TFormMoveToFolder;
class TFormSelectLocation;
class TFormSettings;
class TListViewMatches;
class TPictureInfoPanel;
class TProblemsNotice;
class TPicturePreview;
class TSortFilterBar;

class TFormMain : public QMainWindow, private TSearchHost {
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
    /// The enabled extensions of the settings dialog into Extensions.
    void CreateExtensionList();
    void TerminateLoadThreads();
    void TerminateCompareThreads();
    bool SearchRunning() const { return fSearchRunning; }
    /// The search this window runs (its list of files, its stop).
    const TSearch& Search() const { return *fSearch; }

    // Acting on the results.
    /// Adds the pictures the criterion picks to the list's selection (groups the filter hides
    /// are left alone).
    void SelectByCriteria(TSelectByCriteria criteria);
    void ToolButton3Click();
    /// Edit menu: nothing selected; every shown tile's selection turned over.
    /// Selects, in every shown group, all members but the one rules keep (added to the
    /// selection) and flags the groups whose reference picture they do not keep.
    TKeepResult ApplyKeepRules(const TKeepRules& rules);
    void SelectNone1Click();
    void InvertSelection1Click();
    /// "12 selected, 84.2 MB"; empty when nothing is selected.
    QString SelectionStatusText() const;
    /// Sends the selected pictures to the trash. False when some file could not be trashed
    /// and is still there.
    bool ToolButtonDeleteClick();
    /// Moves the selected pictures into toFolder (native path). False when a move failed or
    /// could not start.
    bool MoveSelectedFilesToFolder(const std::string& toFolder);
    void ToolButton5Click();
    void ToolButton1Click();
    /// Opens the compare view on two tiles of one group; false when they are not.
    bool OpenCompare(int leftRow, int rightRow);
    /// Two selected tiles: those; one: it and the first other member of its group.
    bool CompareSelected();
    TCompareView* CompareView = nullptr; ///< made on first use
    /// Takes the last delete or move batch back.
    void Undo1Click();

    // Decisions that pictures are not duplicates.
    /// The store beside the settings file, opened on first use (a notice about a file set aside
    /// is shown once); null when it cannot be used.
    TDecisionStore* Decisions();
    /// Marks the pictures of these two tiles (one group) as not duplicates of each other.
    bool MarkNotDuplicateOf(int row, int otherRow);
    /// Marks every two pictures of the group as not duplicates.
    bool MarkGroupNotDuplicates(int group);
    /// Forgets the stored decisions about the tile's picture; the count forgotten.
    int ForgetDecisionsOf(int row);
    /// The tile's picture has stored decisions.
    bool HasDecisions(int row);
    /// The keys: two selected tiles of one group (or the current tile of a group of two) are
    /// not a duplicate; wholeGroup: the current tile's group.
    bool MarkSelectedNotDuplicates(bool wholeGroup);
    /// The file menu of a tile, at a screen position.
    void ListViewMatchesContextMenu(int row, const QPoint& globalPosition);
    /// Drops, last to first, every tile whose file no longer exists; returns them.
    std::vector<TMatchesModel::TRemovedTile> RemoveVanishedTiles();
    /// Tests: picks the file menu's entry (by text) instead of showing the menu; empty: none.
    std::function<QString(const QStringList& entries)> ContextMenuHook;
    /// Tests: answers the rename question (the new name; nullopt: cancelled).
    std::function<std::optional<QString>(const QString& current)> RenameHook;

    // Results export and unattended runs.
    void SaveResultsAsXMLFile1Click();
    /// Throws std::runtime_error with the reason when the file cannot be written.
    void SaveResultsAsXMLFile(const std::string& fileName);
    /// File menu "Save results...": asks for a name and writes the list as a results JSON.
    void SaveResults1Click();
    /// Writes the groups of two or more tiles, which members matched which and the selection
    /// as a results JSON to fileName (native path); false with *error when it cannot.
    bool SaveResultsJson(const std::string& fileName, QString* error) const;
    /// File menu "Open results...": asks for a file and opens it (OpenResultsFile).
    void OpenResults1Click();
    /// Reads saved results (a results JSON or an XML export) into the list in place of a
    /// search: pictures gone or changed since are left out, the selection comes back. A file
    /// that cannot be opened is reported and leaves the list as it was; a list that is not
    /// empty is cleared only when the user agrees. False when nothing was opened.
    bool OpenResultsFile(const std::string& fileName);
    /// "Opened 12 groups from r.json; 3 files dropped (2 gone, 1 changed)."
    static QString OpenedResultsText(size_t groups, const QString& fileName, int64_t vanished,
                                     int64_t changed);
    /// Arguments after the program name, as native bytes; an unattended "--quit" run takes
    /// effect from here on (no boxes, texts to standard error).
    void SetCommandLine(std::vector<std::string> arguments);
    void StartCommandLineMode();
    /// Exit status of an unattended run (0 when none ran).
    int ExitCode() const { return fExitCode; }
    /// Whether the debug-mode box of the location dialog is ticked for this search.
    bool DebugMode() const { return fDebugMode; }
    // The window's own command line: set by StartCommandLineMode (and SetCommandLine for
    // --quit), read by the next Start.
    std::string CommandLineFolder;
    /// "--against": collection folders for the command line's search, beside the settings'.
    std::vector<std::string> CommandLineAgainst;
    bool QuitAfterCommandLine = false;
    bool NoCountWarning = false;

    TMatchesListHolder* MatchesListHolder() { return fMatches.get(); }

    /// Tests: sees every status text in the order the search shows them.
    std::function<void(const QString&)> StatusTextHook;
    TFormSelectLocation* FormSelectLocation = nullptr;
    TFormSettings* FormSettings = nullptr;
    TFormAbout* Splash = nullptr;

    bool Startup = true;
    int64_t FileCount = 0;
    QStringList Extensions;
    QString DebugCrashFile;

    // Status information.
    QLabel* LabelCurrentFileNameValue = nullptr;
    QLabel* LabelWorkLeftValue = nullptr;
    QLabel* LabelEstimatedTimeValue = nullptr;
    QLabel* LabelPicturesFoundValue = nullptr;
    QLabel* LabelSimilarPicturesFoundValue = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QLabel* StatusPanels[2] = {};
    /// How many pictures are selected and the space they take (the second panel).
    QLabel* LabelSelection = nullptr;
    /// "3 files could not be read — show" after a search, however it ended.
    TProblemsNotice* ProblemsNotice = nullptr;

    // Results area.
    TListViewMatches* ListViewMatches = nullptr;
    /// Order and filter of the groups, above the list.
    TSortFilterBar* SortFilterBar = nullptr;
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
    QLabel* LabelScoreValue = nullptr;
    QLabel* LabelCompanionsValue = nullptr; ///< the selected picture's companion files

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
    QAction* OpenResults1 = nullptr;
    QAction* SaveResults1 = nullptr;
    QAction* Settings1 = nullptr;
    QAction* Exit1 = nullptr;
    QAction* About1 = nullptr;
    QAction* Undo1 = nullptr;
    QAction* SelectNone1 = nullptr;
    QAction* InvertSelection1 = nullptr;
    TFormMoveToFolder* FormMoveToFolder = nullptr;
    QTimer* TimerSplash = nullptr;

    /// Width the right-hand panel should have (kept while the window is not laid out).
    int PreviewWidth() const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildCommands();
    void BuildStatusArea(QWidget* parent, QVBoxLayout* layout);
    void BuildResultsArea(QWidget* parent, QVBoxLayout* layout);
    void LoadIcons();
    void ApplyPreviewWidth();
    void FitToolBar();

    /// The members of every shown group, as the selections take them.
    std::vector<TSelectionGroup> ShownSelectionGroups() const;
    void SelectMembers(const std::vector<TMemberRef>& members);
    /// The selection's figures and the filter's line, at most once per event-loop turn.
    void ScheduleResultsStatus();
    void UpdateResultsStatus();
    bool fResultsStatusPending = false;

    void SetStatusText(const QString& text);
    void SetFirstPanel(const QString& text);
    void SetLabel(QLabel* label, const QString& text);
    void PumpEvents();
    void EnableCommands();

    // What the search shows and asks through the window.
    void SearchStatus(const QString& text) override;
    void SearchFirstPanel(const QString& text) override;
    void SearchPicturesFound(int64_t count, bool final) override;
    void SearchWorkLeft(int64_t left, bool final) override;
    void SearchEstimatedTime(const QString& text) override;
    void SearchPercent(int percent) override;
    bool SearchContinueWithManyPictures(int64_t count) override;
    void SearchPumpEvents() override;
    void SearchWait(int milliseconds) override;
    void SearchError(const QString& text) override;
    void SearchNotice(const QString& text) override;

    // Hand-over of the match groups.
    void MatchGroupsCreating() override;
    void MatchGroupsReady(std::size_t groupCount) override;
    void AddMatchGroupToList(const TMatchGroup& group) override;
    void AddMatchGroupWithPairs(const TMatchGroup& group,
                                std::span<const TMatchItem> pairs) override;
    bool MatchGroupsAbortRequested() override;
    void MatchGroupsFinished(bool aborted) override;

    struct TUndoStep {
        TActionBatch Batch;
        std::vector<TMatchesModel::TRemovedTile> Tiles; ///< the tiles the batch removed
        bool Renamed = false; ///< a rename: its tile stayed and takes the old name back
        /// A marking of pairs as not duplicates: no file changed (Batch is empty).
        std::shared_ptr<TMarkingStep> Marking;
    };
    /// Asks for a new name of the tile's file and renames it in place (on the undo list).
    void RenameTile(int row);
    void PushUndo(TUndoStep step);
    void UpdateUndo();
    /// Asks once whether reference pictures among rows may be acted on; false leaves them.
    bool ConfirmReferencePictures(const std::vector<int>& rows, const QString& verb);
    bool TrashRows(const std::vector<int>& rows);
    /// Finds companion files; the pictures listed as tiles are never one.
    TCompanionFinder CompanionFinder() const;
    /// Asks action ("Move %1 to the trash?", %1 = "3 pictures and 2 companion files") when the
    /// files carry companions along; true without a question when none do.
    bool ConfirmCompanions(const std::vector<std::string>& files, const QString& action);
    /// Stores the decisions for these pairs of tiles (keys) of one group and rebuilds it.
    bool MarkPairs(int group, const std::vector<std::pair<uint64_t, uint64_t>>& keys);
    /// Forgets what the marking stored and puts its group back.
    void UndoMarking(const TMarkingStep& marking);
    int UndoMarkingPairs() const;
    std::unique_ptr<TDecisionStore> fDecisions;
    bool fDecisionsOpened = false;
    std::vector<TUndoStep> fUndo;
    bool fActionRunning = false;

    int fPreviewWidth = 420;
    int fToolBarTextWidth = 0; ///< the toolbar's width with texts; 0 until measured
    QString fStartupError;
    std::unique_ptr<TMatchesListHolder> fMatches;
    std::unique_ptr<TSearch> fSearch;
    bool fSearchRunning = false;
    QElapsedTimer fHandOverPump; ///< since the window last had a turn during the group hand-over
    bool fSearchFailed = false;
    bool fCloseAfterSearch = false;
    bool fDebugMode = false;
    std::vector<std::string> fArguments;
    int fExitCode = 0;
    int fSearchesStarted = 0;
    QString fLastXmlName;

    // Saved results.
    void BuildResultsFileCommands(QMenu* file);
    /// The list holds results opened from a file, not those of a search since.
    bool ResultsFromFile() const;
    /// What scores are shares of: the opened results' search, else the last search's.
    int32_t ResultsAllowedPositions() const;
    /// Settings, counts and problems written with the list.
    TResultsSummary ResultsSummary() const;
    std::optional<TResultsSummary> fOpenedSummary; ///< nullopt for an XML export
    int fOpenedAfterSearches = -1; ///< searches started when results were opened; -1 none
    std::string fLastSearchFolder;
    std::vector<std::string> fLastCollectionFolders; ///< of the last search, for its results file
    QString fLastResultsName;
};

} // namespace qvx
