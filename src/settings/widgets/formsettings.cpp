/*
 * Builds the modal Settings dialog that edits the search options, the OpenCL choice, the picture
 * cache, companion-file handling, stored not-duplicate decisions, the file types and the reference
 * and collection folders, and keeps them in the settings file. Options() reads every control into
 * one TSearchOptions and SetOptions() writes one back. LoadSettings and SaveSettings pass those
 * values, plus the OpenCL names, between the controls and the ini file. The preset combo is
 * resynced by ShowPresetChoice after every change. OK checks the four tolerance edits before
 * saving, and Cancel or Escape reload the file so edits that were not saved are dropped.
 */
#include "settings/widgets/formsettings.h"

#include "compare/decisions.h"
#include "compare/openclbinding.h"
#include "picture/picturecache.h"
#include "platform/bytesize.h"
#include "platform/paths.h"
#include "results/resultsexport.h"
#include "settings/filetypes.h"
#include "settings/inifile.h"
#include "settings/presets.h"
#include "settings/searchoptions.h"
#include "settings/settingsstore.h"
#include "settings/widgets/referencefolders.h"
#include "settings/widgets/spinedit.h"
#include "settings/widgets/wheelguard.h"
#include "widgets/dialogfit.h"
#include "widgets/messagebox.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace qvx {

namespace {

// Returns a new label with no parent; the layout it is added to takes it over. With a 16-pixel
// line spacing the reserved minimum height is 16 * 2 + 2 = 34 pixels.
QLabel* WrappedLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    // Wrapped labels report too small a height in grids; reserve two lines.
    label->setMinimumHeight(label->fontMetrics().lineSpacing() * 2 + 2);
    return label;
}

// Finds a list entry by its whole text, letter case ignored.
int FindText(const QComboBox* box, const QString& text) {
    // Scans from the top, so when two entries share a name the lowest index wins. An empty combo
    // or no match falls through to -1.
    for (int i = 0; i < box->count(); ++i) {
        if (box->itemText(i).compare(text, Qt::CaseInsensitive) == 0)
            return i;
    }
    // -1 is also QComboBox's "no current item" index, and callers test the result with >= 0.
    return -1;
}

} // namespace

