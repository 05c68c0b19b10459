/*
 * Builds a framed list of folders with Add and Remove buttons and hands its entries out as text or
 * as native paths. The default constructor passes the reference-folder texts to the general one.
 * The general one lays out a note, the list and a button column, and names each control after kind
 * so other code can find it by object name. Add asks PickFolder, a directory dialog unless
 * replaced, and appends only a non-empty folder not already listed. Folders reads the list top to
 * bottom, and SetFolders replaces it wholesale.
 */
#include "settings/widgets/referencefolders.h"

#include "platform/paths.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace qvx {

TReferenceFoldersBox::TReferenceFoldersBox(QWidget* parent)
    : TReferenceFoldersBox(QStringLiteral(" Reference folders: "),
                           QStringLiteral("Pictures in these folders are marked and never "
                                          "selected by a criterion, so they are always kept."),
                           QStringLiteral("Reference"), QStringLiteral("Add reference folder"),
                           parent) {}

TReferenceFoldersBox::TReferenceFoldersBox(const QString& title, const QString& noteText,
                                           const QString& kind, const QString& pickerCaption,
                                           QWidget* parent)
    : QGroupBox(title, parent) {
    // With kind "Collection" the frame is named "GroupBoxCollectionFolders", and the list and
    // buttons below follow the same pattern.
    setObjectName(QStringLiteral("GroupBox%1Folders").arg(kind));
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(noteText);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* row = new QHBoxLayout;
    ListFolders = new QListWidget;
    ListFolders->setObjectName(QStringLiteral("List%1Folders").arg(kind));
    ListFolders->setMaximumHeight(90);
    row->addWidget(ListFolders, 1);
    auto* buttons = new QVBoxLayout;
    ButtonAdd = new QPushButton(QStringLiteral("Add..."));
    ButtonAdd->setObjectName(QStringLiteral("ButtonAdd%1Folder").arg(kind));
    // Not auto-default, so the button does not take Enter for itself when it gets focus inside a
    // dialog.
    ButtonAdd->setAutoDefault(false);
    ButtonRemove = new QPushButton(QStringLiteral("Remove"));
    ButtonRemove->setObjectName(QStringLiteral("ButtonRemove%1Folder").arg(kind));
    ButtonRemove->setAutoDefault(false);
    buttons->addWidget(ButtonAdd);
    buttons->addWidget(ButtonRemove);
    buttons->addStretch(1);
    row->addLayout(buttons);
    layout->addLayout(row);

    PickFolder = [this, pickerCaption] {
        return QFileDialog::getExistingDirectory(this, pickerCaption);
    };
    connect(ButtonAdd, &QPushButton::clicked, this, [this] {
        const QString folder = PickFolder ? PickFolder() : QString();
        // The duplicate test compares exact text, so one folder written two different ways can be
        // listed twice.
        if (!folder.isEmpty() && !Folders().contains(folder))
            ListFolders->addItem(folder);
    });
    connect(ButtonRemove, &QPushButton::clicked, this,
            [this] { delete ListFolders->currentItem(); });
}

QStringList TReferenceFoldersBox::Folders() const {
    QStringList folders;
    for (int i = 0; i < ListFolders->count(); ++i)
        folders.append(ListFolders->item(i)->text());
    return folders;
}

void TReferenceFoldersBox::SetFolders(const QStringList& folders) {
    ListFolders->clear();
    ListFolders->addItems(folders);
}

std::vector<std::string> TReferenceFoldersBox::NativeFolders() const {
    std::vector<std::string> folders;
    for (const QString& folder : Folders())
        folders.push_back(NativePath(folder).toStdString());
    return folders;
}

} // namespace qvx
