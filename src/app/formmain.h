#pragma once
// The main window: status area, results area, toolbar and menus, and the window's
// start-up and shut-down duties.

#include <QDateTime>
#include <QMainWindow>
#include <QStringList>

#include <atomic>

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

class TFormAbout;
class TFormSelectLocation;
class TFormSettings;

class TFormMain : public QMainWindow {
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

    TFormSelectLocation* FormSelectLocation = nullptr;
    TFormSettings* FormSettings = nullptr;
    TFormAbout* Splash = nullptr;

    bool Startup = true;
    int FileCount = 0;
    QStringList Extensions;
    QDateTime ProcessingStart;
    QDateTime TotalProcessingStart;
    QString DebugCrashFile;

    // Status information.
    QLabel* LabelCurrentFileNameValue = nullptr;
    QLabel* LabelWorkLeftValue = nullptr;
    QLabel* LabelEstimatedTimeValue = nullptr;
    QLabel* LabelPicturesFoundValue = nullptr;
    QLabel* LabelSimilarPicturesFoundValue = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QLabel* StatusPanels[2] = {};

    // Results area.
    QListView* ListViewMatches = nullptr;
    QSplitter* SplitterResults = nullptr;
    QWidget* PanelRight = nullptr;
    QTabWidget* PageControlPreview = nullptr;
    QWidget* ImgView32Preview = nullptr;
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
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildCommands();
    void BuildStatusArea(QWidget* parent, QVBoxLayout* layout);
    void BuildResultsArea(QWidget* parent, QVBoxLayout* layout);
    void LoadIcons();
    void ApplyPreviewWidth();

    int fPreviewWidth = 420;
    QString fStartupError;
};

/// Set by Stop and by closing the main window; cleared when a search starts.
extern std::atomic<bool> AbortRequested;

} // namespace qvx