// Builds the groups top to bottom inside one scroll area, wires their signals, and only then fills
// the lists and loads the stored values, because loading needs those lists already filled.
TFormSettings::TFormSettings(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormSettings"));
    setWindowTitle(QStringLiteral("Settings"));
    // CustomizeWindowHint turns off the default decorations, so only the title and the close box
    // are shown.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    resize(600, 760);

    auto* root = new QVBoxLayout(this);
    auto* container = new QGroupBox(QStringLiteral(" Options: "));
    container->setObjectName(QStringLiteral("GroupBoxContainer"));
    auto* containerLayout = new QVBoxLayout(container);
    // On a low screen the options scroll, the file types first, and OK and Cancel stay.
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("ScrollBoxOptions"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The container is resized to the viewport's width, so together with the minimum width set
    // below only vertical scrolling can occur.
    scroll->setWidgetResizable(true);
    scroll->setWidget(container);
    // Stretch 1 gives all spare height to the scroll area, so the OK and Cancel row keeps its
    // natural height at the bottom.
    root->addWidget(scroll, 1);

    // Compare options.
    auto* compare = new QGroupBox(QStringLiteral(" Compare options: "));
    compare->setObjectName(QStringLiteral("GroupBoxCompareOptions"));
    auto* grid = new QGridLayout(compare);
    // Each full row ends with row++, so rows inserted here shift every later row without
    // renumbering.
    int row = 0;
    grid->addWidget(new QLabel(QStringLiteral("Preset:")), row, 0);
    ComboBoxPreset = new QComboBox;
    ComboBoxPreset->setObjectName(QStringLiteral("ComboBoxPreset"));
    // Titles are added in SearchPresets order, so combo index i is preset i; the activated handler
    // and ShowPresetChoice both rely on this.
    for (const TSearchPreset& preset : SearchPresets())
        ComboBoxPreset->addItem(QString::fromUtf8(preset.Title));
    // The placeholder shows while the current index is -1, which is what ShowPresetChoice sets
    // when no preset matches the controls.
    ComboBoxPreset->setPlaceholderText(QStringLiteral("Custom"));
    ComboBoxPreset->setToolTip(
        QStringLiteral("Fills the options below; they stay editable. \"Photo library\" keeps "
                       "pictures apart that only share a sky or a wall; \"Exact copies only\" "
                       "joins pictures whose compare bitmaps are equal."));
    grid->addWidget(ComboBoxPreset, row++, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Resample dimensions:")), row, 0);
    auto* sizeRow = new QHBoxLayout;
    SpinEditResampleX = new TSpinEdit;
    SpinEditResampleX->setObjectName(QStringLiteral("SpinEditResampleX"));
    SpinEditResampleY = new TSpinEdit;
    SpinEditResampleY->setObjectName(QStringLiteral("SpinEditResampleY"));
    // TSpinEdit is used here as a QSpinBox, and both sizes share one range and default.
    for (QSpinBox* spin : {SpinEditResampleX, SpinEditResampleY}) {
        // Out-of-range values that SetOptions passes in are clamped by QSpinBox, so 5 becomes 10.
        spin->setRange(10, 10000);
        spin->setValue(DefaultResample);
    }
    sizeRow->addWidget(SpinEditResampleX);
    sizeRow->addWidget(new QLabel(QStringLiteral("X")));
    sizeRow->addWidget(SpinEditResampleY);
    sizeRow->addStretch(1);
    grid->addLayout(sizeRow, row++, 1, 1, 2);
    grid->addWidget(WrappedLabel(QStringLiteral("Larger values increase processing time. Lower "
                                                "for relaxed and quicker search.")),
                    row++, 1, 1, 2);

    grid->addWidget(new QLabel(QStringLiteral("Resampler:")), row, 0);
    ComboBoxResampler = new QComboBox;
    ComboBoxResampler->setObjectName(QStringLiteral("ComboBoxResampler"));
    // SaveSettings stores the combo index, so the order of ResamplerNames is the stored encoding
    // of the resampler.
    for (const char* name : ResamplerNames())
        ComboBoxResampler->addItem(QString::fromUtf8(name));
    ComboBoxResampler->setCurrentIndex(DefaultResampler);
    grid->addWidget(ComboBoxResampler, row++, 1, 1, 2);

    grid->addWidget(new QLabel(QStringLiteral("Allowed pixel difference:")), row, 0);
    TrackBarDefference = new QSlider(Qt::Horizontal);
    TrackBarDefference->setObjectName(QStringLiteral("TrackBarDefference"));
    // With page step 1 the keyboard moves one unit per press, and ticks every 50 over 0..900 draw
    // 19 marks.
    TrackBarDefference->setRange(0, 900);
    TrackBarDefference->setPageStep(1);
    TrackBarDefference->setTickInterval(50);
    TrackBarDefference->setTickPosition(QSlider::TicksBelow);
    TrackBarDefference->setValue(DefaultDifference);
    grid->addWidget(TrackBarDefference, row++, 1, 1, 2);
    // Stays empty until TrackBarDefferenceChange first runs from LoadSettings.
    LabelAllowedPixelDifferenceValue = new QLabel;
    LabelAllowedPixelDifferenceValue->setObjectName(
        QStringLiteral("LabelAllowedPixelDifferenceValue"));
    LabelAllowedPixelDifferenceValue->setAlignment(Qt::AlignHCenter);
    grid->addWidget(LabelAllowedPixelDifferenceValue, row++, 1, 1, 2);
    grid->addWidget(WrappedLabel(QStringLiteral("Larger value increases processing time but "
                                                "results more relaxed compare results.")),
                    row++, 1, 1, 2);

    // Index 0..3 means alpha, red, green, blue in Edits, TrackBars, Options().Tolerances and
    // ToleranceKey alike.
    const char* toleranceCaptions[4] = {
        "Alpha tolerance:", "Red tolerance:", "Green tolerance:", "Blue tolerance:"};
    for (int i = 0; i < 4; ++i) {
        grid->addWidget(new QLabel(QString::fromUtf8(toleranceCaptions[i])), row, 0);
        // Each edit mirrors its slider: the slider writes into the edit through TrackBarChange,
        // and the edit goes back to the slider through EditExit on focus loss (via the event
        // filter) and again on OK.
        Edits[i] = new QLineEdit(QString::number(DefaultTolerance));
        Edits[i]->setObjectName(QStringLiteral("Edit%1").arg(i + 3));
        Edits[i]->setMaximumWidth(60);
        Edits[i]->installEventFilter(this);
        grid->addWidget(Edits[i], row, 1);
        TrackBars[i] = new QSlider(Qt::Horizontal);
        TrackBars[i]->setObjectName(QStringLiteral("TrackBar%1").arg(i + 1));
        // Typed values outside 0..100 are clamped when EditExit passes them to setValue.
        TrackBars[i]->setRange(0, 100);
        TrackBars[i]->setTickInterval(10);
        TrackBars[i]->setTickPosition(QSlider::TicksBelow);
        TrackBars[i]->setValue(DefaultTolerance);
        grid->addWidget(TrackBars[i], row++, 2);
        // i is captured by value, so each slider refreshes only its own edit.
        connect(TrackBars[i], &QSlider::valueChanged, this, [this, i] { TrackBarChange(i); });
    }
    grid->addWidget(WrappedLabel(QStringLiteral("Larger values result more relaxed compare "
                                                "results.")),
                    row++, 1, 1, 2);
    ButtonReset = new QPushButton(QStringLiteral("Reset all values to default"));
    ButtonReset->setObjectName(QStringLiteral("ButtonReset"));
    // With auto-default off, focusing this button does not make it the default, so Enter still
    // triggers OK.
    ButtonReset->setAutoDefault(false);
    grid->addWidget(ButtonReset, row++, 0, 1, 3, Qt::AlignRight);
    // Only the slider column stretches; the edits stay at their 60-pixel maximum width.
    grid->setColumnStretch(2, 1);
    containerLayout->addWidget(compare);
    connect(TrackBarDefference, &QSlider::valueChanged, this,
            &TFormSettings::TrackBarDefferenceChange);
    connect(ButtonReset, &QPushButton::clicked, this, &TFormSettings::ButtonResetClick);
    // activated fires only on a user's choice, not on setCurrentIndex, so ShowPresetChoice's
    // resync never re-applies a preset. The bounds check drops -1 and any index past the preset
    // list.
    connect(ComboBoxPreset, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < SearchPresetCount)
            ApplyPreset(SearchPresets()[static_cast<size_t>(index)]);
    });
    // Any change by hand shows which preset, if any, the controls still hold.
    for (QSpinBox* spin : {SpinEditResampleX, SpinEditResampleY})
        connect(spin, &QSpinBox::valueChanged, this, &TFormSettings::ShowPresetChoice);
    // SetOptions changes these controls one by one, so ShowPresetChoice also runs on half-set
    // values; the explicit call at the end of LoadSettings, ApplyPreset and ButtonResetClick
    // settles the combo.
    connect(ComboBoxResampler, &QComboBox::currentIndexChanged, this,
            &TFormSettings::ShowPresetChoice);
    connect(TrackBarDefference, &QSlider::valueChanged, this, &TFormSettings::ShowPresetChoice);
    for (QSlider* bar : TrackBars)
        connect(bar, &QSlider::valueChanged, this, &TFormSettings::ShowPresetChoice);

    // Opt-in ways to match beyond the rule, two to a row to keep the dialog low.
    auto* matching = new QGroupBox(QStringLiteral(" More matching: "));
    matching->setObjectName(QStringLiteral("GroupBoxMoreMatching"));
    auto* matchGrid = new QGridLayout(matching);
    // The names follow MatchOptionTable's order, and the array size MatchOptionCount ties the two
    // together.
    const char* matchNames[MatchOptionCount] = {
        "CheckBoxRotatedAndMirrored", "CheckBoxApplyExifOrientation", "CheckBoxGreyCopies",
        "CheckBoxTransparentPictures", "CheckBoxGroupsWithoutChaining"};
    for (int i = 0; i < MatchOptionCount; ++i) {
        // Each entry supplies the caption via its Key pointer, the tooltip, and a pointer to the
        // TSearchOptions::Match member that Options and SetOptions read and write.
        const TMatchOptionEntry& entry = MatchOptionTable()[static_cast<size_t>(i)];
        MatchOptionBoxes[i] = new QCheckBox(*entry.Key);
        MatchOptionBoxes[i]->setObjectName(QString::fromLatin1(matchNames[i]));
        MatchOptionBoxes[i]->setToolTip(QString::fromUtf8(entry.Tip));
        // Entry i goes to row i / 2, column i % 2; with five entries, 0 and 1 share row 0, 2 and 3
        // share row 1, and 4 sits alone in row 2, column 0.
        matchGrid->addWidget(MatchOptionBoxes[i], i / 2, i % 2);
        // A preset holds "Groups without chaining" too.
        connect(MatchOptionBoxes[i], &QCheckBox::toggled, this, &TFormSettings::ShowPresetChoice);
    }
    matchGrid->setColumnStretch(1, 1);
    containerLayout->addWidget(matching);

    auto* searchBox = new QGroupBox(QStringLiteral(" Search: "));
    searchBox->setObjectName(QStringLiteral("GroupBoxSearch"));
    auto* searchGrid = new QGridLayout(searchBox);
    searchGrid->addWidget(new QLabel(QStringLiteral("Priority of the search:")), 0, 0);
    ComboBoxPriority = new QComboBox;
    ComboBoxPriority->setObjectName(QStringLiteral("ComboBoxPriority"));
    // Item order must equal TWorkPriority's values, because Options and SetOptions cast between
    // the combo index and the enum.
    ComboBoxPriority->addItems(
        {QStringLiteral("Normal"), QStringLiteral("Low"), QStringLiteral("Idle")});
    ComboBoxPriority->setCurrentIndex(static_cast<int>(TWorkPriority::Idle));
    ComboBoxPriority->setToolTip(
        QStringLiteral("Idle: the search takes only what other programs leave. Low: it gets a "
                       "smaller but steady share of a busy machine. Normal: as any program."));
    searchGrid->addWidget(ComboBoxPriority, 0, 1);
    CheckBoxQuickScan = new QCheckBox(QStringLiteral("Quick scan"));
    CheckBoxQuickScan->setObjectName(QStringLiteral("CheckBoxQuickScan"));
    searchGrid->addWidget(CheckBoxQuickScan, 1, 0);
    auto* quickNote = new QLabel(QStringLiteral(
        "Decodes only what the comparison needs: much faster, results may differ slightly "
        "from a full scan."));
    quickNote->setObjectName(QStringLiteral("LabelQuickScan"));
    quickNote->setWordWrap(true);
    searchGrid->addWidget(quickNote, 1, 1, 1, 2);
    searchGrid->setColumnStretch(2, 1);
    containerLayout->addWidget(searchBox);

    // OpenCL.
    auto* opencl = new QGroupBox(QStringLiteral(" OpenCL: "));
    opencl->setObjectName(QStringLiteral("GroupBox1"));
    auto* clGrid = new QGridLayout(opencl);
    // When checked, OpenCLChoiceComplete also requires a platform and a device to be selected.
    CheckBoxUseOpenCL = new QCheckBox(QStringLiteral("Use OpenCL acceleration for compare stage"));
    CheckBoxUseOpenCL->setObjectName(QStringLiteral("CheckBoxUseOpenCL"));
    clGrid->addWidget(CheckBoxUseOpenCL, 0, 0, 1, 2);
    clGrid->addWidget(new QLabel(QStringLiteral("Platform:")), 1, 0);
    ComboBoxOpenCLPlatform = new QComboBox;
    ComboBoxOpenCLPlatform->setObjectName(QStringLiteral("ComboBoxOpenCLPlatform"));
    clGrid->addWidget(ComboBoxOpenCLPlatform, 1, 1);
    clGrid->addWidget(new QLabel(QStringLiteral("Device:")), 2, 0);
    ComboBoxOpenCLDevice = new QComboBox;
    ComboBoxOpenCLDevice->setObjectName(QStringLiteral("ComboBoxOpenCLDevice"));
    clGrid->addWidget(ComboBoxOpenCLDevice, 2, 1);
    clGrid->addWidget(WrappedLabel(QStringLiteral(
                          "Using OpenCL can greatly improve compare stage speed. In case of a "
                          "GFX card reset try \"Low memory mode\".")),
                      3, 0, 1, 2);
    // Acts as a link through the event filter: hovering underlines it and releasing the mouse
    // opens the local help page.
    LabelLinkOpenCL = new QLabel(QStringLiteral("More info about using OpenCL..."));
    LabelLinkOpenCL->setObjectName(QStringLiteral("LabelLinkOpenCL"));
    LabelLinkOpenCL->setCursor(Qt::PointingHandCursor);
    // palette(link) takes the platform's link colour, so the label looks like a hyperlink in any
    // theme.
    LabelLinkOpenCL->setStyleSheet(QStringLiteral("color: palette(link);"));
    LabelLinkOpenCL->installEventFilter(this);
    clGrid->addWidget(LabelLinkOpenCL, 4, 0, 1, 2);
    CheckBoxOpenCLLowRAM = new QCheckBox(QStringLiteral(
        "Low memory mode (bit slower but requires less memory, for more than 20 000 pictures)"));
    CheckBoxOpenCLLowRAM->setObjectName(QStringLiteral("CheckBoxOpenCLLowRAM"));
    clGrid->addWidget(CheckBoxOpenCLLowRAM, 5, 0, 1, 2);
    clGrid->setColumnStretch(1, 1);
    containerLayout->addWidget(opencl);
    // activated is not emitted for programmatic changes, so LoadSettings calls ListOpenCLDevices
    // itself after selecting a stored platform.
    connect(ComboBoxOpenCLPlatform, &QComboBox::activated, this,
            &TFormSettings::ComboBoxOpenCLPlatformSelect);

    // Cache.
    auto* cache = new QGroupBox(QStringLiteral(" Cache: "));
    cache->setObjectName(QStringLiteral("GroupBoxCache"));
    // Two rows: what a search does with the cache, and what is in it now.
    auto* cacheLayout = new QVBoxLayout(cache);
    auto* cacheUse = new QHBoxLayout;
    CheckBoxUseCache = new QCheckBox(QStringLiteral("Use cache"));
    CheckBoxUseCache->setObjectName(QStringLiteral("CheckBoxUseCache"));
    CheckBoxUseCache->setChecked(true);
    cacheUse->addWidget(CheckBoxUseCache);
    cacheUse->addStretch(1);
    cacheUse->addWidget(new QLabel(QStringLiteral("Size limit MB:")));
    SpinEditCacheSizeLimit = new TSpinEdit;
    SpinEditCacheSizeLimit->setObjectName(QStringLiteral("SpinEditCacheSizeLimit"));
    // Stored limits outside MinCacheSizeLimitMB..MaxCacheSizeLimitMB are clamped by the spin box
    // when loaded.
    SpinEditCacheSizeLimit->setRange(MinCacheSizeLimitMB, MaxCacheSizeLimitMB);
    SpinEditCacheSizeLimit->setValue(DefaultCacheSizeLimitMB);
    cacheUse->addWidget(SpinEditCacheSizeLimit);
    cacheLayout->addLayout(cacheUse);
    auto* cacheContents = new QHBoxLayout;
    // Filled by ShowCacheSize at the end of construction and on every showing.
    LabelCacheSize = new QLabel;
    LabelCacheSize->setObjectName(QStringLiteral("LabelCacheSize"));
    cacheContents->addWidget(LabelCacheSize);
    cacheContents->addStretch(1);
    ButtonClearCache = new QPushButton(QStringLiteral("Clear cache"));
    ButtonClearCache->setObjectName(QStringLiteral("ButtonClearCache"));
    ButtonClearCache->setAutoDefault(false);
    cacheContents->addWidget(ButtonClearCache);
    cacheLayout->addLayout(cacheContents);
    containerLayout->addWidget(cache);
    // The owner can disable this button through SetClearCacheAllowed.
    connect(ButtonClearCache, &QPushButton::clicked, this, &TFormSettings::ButtonClearCacheClick);

    // Companion files: sidecars, Live Photo videos and RAW + JPEG halves beside a picture.
    auto* companions = new QGroupBox(QStringLiteral(" Companion files: "));
    companions->setObjectName(QStringLiteral("GroupBoxCompanions"));
    auto* companionsLayout = new QVBoxLayout(companions);
    CheckBoxCompanions = new QCheckBox(QStringLiteral(
        "Trash, move and rename sidecars, Live Photo videos and RAW + JPEG halves with their "
        "picture"));
    CheckBoxCompanions->setObjectName(QStringLiteral("CheckBoxCompanions"));
    CheckBoxCompanions->setChecked(true);
    companionsLayout->addWidget(CheckBoxCompanions);
    // Only read into Options().KeepSidecarEdits; this dialog does not enable or disable it
    // together with CheckBoxCompanions.
    CheckBoxKeepSidecarEdits = new QCheckBox(
        QStringLiteral("When deleting a copy, keep its sidecar's ratings and labels"));
    CheckBoxKeepSidecarEdits->setObjectName(QStringLiteral("CheckBoxKeepSidecarEdits"));
    CheckBoxKeepSidecarEdits->setToolTip(
        QStringLiteral("Rating, label, keywords and title of the deleted copy's XMP go into the "
                       "sidecar of the picture its group keeps (made when it has none); the "
                       "pictures themselves are never written."));
    companionsLayout->addWidget(CheckBoxKeepSidecarEdits);
    containerLayout->addWidget(companions);

    // Decisions: the person's own work, so forgetting them is asked first.
    auto* decisions = new QGroupBox(QStringLiteral(" Not duplicates: "));
    decisions->setObjectName(QStringLiteral("GroupBoxDecisions"));
    auto* decisionsLayout = new QHBoxLayout(decisions);
    LabelDecisions = new QLabel;
    LabelDecisions->setObjectName(QStringLiteral("LabelDecisions"));
    LabelDecisions->setToolTip(
        QStringLiteral("Pairs you marked as not duplicates; every search leaves them out"));
    decisionsLayout->addWidget(LabelDecisions);
    decisionsLayout->addStretch(1);
    // Creates, names and wires a button, adds it to the row, and returns it. slot is auto so each
    // member-function pointer passes with its own type.
    const auto decisionButton = [&](const char* text, const char* name, auto slot) {
        auto* button = new QPushButton(QString::fromUtf8(text));
        button->setObjectName(QString::fromUtf8(name));
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, slot);
        decisionsLayout->addWidget(button);
        return button;
    };
    decisionButton("Export...", "ButtonExportDecisions",
                   &TFormSettings::ButtonExportDecisionsClick);
    decisionButton("Import...", "ButtonImportDecisions",
                   &TFormSettings::ButtonImportDecisionsClick);
    // Only Clear is kept as a member, because ShowDecisionCount enables it only while decisions
    // are stored.
    ButtonClearDecisions = decisionButton("Clear...", "ButtonClearDecisions",
                                          &TFormSettings::ButtonClearDecisionsClick);
    containerLayout->addWidget(decisions);

    // File types.
    auto* types = new QGroupBox(QStringLiteral(" File types to include in search: "));
    types->setObjectName(QStringLiteral("GroupBoxFileTypes"));
    auto* typesLayout = new QVBoxLayout(types);
    // Item n stands for FileTypeTable entry n, Options().FileTypes[n] and the ini key
    // FileTypePrefix + n.
    ListViewFileTypes = new QTreeWidget;
    ListViewFileTypes->setObjectName(QStringLiteral("ListViewFileTypes"));
    ListViewFileTypes->setColumnCount(2);
    ListViewFileTypes->setHeaderLabels(
        {QStringLiteral("Extension"), QStringLiteral("Description")});
    ListViewFileTypes->setRootIsDecorated(false);
    ListViewFileTypes->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListViewFileTypes->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListViewFileTypes->header()->resizeSection(0, 80);
    ListViewFileTypes->header()->resizeSection(1, 370);
    // Keeps at least about seven text lines of the list visible even when the dialog is short.
    ListViewFileTypes->setMinimumHeight(ListViewFileTypes->fontMetrics().height() * 7);
    typesLayout->addWidget(ListViewFileTypes);
    LabelMissingLibraries = new QLabel;
    LabelMissingLibraries->setObjectName(QStringLiteral("LabelMissingLibraries"));
    LabelMissingLibraries->setWordWrap(true);
    typesLayout->addWidget(LabelMissingLibraries);
    // Stretch 1 gives the file-type list any spare height within the container.
    containerLayout->addWidget(types, 1);
    ReferenceFolders = new TReferenceFoldersBox;
    containerLayout->addWidget(ReferenceFolders);
    // Uses the same box type as the reference folders, with its own caption, explanation and
    // labels.
    CollectionFolders = new TReferenceFoldersBox(
        QStringLiteral(" Collection folders: "),
        QStringLiteral("Every search checks its pictures against these folders: pictures are "
                       "paired with the collection's but the collection's are never paired with "
                       "each other, and they are never selected by a criterion."),
        QStringLiteral("Collection"), QStringLiteral("Add collection folder"));
    containerLayout->addWidget(CollectionFolders);

    // Scrolling is for height only: the options always fit across.
    scroll->setMinimumWidth(container->minimumSizeHint().width() +
                            scroll->verticalScrollBar()->sizeHint().width());

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ButtonOK = new QPushButton(QStringLiteral("OK"));
    ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
    // The default button, so Enter anywhere in the dialog runs ButtonOKClick.
    ButtonOK->setDefault(true);
    ButtonCancel = new QPushButton(QStringLiteral("Cancel"));
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    ButtonCancel->setAutoDefault(false);
    buttons->addWidget(ButtonOK);
    buttons->addWidget(ButtonCancel);
    root->addLayout(buttons);
    connect(ButtonOK, &QPushButton::clicked, this, &TFormSettings::ButtonOKClick);
    connect(ButtonCancel, &QPushButton::clicked, this, &TFormSettings::ButtonCancelClick);

    GuardWheelOfControls(this);

    // Order matters: items and combo entries must exist before LoadSettings sets check states and
    // matches stored OpenCL names, and the cache size is shown after the load.
    FillFileFormats();
    ListOpenCLPlatforms();
    ListOpenCLDevices();
    LoadSettings();
    ShowCacheSize();
}

