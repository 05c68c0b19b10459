/*
 * Builds and runs the main window: menus and a toolbar, a status block with progress, a problems
 * notice, and a splitter with the match list on the left and the preview, EXIF tab and picture
 * facts on the right. The constructor wires the model's and the list's signals to status updates,
 * which ScheduleResultsStatus folds into one UpdateResultsStatus per event loop pass. Settings are
 * read on the first showEvent and written in closeEvent, which refuses to close while a search
 * runs. A two-second single-shot timer ends the splash, shows start-up errors and warnings, then
 * starts command-line mode when arguments were given.
 */
#include "app/widgets/formmain.h"

#include "app/widgets/formabout.h"
#include "compare/compareengine.h"
#include "compare/decisions.h"
#include "compare/openclbinding.h"
#include "discovery/widgets/formselectlocation.h"
#include "picture/freeimagebinding.h"
#include "picture/loadthreads.h"
#include "picture/widgets/formdialogdebugload.h"
#include "platform/paths.h"
#include "results/widgets/elidedlabel.h"
#include "results/widgets/exifpanel.h"
#include "results/widgets/formmovetofolder.h"
#include "results/widgets/formproblems.h"
#include "results/widgets/icons.h"
#include "results/widgets/listviewmatches.h"
#include "results/widgets/matchesmodel.h"
#include "results/widgets/pictureinfo.h"
#include "results/widgets/picturepreview.h"
#include "results/widgets/sortfilterbar.h"
#include "settings/inifile.h"
#include "settings/settingsstore.h"
#include "settings/widgets/formsettings.h"
#include "settings/widgets/referencefolders.h"
#include "widgets/messagebox.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenuBar>
#include <QProgressBar>
#include <QRadioButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qvx {

namespace {

// Width of the selection panel on the status bar. resizeEvent gives the first panel the window
// width minus this, so a 1200 wide window leaves it 850.
constexpr int SecondPanelWidth = 350;

// Plain text, so a file name is never read as markup, and selectable, so it can be copied. Returns
// the same label so the caller can assign it in one step.
QLabel* ValueLabel(QLabel* label, const QString& name, const QString& text) {
    label->setText(text);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

// Order matters. fMatches is made before TSearch, which is built from it. BuildCommands creates
// the toolbar actions that LoadIcons decorates. BuildResultsArea creates ListViewMatches and
// SortFilterBar before the signals below connect to them.
TFormMain::TFormMain(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("FormMain"));
    setWindowTitle(QStringLiteral("Quorvex"));
    resize(1200, 800);
    // The first showEvent sees this flag and loads the settings once.
    Startup = true;
    fMatches = std::make_unique<TMatchesListHolder>();
    fSearch = std::make_unique<TSearch>(static_cast<TSearchHost&>(*this), *fMatches);

    BuildCommands();
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);
    BuildStatusArea(central, layout);
    ProblemsNotice = new TProblemsNotice(central);
    layout->addWidget(ProblemsNotice);
    BuildResultsArea(central, layout);
    setCentralWidget(central);

    StatusPanels[0] = new TElidedLabel;
    StatusPanels[0]->setObjectName(QStringLiteral("StatusBarPanel0"));
    StatusPanels[1] = new QLabel;
    StatusPanels[1]->setObjectName(QStringLiteral("StatusBarPanel1"));
    StatusPanels[1]->setFixedWidth(SecondPanelWidth);
    // The second panel says what the selection holds.
    LabelSelection = StatusPanels[1];
    statusBar()->addWidget(StatusPanels[0]);
    statusBar()->addPermanentWidget(StatusPanels[1]);

    LoadIcons();

    // A folder error wins over a write failure. Either one is only kept here and is shown by
    // TimerSplashTimer once the splash is gone.
    QString folderError;
    const QString iniFile = SettingsFileName(&folderError);
    if (!folderError.isEmpty())
        fStartupError = folderError;
    else if (!TIniFile::CreateEmptyIfMissing(iniFile))
        fStartupError = QStringLiteral("Unable to write to %1").arg(iniFile);
    DebugCrashFile = DebugCrashFileName();

