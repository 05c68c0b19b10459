/*
 * A non-modal dialog that keeps a list of target folders. Folders are added through PickFolder and
 * can be removed, cleared or edited in place, and Move hands the text of the selected folder to
 * the MoveSelectedFilesToFolder callback. The list is read from the folder-list file when the
 * dialog is built and written back, with the window geometry, on close. The saved geometry is read
 * back on the first activation rather than in the constructor. Both callbacks are plain members
 * the owner may replace, and an empty one makes its button do nothing.
 */
#include "results/widgets/formmovetofolder.h"

#include "platform/paths.h"
#include "results/movefolders.h"
#include "results/widgets/icons.h"
#include "settings/inifile.h"
#include "settings/settingsstore.h"
#include "widgets/dialogfit.h"
#include "widgets/messagebox.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace qvx {

namespace {
// Keys in the settings file's window section for the dialog's saved position and size.
const QString KeyLeft = QStringLiteral("MoveToFolder left");
const QString KeyTop = QStringLiteral("MoveToFolder top");
const QString KeyWidth = QStringLiteral("MoveToFolder width");
const QString KeyHeight = QStringLiteral("MoveToFolder height");
} // namespace

TFormMoveToFolder::TFormMoveToFolder(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormMoveToFolder"));
    setWindowTitle(QStringLiteral("Move selected pictures to folder"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setModal(false);
    setWindowIcon(QIcon(DrawIconResource(QStringLiteral("07RIGHT"), 64)));
    // First guess only; the minimum and size are set again below, once the layout's width is
    // known.
    setMinimumSize(565, 300);
    resize(555, 289);

    auto* group = new QGroupBox(QStringLiteral(" Select folder: "));
    group->setObjectName(QStringLiteral("GroupBox1"));
    auto* inner = new QVBoxLayout(group);
    auto* toolbar = new QHBoxLayout;
    // Takes target by reference so that the member pointer itself is set, then adds the button to
    // the toolbar row.
    const auto tool = [&](QToolButton*& target, const char* name, const char* icon,
                          const char* text) {
        target = new QToolButton;
        target->setObjectName(QString::fromUtf8(name));
        target->setText(QString::fromUtf8(text));
        target->setIcon(QIcon(DrawIconResource(QString::fromUtf8(icon), 64)));
        target->setIconSize(QSize(24, 24));
        target->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        target->setAutoRaise(true);
        toolbar->addWidget(target);
    };
    tool(ToolButton1, "ToolButton1", "09PLUS", "Add folder to list...   ");
    tool(ToolButton2, "ToolButton2", "08MINUS", "Remove selected folder from the list   ");
    tool(ToolButton3, "ToolButton3", "10X", "Clear the list   ");
    toolbar->addStretch(1);
    inner->addLayout(toolbar);
    ListView1 = new QTreeWidget;
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setColumnCount(1);
    ListView1->setHeaderLabels({QStringLiteral("Folder")});
    ListView1->header()->setStretchLastSection(true);
    ListView1->setRootIsDecorated(false);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    // Renaming in place changes only the list; the file gets the edits when the dialog closes.
    ListView1->setEditTriggers(QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::SelectedClicked |
                               QAbstractItemView::DoubleClicked);
    // Delete on the list reaches eventFilter before the list, where it removes the current entry.
    ListView1->installEventFilter(this);
    inner->addWidget(ListView1, 1);

    Button1 = new QPushButton(QStringLiteral("Move"));
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Close"));
    Button2->setObjectName(QStringLiteral("Button2"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group, 1);
    layout->addLayout(buttons);

    // Wide enough that the toolbar's texts are never cut short.
    const int width = std::max(565, layout->sizeHint().width());
    setMinimumSize(width, 300);
    resize(width, 289);

    connect(ToolButton1, &QToolButton::clicked, this, &TFormMoveToFolder::ToolButton1Click);
    connect(ToolButton2, &QToolButton::clicked, this, &TFormMoveToFolder::ToolButton2Click);
    connect(ToolButton3, &QToolButton::clicked, this, &TFormMoveToFolder::ToolButton3Click);
    connect(Button1, &QPushButton::clicked, this, &TFormMoveToFolder::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TFormMoveToFolder::Button2Click);

    // An empty string from the dialog, as on cancel, makes ToolButton1Click add nothing.
    PickFolder = [this] {
        return QFileDialog::getExistingDirectory(this, QStringLiteral("Add folder to list"));
    };
    LoadFolderList();
}

QTreeWidgetItem* TFormMoveToFolder::AddEntry(const QString& folder) {
    auto* item = new QTreeWidgetItem(ListView1, {folder});
    // Edit triggers alone open no editor; each item must carry the editable flag too.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    return item;
}

QStringList TFormMoveToFolder::Folders() const {
    QStringList folders;
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
        folders.append(ListView1->topLevelItem(i)->text(0));
    return folders;
}

// Replaces all entries with the folders read from the folder-list file, in their stored order.
void TFormMoveToFolder::LoadFolderList() {
    ListView1->clear();
    for (const QString& folder : qvx::LoadFolderList(FolderListFileName()))
        AddEntry(folder);
}

// Writes the entries in list order, edits included; a failed write is shown in a message box and
// the close still goes ahead.
void TFormMoveToFolder::SaveFolderList() {
    QString error;
    if (!qvx::SaveFolderList(FolderListFileName(), Folders(), &error))
        ShowError(this, error);
}

void TFormMoveToFolder::LoadSettings() {
    const TIniFile ini(SettingsFileName());
    const QRect now = geometry();
    // Each value falls back to the current geometry when its key is missing.
    const int left = ini.ReadInteger(ini::Window, KeyLeft, now.left());
    const int top = ini.ReadInteger(ini::Window, KeyTop, now.top());
    const int width = ini.ReadInteger(ini::Window, KeyWidth, now.width());
    const int height = ini.ReadInteger(ini::Window, KeyHeight, now.height());
    // A saved size below the minimum is raised to it, so a stored width of 400 against a minimum
    // of 565 opens at 565.
    setGeometry(left, top, qMax(width, minimumWidth()), qMax(height, minimumHeight()));
}

void TFormMoveToFolder::SaveSettings() {
    // Only a write error is caught; it is shown, and closeEvent still accepts the close.
    try {
        TIniFile ini(SettingsFileName());
        const QRect now = geometry();
        ini.WriteInteger(ini::Window, KeyLeft, now.left());
        ini.WriteInteger(ini::Window, KeyTop, now.top());
        ini.WriteInteger(ini::Window, KeyWidth, now.width());
        ini.WriteInteger(ini::Window, KeyHeight, now.height());
    } catch (const EIniWriteError& error) {
        ShowError(this, error.Message());
    }
}

void TFormMoveToFolder::ToolButton1Click() {
    // With no picker set, the button does nothing.
    const QString folder = PickFolder ? PickFolder() : QString();
    if (folder.isEmpty())
        return;
    // The folder just picked is the one a person means to move to next.
    QTreeWidgetItem* item = AddEntry(folder);
    ListView1->setCurrentItem(item);
    ListView1->scrollToItem(item);
}

void TFormMoveToFolder::ToolButton2Click() {
    // Only an entry that is both current and selected is removed; a current entry whose selection
    // was cleared stays. Deleting the item takes it out of the tree.
    if (QTreeWidgetItem* item = ListView1->currentItem(); item && item->isSelected())
        delete item;
}

void TFormMoveToFolder::ToolButton3Click() {
    ListView1->clear();
}

void TFormMoveToFolder::Button1Click() {
    const QList<QTreeWidgetItem*> selected = ListView1->selectedItems();
    if (selected.isEmpty()) {
        ShowCancelWarning(this, QStringLiteral("Please select a folder from the list first!"));
        return;
    }
    // Single selection makes the first selected item the only one; with no callback set, Move does
    // nothing.
    if (MoveSelectedFilesToFolder)
        MoveSelectedFilesToFolder(selected.first()->text(0));
}

void TFormMoveToFolder::Button2Click() {
    close();
}

bool TFormMoveToFolder::event(QEvent* event) {
    // Startup lets the saved geometry be applied once, on the first activation. By then showEvent
    // has fitted the dialog to the screen, so the saved position replaces the fitted one.
    if (event->type() == QEvent::WindowActivate && Startup) {
        Startup = false;
        LoadSettings();
    }
    return QDialog::event(event);
}

void TFormMoveToFolder::showEvent(QShowEvent* event) {
    // Fitting before the base handling places the dialog on screen before it appears.
    FitDialogToScreen(this);
    QDialog::showEvent(event);
}

void TFormMoveToFolder::closeEvent(QCloseEvent* event) {
    SaveFolderList();
    SaveSettings();
    // The close is always accepted, even when saving the list or the settings failed.
    event->accept();
}

bool TFormMoveToFolder::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ListView1 && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        // An entry being edited gets its keys in the editor, so this is the list's own key.
        ToolButton2Click();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace qvx