// Loading and saving both go through this, so they always read and write the same file.
QString TFormSettings::IniFileName() const {
    return SettingsFileName();
}

// Clears the list and adds one checked item per FileTypeTable entry; LoadSettings later replaces
// the checks with the stored choices through SetOptions.
void TFormSettings::FillFileFormats() {
    ListViewFileTypes->clear();
    for (const TFileTypeEntry& entry : FileTypeTable()) {
        auto* item = new QTreeWidgetItem(ListViewFileTypes, {QString::fromUtf8(entry.Extension),
                                                             QString::fromUtf8(entry.Description)});
        // Checkable and selectable but not editable, matching the view's NoEditTriggers.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Checked);
    }
    // A type without its library stays greyed with its stored choice kept; searches skip it.
    for (int n = 0; n < FileTypeCount && n < ListViewFileTypes->topLevelItemCount(); ++n)
        if (!FileTypeAvailable(n))
            ListViewFileTypes->topLevelItem(n)->setDisabled(true);
    // The label is hidden when the text is empty, so it takes no room when every library is
    // present.
    const QString missing = MissingFileTypeLibraries();
    LabelMissingLibraries->setText(missing);
    LabelMissingLibraries->setVisible(!missing.isEmpty());
}

// Leaves the combo empty when OpenCL is absent. If listing throws, the names already added stay
// but nothing is selected, so OpenCLChoiceComplete is false while OpenCL is checked.
void TFormSettings::ListOpenCLPlatforms() {
    ComboBoxOpenCLPlatform->clear();
    if (!OpenCLPresent())
        return;
    try {
        // Names are decoded as local 8-bit text because they come straight from the driver.
        for (const TOpenCLPlatform& platform : ListPlatforms())
            ComboBoxOpenCLPlatform->addItem(QString::fromLocal8Bit(platform.Name));
        // Selecting the first platform gives ListOpenCLDevices a position to work from.
        if (ComboBoxOpenCLPlatform->count() > 0)
            ComboBoxOpenCLPlatform->setCurrentIndex(0);
    } catch (const std::exception&) {
        ComboBoxOpenCLPlatform->setCurrentIndex(-1);
    }
}