    // Shown before the rest of start-up runs; TimerSplashTimer hides it about two seconds later.
    if (TFormAbout::SplashWanted()) {
        Splash = new TFormAbout(this);
        Splash->ShowAsSplash();
    }
    // Single shot; TimerSplashTimer may restart it to wait for a running search.
    TimerSplash = new QTimer(this);
    TimerSplash->setSingleShot(true);
    TimerSplash->setInterval(2000);
    connect(TimerSplash, &QTimer::timeout, this, &TFormMain::TimerSplashTimer);
    TimerSplash->start();

    LoadOpenCLLibrary(OpenCLLibraryName); // failure is silent: the lists stay empty

    StatusPanels[0]->setText(QStringLiteral("Ready."));

    FormSelectLocation = new TFormSelectLocation(this);
    FormSettings = new TFormSettings(this);
    // One open decision store for the window and its settings dialog.
    FormSettings->DecisionStore = [this] { return Decisions(); };
    FormMoveToFolder = new TFormMoveToFolder(this);
    // The folder chosen in the dialog goes through NativePath before the move.
    FormMoveToFolder->MoveSelectedFilesToFolder = [this](const QString& folder) {
        MoveSelectedFilesToFolder(NativePath(folder).toStdString());
    };
    // The model learns the reference folders here, and again after each settings dialog.
    ListViewMatches->MatchesModel()->SetReferenceFolders(
        FormSettings->ReferenceFolders->NativeFolders());
    // Deletes, moves and their undo change how many similar pictures are left to decide on.
    TMatchesModel* model = ListViewMatches->MatchesModel();
    // Runs on every row removal, insertion and reset. It refreshes the similar-pictures count and
    // the allowed positions used for scores, and defers the selection status.
    const auto recount = [this, model] {
        LabelSimilarPicturesFoundValue->setText(QString::number(model->MatchedTileCount()));
        // Scores are shares of what the search allowed.
        model->SetAllowedPositions(ResultsAllowedPositions());
        ScheduleResultsStatus();
    };
    connect(model, &QAbstractItemModel::rowsRemoved, this, recount);
    connect(model, &QAbstractItemModel::rowsInserted, this, recount);
    connect(model, &QAbstractItemModel::modelReset, this, recount);
    connect(ListViewMatches, &TListViewMatches::CompareRequested, this,
            [this] { CompareSelected(); });
    connect(ListViewMatches, &TListViewMatches::DeleteKeyPressed, this,
            [this] { ToolButtonDeleteClick(); });
    // The key press says whether the whole group or only a pair is meant.
    connect(ListViewMatches, &TListViewMatches::NotDuplicateKeyPressed, this,
            [this](bool wholeGroup) { MarkSelectedNotDuplicates(wholeGroup); });
    connect(ListViewMatches, &TListViewMatches::TileContextMenuRequested, this,
            &TFormMain::ListViewMatchesContextMenu);
    connect(ListViewMatches->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TFormMain::ScheduleResultsStatus);
    connect(ListViewMatches, &TListViewMatches::GroupViewChanged, this,
            &TFormMain::ScheduleResultsStatus);
    connect(model, &TMatchesModel::FileFactsArrived, this, &TFormMain::ScheduleResultsStatus);
    connect(SortFilterBar, &TSortFilterBar::ViewChanged, ListViewMatches,
            &TListViewMatches::SetGroupView);
    // Before any search, the allowed positions come straight from the search parameters; later
    // changes take them from ResultsAllowedPositions.
    model->SetAllowedPositions(fSearch->CompareParameters().AllowedDifferentPixels);
    // Called directly once, so the panels are filled before the first event loop pass.
    UpdateResultsStatus();
}

