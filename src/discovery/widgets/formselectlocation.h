#pragma once
// "Location to search": where the next search looks and whether it runs in debug mode.

#include <QDialog>

#include <optional>
#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace qvx {

class TFormSelectLocation : public QDialog {
    Q_OBJECT
public:
    explicit TFormSelectLocation(QWidget* parent = nullptr);

    /// Enables the folder box and its picker exactly while the folder choice is checked.
    void RadioButtonMyDocumentsClick();
    void ButtonSelectFolderClick();

    /// Lets all four choices be clear at once (possible when the stored keys are all 0).
    void SetLocationChecks(bool pictures, bool documents, bool computer, bool folder);

    /// The chosen location as a native path (empty: every fixed disk); nullopt when no choice
    /// is checked at all.
    std::optional<std::string> ChosenFolder() const;
    bool DebugModeChecked() const;

    QRadioButton* RadioButtonMyPictures = nullptr;
    QRadioButton* RadioButtonMyDocuments = nullptr;
    QRadioButton* RadioButtonWholeComputer = nullptr;
    QRadioButton* RadioButtonFolder = nullptr;
    QLineEdit* EditFolder = nullptr;
    QPushButton* ButtonSelectFolder = nullptr;
    QCheckBox* CheckBoxDebugMode = nullptr;
    QPushButton* Button2 = nullptr; ///< "Start"
    QPushButton* Button1 = nullptr; ///< "Cancel"

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace qvx