// Leaves the combo empty when OpenCL is absent, no platform is listed or selected, or the platform
// has no devices. Otherwise entry 0 is the auto-select text and device k sits at index k + 1, so a
// platform with two devices gives three entries.
void TFormSettings::ListOpenCLDevices() {
    ComboBoxOpenCLDevice->clear();
    if (!OpenCLPresent() || ComboBoxOpenCLPlatform->count() == 0)
        return;
    const int position = ComboBoxOpenCLPlatform->currentIndex();
    try {
        // The combo index is used as a position into a fresh ListPlatforms() result, so this
        // relies on the list coming back in the order the platform combo was filled.
        const auto platforms = ListPlatforms();
        if (position < 0 || position >= static_cast<int>(platforms.size()))
            return;
        const auto devices = ListDevices(platforms[static_cast<size_t>(position)].Id);
        if (devices.empty())
            return;
        ComboBoxOpenCLDevice->addItem(QString::fromUtf8(OpenCLAutoSelectText));
        for (const TOpenCLDevice& device : devices)
            ComboBoxOpenCLDevice->addItem(QString::fromLocal8Bit(device.Name));
        ComboBoxOpenCLDevice->setCurrentIndex(0);
    } catch (const std::exception&) {
        // A driver that fails while listing leaves what was added.
    }
}