// The first call posts UpdateResultsStatus with a zero timer. Later calls return until it has run
// and cleared the flag, so a burst of signals costs one update.
void TFormMain::ScheduleResultsStatus() {
    if (fResultsStatusPending)
        return;
    fResultsStatusPending = true;
    QTimer::singleShot(0, this, &TFormMain::UpdateResultsStatus);
}

// Sums the selected files' sizes, counting a negative size as zero, and gives one decimal in
// binary units. Three files of 1,572,864 bytes make 4,718,592, which is 4608 KB and then 4.5 MB:
// "3 selected, 4.5 MB". Below 1024 the size is in bytes; an empty selection gives an empty text
// that clears the panel.
QString TFormMain::SelectionStatusText() const {
    const TMatchesModel* model = ListViewMatches->MatchesModel();
    const std::vector<int> rows = ListViewMatches->SelectedRows();
    if (rows.empty())
        return {};
    int64_t bytes = 0;
    for (const int row : rows)
        bytes += std::max<int64_t>(model->Facts(row).Size, 0);
    // One decimal is enough to see what a deletion frees.
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB"};
    QString size;
    if (bytes < 1024) {
        size = QStringLiteral("%1 Byte").arg(bytes);
    } else {
        double value = static_cast<double>(bytes) / 1024.0;
        size_t unit = 0;
        // Stops at PB, so beyond it the value just grows.
        while (value >= 1024.0 && unit + 1 < std::size(units)) {
            value /= 1024.0;
            ++unit;
        }
        size =
            QLocale().toString(value, 'f', 1) + QLatin1Char(' ') + QString::fromLatin1(units[unit]);
    }
    return QStringLiteral("%1 selected, %2").arg(rows.size()).arg(size);
}

// Cleared first, so a signal raised during this update schedules another one.
void TFormMain::UpdateResultsStatus() {
    fResultsStatusPending = false;
    LabelSelection->setText(SelectionStatusText());
    const TMatchesModel* model = ListViewMatches->MatchesModel();
    // The statistics stay empty while there are no groups.
    SortFilterBar->SetStatsText(
        model->GroupCount() == 0 ? QString() : GroupViewStatsText(ListViewMatches->ViewStats()));
}

void TFormMain::SelectNone1Click() {
    ListViewMatches->clearSelection();
}

void TFormMain::InvertSelection1Click() {
    ListViewMatches->InvertSelection();
}

// The worker threads end before the window's members are destroyed.
TFormMain::~TFormMain() {
    TerminateLoadThreads();
    TerminateCompareThreads();
}

