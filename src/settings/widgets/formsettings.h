#pragma once
// The settings dialog. Its controls are the live search options: a search reads them when
// it starts; OK stores them, Cancel reloads the stored ones, the close box keeps them unsaved.

#include "picture/cvtypes.h"
#include "settings/searchoptions.h"

#include <functional>
#include <memory>

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QTreeWidget;

namespace qvx {

class TDecisionStore;

class TReferenceFoldersBox;
struct TSearchPreset;

class TFormSettings : public QDialog {
    Q_OBJECT
public:
    explicit TFormSettings(QWidget* parent = nullptr);
    ~TFormSettings() override;

    void FillFileFormats();
    void ListOpenCLPlatforms();
    void ListOpenCLDevices();
    /// Loads "File types", "Misc", "Compare options", "More matching" and "Cache" into the
    /// controls.
    void LoadSettings();
    /// Stores the controls; throws EIniWriteError when the file cannot be written.
    void SaveSettings();

    void TrackBarDefferenceChange();
    void TrackBarChange(int row);
    /// Converts a tolerance box; returns false (after the error box) for a non-integer.
    bool EditExit(int row);
    void ButtonResetClick();
    void ComboBoxOpenCLPlatformSelect();
    /// Fills the compare controls from a preset; they stay editable.
    void ApplyPreset(const TSearchPreset& preset);
    /// Shows the preset the compare controls hold, or "Custom".
    void ShowPresetChoice();
    void LabelLinkOpenCLClick();
    /// Removes the compare-bitmap cache (an error box on failure) and shows its size again.
    void ButtonClearCacheClick();
    /// Shows the cache's current size on disk.
    void ShowCacheSize();
    /// Off while a search runs: it has the cache open and would lose what it writes.
    void SetClearCacheAllowed(bool allowed);
    /// Decisions that pictures are not duplicates: how many are stored; forgetting them all
    /// (after a question); writing them to and merging them from a JSON file.
    void ShowDecisionCount();
    void ButtonClearDecisionsClick();
    void ButtonExportDecisionsClick();
    void ButtonImportDecisionsClick();
    /// Tests: the file chosen for an export (save) or import instead of a file dialog; empty:
    /// cancelled.
    std::function<QString(bool save)> DecisionsFileHook;
    /// The decision store the window has open; without it the dialog opens one of its own
    /// when first needed.
    std::function<TDecisionStore*()> DecisionStore;
    void ButtonOKClick();
    void ButtonCancelClick();

    /// The live values of the controls, and the controls set from values.
    TSearchOptions Options() const;
    void SetOptions(const TSearchOptions& options);
    /// "Use OpenCL" is off, or a platform and a device are chosen.
    bool OpenCLChoiceComplete() const;
    bool OpenCLChecked() const;
    /// The compare options as a search takes them when it starts.
    TCompareParameters CompareParameters() const;
    /// Enabled extensions, upper case with their dot, in table order.
    QStringList EnabledExtensions() const;

    // Controls, named as the other windows and the tests address them.
    QSpinBox* SpinEditResampleX = nullptr;
    QSpinBox* SpinEditResampleY = nullptr;
    QComboBox* ComboBoxPreset = nullptr; ///< SearchPresets() order; -1 shows "Custom"
    QComboBox* ComboBoxResampler = nullptr;
    QSlider* TrackBarDefference = nullptr;
    QLabel* LabelAllowedPixelDifferenceValue = nullptr;
    QSlider* TrackBars[4] = {}; ///< alpha, red, green, blue (TrackBar1..4)
    QLineEdit* Edits[4] = {};   ///< Edit3..Edit6
    QPushButton* ButtonReset = nullptr;
    QCheckBox* MatchOptionBoxes[MatchOptionCount] = {}; ///< in MatchOptionTable() order
    QComboBox* ComboBoxPriority = nullptr;              ///< Normal, Low, Idle (TWorkPriority order)
    QCheckBox* CheckBoxUseOpenCL = nullptr;
    QComboBox* ComboBoxOpenCLPlatform = nullptr;
    QComboBox* ComboBoxOpenCLDevice = nullptr;
    QLabel* LabelLinkOpenCL = nullptr;
    QCheckBox* CheckBoxOpenCLLowRAM = nullptr;
    QCheckBox* CheckBoxUseCache = nullptr;
    QCheckBox* CheckBoxQuickScan = nullptr;
    QSpinBox* SpinEditCacheSizeLimit = nullptr;
    QLabel* LabelCacheSize = nullptr;
    QPushButton* ButtonClearCache = nullptr;
    QLabel* LabelDecisions = nullptr;
    QPushButton* ButtonClearDecisions = nullptr;
    QCheckBox* CheckBoxCompanions = nullptr;       ///< companion files go with their picture
    QCheckBox* CheckBoxKeepSidecarEdits = nullptr; ///< a trashed copy's ratings are kept
    QTreeWidget* ListViewFileTypes = nullptr;
    QLabel* LabelMissingLibraries = nullptr; ///< the types a missing library switches off
    TReferenceFoldersBox* ReferenceFolders = nullptr;
    TReferenceFoldersBox* CollectionFolders = nullptr; ///< new pictures are checked against
    QPushButton* ButtonOK = nullptr;
    QPushButton* ButtonCancel = nullptr;

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString IniFileName() const;
    /// DecisionStore's, or the dialog's own; null when none can be used.
    TDecisionStore* Decisions();
    std::unique_ptr<TDecisionStore> fOwnDecisions;
};

} // namespace qvx