// Reads the search options, passing the values the controls hold now, and applies them, then the
// folders, then the OpenCL choice and the low-memory flag, and finally refreshes the derived
// labels and the preset combo.
void TFormSettings::LoadSettings() {
    const TIniFile ini(IniFileName());
    SetOptions(ReadSearchOptions(ini, Options()));
    ReferenceFolders->SetFolders(ReadReferenceFolders(ini));
    CollectionFolders->SetFolders(ReadCollectionFolders(ini));

    // Platform and device are stored by name, not index, and matched without regard to case. The
    // device is looked up only after the stored platform is found and its devices are re-listed;
    // otherwise the first platform and its auto entry stay selected.
    const QString platform = ini.ReadString(ini::CompareOptions, ini::OpenCLPlatform, QString());
    const QString device = ini.ReadString(ini::CompareOptions, ini::OpenCLDevice, QString());
    if (!platform.isEmpty()) {
        const int p = FindText(ComboBoxOpenCLPlatform, platform);
        if (p >= 0) {
            ComboBoxOpenCLPlatform->setCurrentIndex(p);
            ListOpenCLDevices();
            if (!device.isEmpty()) {
                const int d = FindText(ComboBoxOpenCLDevice, device);
                if (d >= 0)
                    ComboBoxOpenCLDevice->setCurrentIndex(d);
            }
        }
    }
    // A missing key leaves low-memory mode off.
    CheckBoxOpenCLLowRAM->setChecked(
        ini.ReadBool(ini::CompareOptions, ini::OpenCLLowMemory, false));

    // setValue with an unchanged value emits nothing, so without these calls an edit could keep
    // typed text after Cancel reloads a slider to the value it already had.
    TrackBarDefferenceChange();
    for (int i = 0; i < 4; ++i)
        TrackBarChange(i);
    // Runs once more after every control is set, so the combo reflects the whole loaded state
    // rather than a half-applied one.
    ShowPresetChoice();
}