// Creates the menus and the toolbar and connects each action made here to its handler. These
// actions must exist before LoadIcons and the constructor's later wiring.
void TFormMain::BuildCommands() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    BuildResultsFileCommands(file);
    SaveResultsAsXMLFile1 = file->addAction(QStringLiteral("Save Results As XML File..."));
    SaveResultsAsXMLFile1->setToolTip(QStringLiteral("Save the match groups as an XML file"));
    file->addSeparator();
    Exit1 = file->addAction(QStringLiteral("Exit"));
    connect(Exit1, &QAction::triggered, this, &TFormMain::Exit1Click);
    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    Undo1 = edit->addAction(QStringLiteral("Undo"));
    Undo1->setObjectName(QStringLiteral("Undo1"));
    Undo1->setShortcut(QKeySequence::Undo);
    Undo1->setEnabled(false);
    connect(Undo1, &QAction::triggered, this, &TFormMain::Undo1Click);
    edit->addSeparator();
    SelectNone1 = edit->addAction(QStringLiteral("Select none"));
    SelectNone1->setObjectName(QStringLiteral("SelectNone1"));
    SelectNone1->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+A")));
    connect(SelectNone1, &QAction::triggered, this, &TFormMain::SelectNone1Click);
    InvertSelection1 = edit->addAction(QStringLiteral("Invert selection"));
    InvertSelection1->setObjectName(QStringLiteral("InvertSelection1"));
    InvertSelection1->setShortcut(QKeySequence(QStringLiteral("Ctrl+I")));
    connect(InvertSelection1, &QAction::triggered, this, &TFormMain::InvertSelection1Click);
    QMenu* options = menuBar()->addMenu(QStringLiteral("&Options"));
    Settings1 = options->addAction(QStringLiteral("Settings..."));
    connect(Settings1, &QAction::triggered, this, &TFormMain::ToolButtonSettingsClick);
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    About1 = help->addAction(QStringLiteral("About Quorvex..."));
    connect(About1, &QAction::triggered, this, &TFormMain::ShowAbout);
    file->setToolTipsVisible(true);

    ToolBarMain = addToolBar(QStringLiteral("Commands"));
    ToolBarMain->setObjectName(QStringLiteral("ToolBarMain"));
    ToolBarMain->setMovable(false);
    ToolBarMain->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    ToolBarMain->setIconSize(QSize(32, 32));
    // The hint serves as both the tooltip and the status-bar tip.
    auto add = [this](const QString& text, const QString& hint) {
        QAction* action = ToolBarMain->addAction(text);
        action->setIconText(text); // keep the "..." that Qt strips from toolbar texts
        action->setToolTip(hint);
        action->setStatusTip(hint);
        return action;
    };
    ToolButtonFind =
        add(QStringLiteral("Start   "), QStringLiteral("Scan computer for duplicate pictures"));
    ToolButtonStop = add(QStringLiteral("Stop   "), QStringLiteral("Stop scanning"));
    ToolBarMain->addSeparator();
    ToolButton3 = add(QStringLiteral("Select by criteria...   "),
                      QStringLiteral("Select pictures in every group by a criterion..."));
    ToolButtonDelete = add(QStringLiteral("Delete selected pictures...   "),
                           QStringLiteral("Delete selected pictures from the computer..."));
    ToolButton5 = add(QStringLiteral("Move selected pictures...   "),
                      QStringLiteral("Move selected pictures to a folder..."));
    ToolButton1 = add(QStringLiteral("Open selected picture's folder   "),
                      QStringLiteral("Open selected picture's folder..."));
    ToolBarMain->addSeparator();
    ToolButtonSettings =
        add(QStringLiteral("Settings...   "), QStringLiteral("Search settings..."));
    connect(ToolButtonSettings, &QAction::triggered, this, &TFormMain::ToolButtonSettingsClick);

    connect(ToolButtonFind, &QAction::triggered, this, &TFormMain::ToolButtonFindClick);
    connect(ToolButtonStop, &QAction::triggered, this, &TFormMain::ToolButtonStopClick);
    connect(SaveResultsAsXMLFile1, &QAction::triggered, this,
            &TFormMain::SaveResultsAsXMLFile1Click);
    connect(ToolButton3, &QAction::triggered, this, &TFormMain::ToolButton3Click);
    connect(ToolButtonDelete, &QAction::triggered, this, [this] { ToolButtonDeleteClick(); });
    connect(ToolButton5, &QAction::triggered, this, &TFormMain::ToolButton5Click);
    connect(ToolButton1, &QAction::triggered, this, &TFormMain::ToolButton1Click);
}

