/*
 * Builds the dialog where the search location is picked: My Pictures, My Documents, the whole
 * computer or a typed or browsed folder, plus a debug-mode check box. Every radio toggle runs
 * RadioButtonMyDocumentsClick, which enables the folder edit and its browse button only while the
 * folder choice is checked. After the dialog runs, ChosenFolder turns the checked button into a
 * path string, empty for the whole computer, and DebugModeChecked reads the check box.
 */
#include "discovery/widgets/formselectlocation.h"

#include "platform/paths.h"
#include "widgets/dialogfit.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace qvx {

TFormSelectLocation::TFormSelectLocation(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormSelectLocation"));
    setWindowTitle(QStringLiteral("Location to search"));
    auto* root = new QVBoxLayout(this);
    auto* frame = new QGroupBox(QStringLiteral(" Options: "));
    auto* layout = new QVBoxLayout(frame);
    layout->addWidget(new QLabel(QStringLiteral("Please select a location to search:")));
    RadioButtonMyPictures = new QRadioButton(QStringLiteral("My Pictures"));
    RadioButtonMyPictures->setObjectName(QStringLiteral("RadioButtonMyPictures"));
    RadioButtonMyDocuments = new QRadioButton(QStringLiteral("My Documents"));
    RadioButtonMyDocuments->setObjectName(QStringLiteral("RadioButtonMyDocuments"));
    RadioButtonWholeComputer = new QRadioButton(QStringLiteral("Whole computer"));
    RadioButtonWholeComputer->setObjectName(QStringLiteral("RadioButtonWholeComputer"));
    RadioButtonFolder = new QRadioButton(QStringLiteral("Specified folder and it's subfolders:"));
    RadioButtonFolder->setObjectName(QStringLiteral("RadioButtonFolder"));
    for (QRadioButton* button : {RadioButtonMyPictures, RadioButtonMyDocuments,
                                 RadioButtonWholeComputer, RadioButtonFolder}) {
        layout->addWidget(button);
        // One slot serves all four buttons, so any toggle, on or off, refreshes the folder row.
        connect(button, &QRadioButton::toggled, this,
                &TFormSelectLocation::RadioButtonMyDocumentsClick);
    }
    auto* folderRow = new QHBoxLayout;
    // The edit starts at the Personal folder, so choosing the folder option without browsing
    // searches there.
    EditFolder = new QLineEdit(SpecialFolderPath(TSpecialFolder::Personal));
    EditFolder->setObjectName(QStringLiteral("EditFolder"));
    ButtonSelectFolder = new QPushButton(QStringLiteral("..."));
    ButtonSelectFolder->setObjectName(QStringLiteral("ButtonSelectFolder"));
    // Not auto-default, so Enter in the edit triggers Start rather than the folder picker.
    ButtonSelectFolder->setAutoDefault(false);
    folderRow->addSpacing(20);
    folderRow->addWidget(EditFolder, 1);
    folderRow->addWidget(ButtonSelectFolder);
    layout->addLayout(folderRow);
    connect(ButtonSelectFolder, &QPushButton::clicked, this,
            &TFormSelectLocation::ButtonSelectFolderClick);

    auto* debugRow = new QHBoxLayout;
    CheckBoxDebugMode = new QCheckBox(QStringLiteral("Debug mode"));
    CheckBoxDebugMode->setObjectName(QStringLiteral("CheckBoxDebugMode"));
    auto* debugText = new QLabel(QStringLiteral(
        "  If the picture load process stage crashes activate debug mode and run the scan "
        "again. After the crash, the next time the application is started, it will report the "
        "picture file that caused the crash. In debug mode only a single loading thread is used "
        "so it's much slower, only use this option when needed."));
    debugText->setWordWrap(true);
    debugRow->addWidget(CheckBoxDebugMode, 0, Qt::AlignTop);
    debugRow->addWidget(debugText, 1);
    layout->addLayout(debugRow);
    root->addWidget(frame);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    Button2 = new QPushButton(QStringLiteral("Start"));
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setDefault(true);
    Button1 = new QPushButton(QStringLiteral("Cancel"));
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setAutoDefault(false);
    buttons->addWidget(Button2);
    buttons->addWidget(Button1);
    root->addLayout(buttons);
    connect(Button2, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);

    // My Pictures is the starting choice; the direct call sets the folder row even when checking
    // the button raised no toggle.
    RadioButtonMyPictures->setChecked(true);
    RadioButtonMyDocumentsClick();
    resize(520, sizeHint().height());
}

void TFormSelectLocation::RadioButtonMyDocumentsClick() {
    const bool folder = RadioButtonFolder->isChecked();
    EditFolder->setEnabled(folder);
    ButtonSelectFolder->setEnabled(folder);
}

void TFormSelectLocation::ButtonSelectFolderClick() {
    // The picker opens at the edit's text; cancelling returns an empty string and leaves the text
    // as it was.
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Select folder"),
                                                             EditFolder->text());
    if (!chosen.isEmpty())
        EditFolder->setText(chosen);
}

// For example, (true, false, true, false) checks only Whole computer; all false clears every
// button, and ChosenFolder then returns nullopt.
void TFormSelectLocation::SetLocationChecks(bool pictures, bool documents, bool computer,
                                            bool folder) {
    QRadioButton* buttons[4] = {RadioButtonMyPictures, RadioButtonMyDocuments,
                                RadioButtonWholeComputer, RadioButtonFolder};
    const bool states[4] = {pictures, documents, computer, folder};
    // Exclusive buttons: the last one set wins; all clear needs exclusivity off.
    for (QRadioButton* b : buttons)
        b->setAutoExclusive(false);
    // last stays -1 when no flag is set, so the loop below unchecks all four buttons.
    int last = -1;
    for (int i = 0; i < 4; ++i) {
        if (states[i])
            last = i;
    }
    for (int i = 0; i < 4; ++i)
        buttons[i]->setChecked(i == last);
    // Exclusivity is restored after the states are set, so user clicks act as one group again.
    for (QRadioButton* b : buttons)
        b->setAutoExclusive(true);
    RadioButtonMyDocumentsClick();
}

void TFormSelectLocation::showEvent(QShowEvent* event) {
    // Brings the folder row in line with the checked button before the dialog is fitted and shown.
    RadioButtonMyDocumentsClick();
    FitDialogToScreen(this);
    QDialog::showEvent(event);
}

// Buttons are tested in a fixed order; the empty string for the whole computer matches
// TFilesProcess's reading of an empty Path as every root of MediaTypes, and nullopt means no
// button is checked.
std::optional<std::string> TFormSelectLocation::ChosenFolder() const {
    if (RadioButtonMyPictures->isChecked())
        return NativePath(SpecialFolderPath(TSpecialFolder::MyPictures)).toStdString();
    if (RadioButtonMyDocuments->isChecked())
        return NativePath(SpecialFolderPath(TSpecialFolder::Personal)).toStdString();
    if (RadioButtonWholeComputer->isChecked())
        return std::string();
    // The typed text is not checked here for being an existing folder.
    if (RadioButtonFolder->isChecked())
        return NativePath(EditFolder->text()).toStdString();
    return std::nullopt;
}

bool TFormSelectLocation::DebugModeChecked() const {
    return CheckBoxDebugMode->isChecked();
}

} // namespace qvx