// Writes each control to its key. File types go one boolean per item index, and the match options,
// priority and companion settings go through the helpers fed from Options(). ButtonOKClick catches
// EIniWriteError from this.
void TFormSettings::SaveSettings() {
    TIniFile ini(IniFileName());
    for (int n = 0; n < ListViewFileTypes->topLevelItemCount(); ++n)
        ini.WriteBool(ini::FileTypes, ini::FileTypePrefix + QString::number(n),
                      ListViewFileTypes->topLevelItem(n)->checkState(0) == Qt::Checked);
    ini.WriteInteger(ini::CompareOptions, ini::ResampleX, SpinEditResampleX->value());
    ini.WriteInteger(ini::CompareOptions, ini::ResampleY, SpinEditResampleY->value());
    ini.WriteInteger(ini::CompareOptions, ini::Resampler, ComboBoxResampler->currentIndex());
    ini.WriteInteger(ini::CompareOptions, ini::PixelDifference, TrackBarDefference->value());
    for (int i = 0; i < 4; ++i)
        ini.WriteInteger(ini::CompareOptions, ToleranceKey(i), TrackBars[i]->value());
    ini.WriteInteger(ini::Misc, ini::Version, 2);
    ini.WriteBool(ini::CompareOptions, ini::UseOpenCL, CheckBoxUseOpenCL->isChecked());
    // An empty name is written when nothing is selected; LoadSettings skips empty names and keeps
    // the first listed platform.
    ini.WriteString(ini::CompareOptions, ini::OpenCLPlatform,
                    ComboBoxOpenCLPlatform->currentIndex() >= 0
                        ? ComboBoxOpenCLPlatform->currentText()
                        : QString());
    ini.WriteString(ini::CompareOptions, ini::OpenCLDevice,
                    ComboBoxOpenCLDevice->currentIndex() >= 0 ? ComboBoxOpenCLDevice->currentText()
                                                              : QString());
    ini.WriteBool(ini::CompareOptions, ini::OpenCLLowMemory, CheckBoxOpenCLLowRAM->isChecked());
    WriteMatchOptions(ini, Options().Match);
    WriteSearchPriority(ini, Options().Priority);
    WriteQuickScan(ini, CheckBoxQuickScan->isChecked());
    WriteCompanionOptions(ini, Options());
    ini.WriteBool(ini::Cache, ini::UseCache, CheckBoxUseCache->isChecked());
    ini.WriteInteger(ini::Cache, ini::CacheSizeLimitMB, SpinEditCacheSizeLimit->value());
    WriteReferenceFolders(ini, ReferenceFolders->Folders());
    WriteCollectionFolders(ini, CollectionFolders->Folders());
}

void TFormSettings::TrackBarDefferenceChange() {
    // The slider's raw 0..900 value is turned into display text by DifferencePercentText.
    LabelAllowedPixelDifferenceValue->setText(DifferencePercentText(TrackBarDefference->value()));
}

void TFormSettings::TrackBarChange(int row) {
    // row is 0..3, indexing both arrays.
    Edits[row]->setText(QString::number(TrackBars[row]->value()));
}

// Parses the edit with TIniFile::ParseInteger. On failure it shows an error, leaves the slider
// alone and returns false, which stops ButtonOKClick. On success, typing 250 while the slider is
// at 40 moves it to 100, and its change handler writes "100" back.
bool TFormSettings::EditExit(int row) {
    int32_t value = 0;
    const QString text = Edits[row]->text();
    if (!TIniFile::ParseInteger(text, &value)) {
        ShowError(this, QStringLiteral("'%1' is not a valid integer value").arg(text));
        return false;
    }
    TrackBars[row]->setValue(value); // clamps; the change handler writes the clamped value back
    return true;
}

// Resets only the compare options; file types, match options, search, OpenCL, cache and companion
// settings keep their values. The explicit refreshes cover controls that were already at their
// defaults and so emitted no change signal.
void TFormSettings::ButtonResetClick() {
    SpinEditResampleX->setValue(DefaultResample);
    SpinEditResampleY->setValue(DefaultResample);
    ComboBoxResampler->setCurrentIndex(DefaultResampler);
    TrackBarDefference->setValue(DefaultDifference);
    for (QSlider* bar : TrackBars)
        bar->setValue(DefaultTolerance);
    TrackBarDefferenceChange();
    for (int i = 0; i < 4; ++i)
        TrackBarChange(i);
    ShowPresetChoice();
}

void TFormSettings::ComboBoxOpenCLPlatformSelect() {
    ListOpenCLDevices();
}