// Lays out a six-column grid. Index 0 puts its caption at row 0, column 0, with its value across
// columns 1 to 5. Index 1 goes to row 1 column 0, index 2 to row 1 column 3, index 3 to row 2
// column 0 and index 4 to row 2 column 3, each value one column right of its caption. The progress
// bar spans row 3.
void TFormMain::BuildStatusArea(QWidget* parent, QVBoxLayout* layout) {
    auto* frame = new QGroupBox(QStringLiteral(" Status information: "), parent);
    frame->setObjectName(QStringLiteral("GroupBoxStatus"));
    auto* grid = new QGridLayout(frame);
    const struct {
        const char* caption;
        const char* name;
        const char* start;
        QLabel** target;
    } rows[] = {
        {"Status:", "LabelCurrentFileNameValue", "Ready.", &LabelCurrentFileNameValue},
        {"Work left:", "LabelWorkLeftValue", "0", &LabelWorkLeftValue},
        {"Estimated remaining time:", "LabelEstimatedTimeValue", "00:00:00",
         &LabelEstimatedTimeValue},
        {"Pictures found:", "LabelPicturesFoundValue", "0", &LabelPicturesFoundValue},
        {"Similar pictures found:", "LabelSimilarPicturesFoundValue", "0",
         &LabelSimilarPicturesFoundValue},
    };
    // Two columns: the status line across, then the figures in pairs, so the block takes four
    // lines of a small screen instead of six.
    int index = 0;
    for (const auto& r : rows) {
        const int row = index == 0 ? 0 : 1 + (index - 1) / 2;
        const int column = index == 0 ? 0 : 3 * ((index - 1) % 2);
        auto* caption = new QLabel(QString::fromUtf8(r.caption));
        grid->addWidget(caption, row, column);
        // A long path in the status keeps its file name: shortened in the middle.
        QLabel* value = r.target == &LabelCurrentFileNameValue ? new TElidedLabel : new QLabel;
        *r.target = ValueLabel(value, QString::fromUtf8(r.name), QString::fromUtf8(r.start));
        caption->setBuddy(value);
        if (index == 0)
            grid->addWidget(*r.target, row, 1, 1, 5);
        else
            grid->addWidget(*r.target, row, column + 1);
        ++index;
    }
    LabelCurrentFileNameValue->setMinimumWidth(100);
    // An ignored width lets a long path shrink to fit instead of widening the window.
    LabelCurrentFileNameValue->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    grid->setColumnStretch(1, 1);
    // Column 2 is the empty gap between the two pairs of figures; columns 1 and 4 hold the values
    // and take the spare width.
    grid->setColumnMinimumWidth(2, 24);
    grid->setColumnStretch(4, 1);
    grid->setVerticalSpacing(2);
    ProgressBar = new QProgressBar;
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    grid->addWidget(ProgressBar, 3, 0, 1, 6);
    layout->addWidget(frame);
}

// The sort bar sits over the match list on the left. On the right, the preview and EXIF tabs sit
// above a box of picture facts. TPictureInfoPanel receives the list, the preview and the labels,
// and its FileShown and Cleared signals drive the EXIF panel.
void TFormMain::BuildResultsArea(QWidget* parent, QVBoxLayout* layout) {
    SplitterResults = new QSplitter(Qt::Horizontal, parent);
    SplitterResults->setObjectName(QStringLiteral("SplitterResults"));
    SplitterResults->setOpaqueResize(true);
    SplitterResults->setChildrenCollapsible(false);

    auto* left = new QWidget;
    left->setObjectName(QStringLiteral("PanelLeft"));
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(2);
    SortFilterBar = new TSortFilterBar;
    leftLayout->addWidget(SortFilterBar);
    ListViewMatches = new TListViewMatches;
    ListViewMatches->setObjectName(QStringLiteral("ListViewMatches"));
    leftLayout->addWidget(ListViewMatches, 1);
    SplitterResults->addWidget(left);

    PanelRight = new QWidget;
    PanelRight->setObjectName(QStringLiteral("PanelRight"));
    auto* right = new QVBoxLayout(PanelRight);
    right->setContentsMargins(0, 0, 0, 0);
    PageControlPreview = new QTabWidget;
    PageControlPreview->setObjectName(QStringLiteral("PageControlPreview"));
    ImgView32Preview = new TPicturePreview;
    ImgView32Preview->setObjectName(QStringLiteral("ImgView32Preview"));
    PageControlPreview->addTab(ImgView32Preview, QStringLiteral("Picture preview"));
    ListViewEXIF = new QTreeWidget;
    ListViewEXIF->setObjectName(QStringLiteral("ListViewEXIF"));
    ListViewEXIF->setRootIsDecorated(false);
    PageControlPreview->addTab(ListViewEXIF, QStringLiteral("EXIF information"));
    PageControlPreview->setCurrentIndex(0);
    right->addWidget(PageControlPreview, 1);

    auto* info = new QGroupBox(QStringLiteral(" Picture information: "));
    info->setObjectName(QStringLiteral("GroupBoxPictureInformation"));
    auto* grid = new QGridLayout(info);
    const struct {
        const char* caption;
        const char* name;
        QLabel** target;
    } rows[] = {
        {"File name:", "LabelFileNameValue", &LabelFileNameValue},
        {"Folder:", "LabelFolderValue", &LabelFolderValue},
        {"File size:", "LabelFileSizeValue", &LabelFileSizeValue},
        {"Dimensions:", "LabelDimensionsValue", &LabelDimensionsValue},
        {"Score:", "LabelScoreValue", &LabelScoreValue},
        {"Companions:", "LabelCompanionsValue", &LabelCompanionsValue},
    };
    int row = 0;
    // Each value label gets an ignored width, so a long name or folder cannot widen the right
    // panel.
    for (const auto& r : rows) {
        grid->addWidget(new QLabel(QString::fromUtf8(r.caption)), row, 0);
        *r.target = ValueLabel(new QLabel, QString::fromUtf8(r.name), QStringLiteral("..."));
        (*r.target)->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        grid->addWidget(*r.target, row++, 1);
    }
    grid->setColumnStretch(1, 1);
    right->addWidget(info);
    PictureInfo = new TPictureInfoPanel(ListViewMatches, ImgView32Preview, LabelFileNameValue,
                                        LabelFolderValue, LabelFileSizeValue, LabelDimensionsValue);
    // Parented to the window, so it lives as long as the window does.
    PictureInfo->setParent(this);
    PictureInfo->SetScoreLabel(LabelScoreValue);
    PictureInfo->SetCompanionsLabel(LabelCompanionsValue);
    auto* exif = new TExifPanel(ListViewEXIF, this);
    connect(PictureInfo, &TPictureInfoPanel::FileShown, exif, &TExifPanel::ShowContentInformation);
    connect(PictureInfo, &TPictureInfoPanel::Cleared, exif, &TExifPanel::Clear);
    SplitterResults->addWidget(PanelRight);
    // On a resize the list takes the change in width, and the preview keeps its own.
    SplitterResults->setStretchFactor(0, 1);
    SplitterResults->setStretchFactor(1, 0);
    // A drag of the handle is remembered as the preview width that SaveSettings writes.
    connect(SplitterResults, &QSplitter::splitterMoved, this,
            [this] { fPreviewWidth = PanelRight->width(); });
    layout->addWidget(SplitterResults, 1);
}

// Each toolbar icon is drawn at 64 pixels; a null pixmap leaves its action without an icon.
void TFormMain::LoadIcons() {
    setWindowIcon(MainIcon());
    const struct {
        QAction* action;
        const char* resource;
    } icons[] = {
        {ToolButtonFind, "01FIND"},     {ToolButtonStop, "02STOP"},
        {ToolButtonDelete, "03DELETE"}, {ToolButtonSettings, "04SETTINGS"},
        {ToolButton1, "05OPENFOLDER"},  {ToolButton3, "06CHECK"},
        {ToolButton5, "07RIGHT"},
    };
    for (const auto& icon : icons) {
        const QPixmap pixmap = DrawIconResource(QString::fromUtf8(icon.resource), 64);
        if (!pixmap.isNull())
            icon.action->setIcon(QIcon(pixmap));
    }
}