// Starts from the current options so anything the preset does not set keeps its value, then pushes
// the result back into every control.
void TFormSettings::ApplyPreset(const TSearchPreset& preset) {
    TSearchOptions options = Options();
    ApplySearchPreset(preset, options);
    SetOptions(options);
    TrackBarDefferenceChange();
    for (int i = 0; i < 4; ++i)
        TrackBarChange(i);
    ShowPresetChoice();
}

// Selects the first preset, in list order, that the controls still match, or -1 to show the
// "Custom" placeholder; when two presets match, the earlier one is shown.
void TFormSettings::ShowPresetChoice() {
    const TSearchOptions options = Options();
    int shown = -1;
    for (int i = 0; i < SearchPresetCount; ++i) {
        if (MatchesSearchPreset(SearchPresets()[static_cast<size_t>(i)], options)) {
            shown = i;
            break;
        }
    }
    ComboBoxPreset->setCurrentIndex(shown);
}

// Opens the first help page that exists: an installed share/doc path relative to the executable,
// then the source tree's copy. If neither exists, nothing happens.
void TFormSettings::LabelLinkOpenCLClick() {
    // The help page ships with the program; no network connection is made.
    const QString dir = QCoreApplication::applicationDirPath();
    const QStringList candidates = {
        dir + QStringLiteral("/../share/doc/quorvex/opencl.html"),
        QStringLiteral(QUORVEX_SOURCE_DIR "/docs/opencl.html"),
    };
    for (const QString& candidate : candidates) {
        if (QFileInfo::exists(candidate)) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(candidate).absoluteFilePath()));
            return;
        }
    }
}

// Lets the owner disable clearing, for example while something else uses the cache.
void TFormSettings::SetClearCacheAllowed(bool allowed) {
    ButtonClearCache->setEnabled(allowed);
}

// The size is re-read whether or not clearing failed, so the label shows what is left on disk.
void TFormSettings::ButtonClearCacheClick() {
    QString error;
    if (!ClearPictureCache(&error))
        ShowError(this, error);
    ShowCacheSize();
}

// Defined here, where TDecisionStore is a complete type, as the std::unique_ptr member's deleter
// requires.
TFormSettings::~TFormSettings() = default;

// A set DecisionStore callback supplies the store, and the dialog owns nothing. Otherwise the
// dialog creates its own store once and keeps it. It returns that store only while Usable() holds
// and nullptr otherwise, so every caller must handle null.
TDecisionStore* TFormSettings::Decisions() {
    if (DecisionStore)
        return DecisionStore();
    if (!fOwnDecisions)
        fOwnDecisions = std::make_unique<TDecisionStore>();
    return fOwnDecisions->Usable() ? fOwnDecisions.get() : nullptr;
}

// A null store counts as 0. Exactly 1 takes the singular text, and Clear is disabled at 0.
void TFormSettings::ShowDecisionCount() {
    TDecisionStore* store = Decisions();
    const int64_t count = store ? store->Count() : 0;
    LabelDecisions->setText(count == 1 ? QStringLiteral("1 decision stored")
                                       : QStringLiteral("%1 decisions stored").arg(count));
    ButtonClearDecisions->setEnabled(count > 0);
}

// Asks only when decisions exist, and a count above 0 also means store is not null on the line
// that clears.
void TFormSettings::ButtonClearDecisionsClick() {
    TDecisionStore* store = Decisions();
    const int64_t count = store ? store->Count() : 0;
    if (count == 0 ||
        Ask(this,
            QStringLiteral("Forget all %1 stored decisions? The pairs you marked as not "
                           "duplicates will show again in later searches.")
                .arg(count),
            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    QString error;
    if (!store->Clear(&error))
        ShowError(this, error);
    ShowDecisionCount();
}

// DecisionsFileHook(true), when set, replaces the save dialog. An empty name means cancelled, and
// the store is checked only after a file is chosen.
void TFormSettings::ButtonExportDecisionsClick() {
    const QString file =
        DecisionsFileHook ? DecisionsFileHook(true)
                          : QFileDialog::getSaveFileName(this, QStringLiteral("Export decisions"),
                                                         QStringLiteral("Quorvex decisions.json"),
                                                         QStringLiteral("JSON files (*.json)"));
    if (file.isEmpty())
        return;
    TDecisionStore* store = Decisions();
    if (!store) {
        ShowError(this, QStringLiteral("The decisions file cannot be used."));
        return;
    }
    QString error;
    // The path is converted to native form and to a std::string for SaveResultsFile.
    if (!SaveResultsFile(NativePath(file).toStdString(), store->ExportJson(), &error))
        ShowError(this, error);
}

// DecisionsFileHook(false), when set, replaces the open dialog. The file is opened before the
// store is checked, so a file that cannot be read is reported first.
void TFormSettings::ButtonImportDecisionsClick() {
    const QString file =
        DecisionsFileHook ? DecisionsFileHook(false)
                          : QFileDialog::getOpenFileName(this, QStringLiteral("Import decisions"),
                                                         {}, QStringLiteral("JSON files (*.json)"));
    if (file.isEmpty())
        return;
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly)) {
        ShowError(this, QStringLiteral("Cannot read %1: %2").arg(file, input.errorString()));
        return;
    }
    TDecisionStore* store = Decisions();
    if (!store) {
        ShowError(this, QStringLiteral("The decisions file cannot be used."));
        return;
    }
    int64_t added = 0;
    QString error;
    // The number of added pairs is not shown; the count label is refreshed after a failed import
    // too.
    if (!store->ImportJson(input.readAll(), &added, &error))
        ShowError(this, QStringLiteral("%1 was not imported. %2").arg(file, error));
    ShowDecisionCount();
}

void TFormSettings::ShowCacheSize() {
    // Zero or a negative result shows "empty" instead of a formatted size.
    const int64_t bytes = PictureCacheSizeOnDisk();
    LabelCacheSize->setText(QStringLiteral("Cache size: ") +
                            (bytes > 0 ? FormatByteSize(bytes) : QStringLiteral("empty")));
}

// Checks the four tolerance edits in order and stops at the first bad one. A failed write also
// keeps the dialog open, so nothing is lost.
void TFormSettings::ButtonOKClick() {
    for (int i = 0; i < 4; ++i) {
        if (!EditExit(i))
            return;
    }
    try {
        SaveSettings();
    } catch (const EIniWriteError& error) {
        ShowError(this, error.Message());
        return;
    }
    QDialog::accept();
}