int TFormMain::PreviewWidth() const {
    return fPreviewWidth;
}

// The list gets the rest of the width, minus the handle. A 1200 wide splitter with a 350 preview
// and a 5 pixel handle gets 845 and 350. A splitter not yet wider than the preview, as before
// layout, gets the fixed pair 1000 and the preview width.
void TFormMain::ApplyPreviewWidth() {
    const int total = SplitterResults->width();
    if (total > fPreviewWidth)
        SplitterResults->setSizes(
            {total - fPreviewWidth - SplitterResults->handleWidth(), fPreviewWidth});
    else
        SplitterResults->setSizes({1000, fPreviewWidth});
}

// Reads the search location, folder, preview width and group view; called once, from the first
// showEvent.
void TFormMain::LoadSettings() {
    const TIniFile ini(SettingsFileName());
    TFormSelectLocation* f = FormSelectLocation;
    bool states[4] = {f->RadioButtonMyPictures->isChecked(), f->RadioButtonMyDocuments->isChecked(),
                      f->RadioButtonWholeComputer->isChecked(), f->RadioButtonFolder->isChecked()};
    const QString* keys[4] = {&ini::LocationMyPictures, &ini::LocationMyDocuments,
                              &ini::LocationComputer, &ini::LocationFolder};
    // Read in order, each with the buttons' state at that moment as its default: checking
    // one clears the others, so the last key read as true wins.
    for (int i = 0; i < 4; ++i) {
        // Buttons start with My Documents checked. My Pictures reads false; My Documents is
        // missing and keeps true; Computer reads false; Folder reads true, so only Folder ends
        // checked. With no key true and no button checked, all four stay false.
        if (ini.ReadBool(ini::Options, *keys[i], states[i])) {
            for (int j = 0; j < 4; ++j)
                states[j] = (j == i);
        } else {
            states[i] = false;
        }
    }
    f->SetLocationChecks(states[0], states[1], states[2], states[3]);
    // Without a stored folder, the personal folder is the default.
    f->EditFolder->setText(
        ini.ReadString(ini::Options, ini::FindFolder, SpecialFolderPath(TSpecialFolder::Personal)));
    const int width = ini.ReadInteger(ini::Options, ini::PreviewWidth, fPreviewWidth);
    // A stored value out of range is clamped: 10 becomes 50 and 9000 becomes 4000.
    fPreviewWidth = qBound(50, width, 4000);
    ApplyPreviewWidth();
    const TGroupView view = ReadGroupView(ini);
    SortFilterBar->SetView(view);
    ListViewMatches->SetGroupView(view);
}

// Takes the live width only when the panel is shown with a real width, so a hidden panel never
// stores zero.
void TFormMain::SaveSettings() {
    if (PanelRight->isVisible() && PanelRight->width() > 0)
        fPreviewWidth = PanelRight->width();
    TIniFile ini(SettingsFileName());
    const TFormSelectLocation* f = FormSelectLocation;
    ini.WriteBool(ini::Options, ini::LocationMyPictures, f->RadioButtonMyPictures->isChecked());
    ini.WriteBool(ini::Options, ini::LocationMyDocuments, f->RadioButtonMyDocuments->isChecked());
    ini.WriteBool(ini::Options, ini::LocationComputer, f->RadioButtonWholeComputer->isChecked());
    ini.WriteBool(ini::Options, ini::LocationFolder, f->RadioButtonFolder->isChecked());
    ini.WriteString(ini::Options, ini::FindFolder, f->EditFolder->text());
    ini.WriteInteger(ini::Options, ini::PreviewWidth, fPreviewWidth);
    WriteGroupView(ini, SortFilterBar->View());
}

void TFormMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Runs once, after the base handler, on a window that is already being shown.
    if (Startup) {
        Startup = false;
        LoadSettings();
        // The splitter gets its real width once the maximised window is laid out.
        QTimer::singleShot(0, this, [this] { ApplyPreviewWidth(); });
        // Shown over the window that just came up, for the rest of its two seconds.
        QTimer::singleShot(0, this, [this] {
            if (Splash && Splash->isVisible())
                Splash->raise();
        });
    }
}

// A stop is always requested. While a search runs, the close is refused and fCloseAfterSearch is
// set. Otherwise the threads end and the settings are saved; a failed ini write is reported, and
// the window still closes.
void TFormMain::closeEvent(QCloseEvent* event) {
    fSearch->RequestStop();
    if (fSearchRunning) {
        // The search unwinds first (its wait loop ends the threads); then the window closes.
        fCloseAfterSearch = true;
        event->ignore();
        return;
    }
    TerminateLoadThreads();
    TerminateCompareThreads();
    try {
        SaveSettings();
    } catch (const EIniWriteError& error) {
        ShowError(this, error.Message());
    }
    event->accept();
}

void TFormMain::FitToolBar() {
    // Texts beside the icons while they fit; below that width, icons with their tooltips, so
    // no command hides behind the overflow chevron.
    if (fToolBarTextWidth == 0) {
        // Measured once, by switching to text beside icon for the size hint and back; zero means
        // not measured yet.
        const Qt::ToolButtonStyle style = ToolBarMain->toolButtonStyle();
        ToolBarMain->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        fToolBarTextWidth = ToolBarMain->sizeHint().width();
        ToolBarMain->setToolButtonStyle(style);
    }
    // With a measured width of 1100, a 1000 wide window shows icons only and a 1200 wide one shows
    // the texts.
    const Qt::ToolButtonStyle wanted =
        width() >= fToolBarTextWidth ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly;
    if (ToolBarMain->toolButtonStyle() != wanted)
        ToolBarMain->setToolButtonStyle(wanted);
}

void TFormMain::resizeEvent(QResizeEvent* event) {
    // The toolbar style is chosen before the base handler lays out the new size.
    FitToolBar();
    QMainWindow::resizeEvent(event);
    // The first panel fills what the fixed second panel leaves, never below zero.
    if (StatusPanels[0])
        StatusPanels[0]->setFixedWidth(qMax(0, width() - SecondPanelWidth));
}

// Closes the splash, shows a kept start-up error once and warns when FreeImage did not load. It
// then checks the debug crash file and, last, starts command-line mode when arguments were given.
void TFormMain::TimerSplashTimer() {
    TimerSplash->stop();
    if (fSearchRunning && !fArguments.empty()) {
        // The unattended run waits until the search started by hand has ended.
        TimerSplash->start();
        return;
    }
    if (Splash) {
        Splash->hide();
        Splash->setWindowFlag(Qt::SplashScreen, false);
    }
    if (!fStartupError.isEmpty()) {
        // Cleared before showing, so the error appears only once.
        const QString text = fStartupError;
        fStartupError.clear();
        ShowError(this, text);
    }
    if (!FreeImageAvailable()) {
        ShowWarning(this, QStringLiteral("Error loading %1, please re-install the application.")
                              .arg(QString::fromStdString(FreeImage().LibraryFileName())));
    }
    CheckDebugLoadCrashFileName(this, NativePath(DebugCrashFile).toStdString(),
                                QuitAfterCommandLine);
    if (!fArguments.empty())
        StartCommandLineMode();
}

// Modal. The reference folders go to the model after the dialog closes, however it was closed.
void TFormMain::ToolButtonSettingsClick() {
    FormSettings->exec();
    ListViewMatches->MatchesModel()->SetReferenceFolders(
        FormSettings->ReferenceFolders->NativeFolders());
}

void TFormMain::Exit1Click() {
    close();
}

// A fresh dialog on the stack for each request, freed when exec returns.
void TFormMain::ShowAbout() {
    TFormAbout about(this);
    about.exec();
}

} // namespace qvx