// Reloading from the file drops unsaved edits, so the next showing starts from the saved values.
void TFormSettings::ButtonCancelClick() {
    LoadSettings();
    // Calls the base reject directly; calling this->reject would run ButtonCancelClick again
    // without end.
    QDialog::reject();
}

// Escape and any other reject() call go through Cancel's reload.
void TFormSettings::reject() {
    ButtonCancelClick();
} // Escape acts as Cancel

// Both counts are refreshed on each showing, because searches and imports made while the dialog
// was hidden change them.
void TFormSettings::showEvent(QShowEvent* event) {
    ShowCacheSize(); // searches since the last showing may have grown it
    ShowDecisionCount();
    FitDialogToScreen(this);
    QDialog::showEvent(event);
}

// done(Rejected) is called directly, bypassing the reject override, so the close box skips
// Cancel's reload.
void TFormSettings::closeEvent(QCloseEvent* event) {
    // The close box hides the dialog and keeps the changed values unsaved.
    QDialog::done(QDialog::Rejected);
    event->accept();
}

// Focus loss from a tolerance edit commits it through EditExit, and the event still continues on.
// For the link label, hover toggles the underline and a mouse release opens the help and is
// consumed.
bool TFormSettings::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        for (int i = 0; i < 4; ++i) {
            if (watched == Edits[i])
                EditExit(i);
        }
    } else if (watched == LabelLinkOpenCL) {
        QFont font = LabelLinkOpenCL->font();
        if (event->type() == QEvent::Enter) {
            font.setUnderline(true);
            LabelLinkOpenCL->setFont(font);
        } else if (event->type() == QEvent::Leave) {
            font.setUnderline(false);
            LabelLinkOpenCL->setFont(font);
        } else if (event->type() == QEvent::MouseButtonRelease) {
            LabelLinkOpenCLClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Builds the options fresh from the controls on every call. File types are read up to the smaller
// of FileTypeCount and the item count, and the rest keep TSearchOptions' defaults. The priority
// index is clamped to 0..2, so an empty selection of -1 reads as Normal.
TSearchOptions TFormSettings::Options() const {
    TSearchOptions options;
    for (int n = 0; n < FileTypeCount && n < ListViewFileTypes->topLevelItemCount(); ++n)
        options.FileTypes[static_cast<size_t>(n)] =
            ListViewFileTypes->topLevelItem(n)->checkState(0) == Qt::Checked;
    options.ResampleX = SpinEditResampleX->value();
    options.ResampleY = SpinEditResampleY->value();
    options.Resampler = ComboBoxResampler->currentIndex();
    options.Difference = TrackBarDefference->value();
    for (int i = 0; i < 4; ++i)
        options.Tolerances[static_cast<size_t>(i)] = TrackBars[i]->value();
    options.UseOpenCL = CheckBoxUseOpenCL->isChecked();
    options.UseCache = CheckBoxUseCache->isChecked();
    options.CacheSizeLimitMB = SpinEditCacheSizeLimit->value();
    for (int i = 0; i < MatchOptionCount; ++i)
        options.Match.*MatchOptionTable()[static_cast<size_t>(i)].Member =
            MatchOptionBoxes[i]->isChecked();
    options.Priority =
        static_cast<TWorkPriority>(std::clamp(ComboBoxPriority->currentIndex(), 0, 2));
    options.QuickScan = CheckBoxQuickScan->isChecked();
    options.Companions = CheckBoxCompanions->isChecked();
    options.KeepSidecarEdits = CheckBoxKeepSidecarEdits->isChecked();
    return options;
}

// The reverse of Options(). Each setter can trigger ShowPresetChoice and the slider-to-edit
// handlers on the way, and spin boxes and sliders clamp values outside their ranges.
void TFormSettings::SetOptions(const TSearchOptions& options) {
    for (int n = 0; n < FileTypeCount && n < ListViewFileTypes->topLevelItemCount(); ++n)
        ListViewFileTypes->topLevelItem(n)->setCheckState(
            0, options.FileTypes[static_cast<size_t>(n)] ? Qt::Checked : Qt::Unchecked);
    SpinEditResampleX->setValue(options.ResampleX);
    SpinEditResampleY->setValue(options.ResampleY);
    ComboBoxResampler->setCurrentIndex(options.Resampler);
    TrackBarDefference->setValue(options.Difference);
    for (int i = 0; i < 4; ++i)
        TrackBars[i]->setValue(options.Tolerances[static_cast<size_t>(i)]);
    CheckBoxUseOpenCL->setChecked(options.UseOpenCL);
    CheckBoxUseCache->setChecked(options.UseCache);
    SpinEditCacheSizeLimit->setValue(options.CacheSizeLimitMB);
    for (int i = 0; i < MatchOptionCount; ++i)
        MatchOptionBoxes[i]->setChecked(options.Match.*
                                        MatchOptionTable()[static_cast<size_t>(i)].Member);
    ComboBoxPriority->setCurrentIndex(static_cast<int>(options.Priority));
    CheckBoxQuickScan->setChecked(options.QuickScan);
    CheckBoxCompanions->setChecked(options.Companions);
    CheckBoxKeepSidecarEdits->setChecked(options.KeepSidecarEdits);
}

bool TFormSettings::OpenCLChecked() const {
    return CheckBoxUseOpenCL->isChecked();
}

// True whenever OpenCL is off. When it is on, both a platform and a device must be selected, so a
// platform that listed no devices gives false.
bool TFormSettings::OpenCLChoiceComplete() const {
    return !CheckBoxUseOpenCL->isChecked() || (ComboBoxOpenCLPlatform->currentIndex() >= 0 &&
                                               ComboBoxOpenCLDevice->currentIndex() >= 0);
}

TCompareParameters TFormSettings::CompareParameters() const {
    // Derived from Options(), so it reflects values not yet saved.
    return CompareParametersOf(Options());
}

QStringList TFormSettings::EnabledExtensions() const {
    // Like CompareParameters, this follows the current checks rather than the saved file.
    return EnabledExtensionsOf(Options());
}

} // namespace qvx
