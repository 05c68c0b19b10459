#include "results/widgets/formproblems.h"

#include "platform/files.h"
#include "platform/trash.h"
#include "results/widgets/shellintegration.h"
#include "search/search.h"
#include "widgets/dialogfit.h"
#include "widgets/messagebox.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace qvx {

std::vector<TProblemFile> ProblemFilesOf(const std::vector<TSearchDecodeProblem>& problems) {
    std::vector<TProblemFile> files;
    files.reserve(problems.size());
    for (const TSearchDecodeProblem& problem : problems)
        files.push_back({problem.Path, QString::fromStdString(problem.Reason)});
    return files;
}

// --- the list --------------------------------------------------------------------------------

TFormProblems::TFormProblems(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormProblems"));
    setWindowTitle(QStringLiteral("Problems"));
    setModal(false);
    resize(760, 360);

    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("These files were found but could not be read, so "
                                            "they were not compared."));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    List = new QTreeWidget;
    List->setObjectName(QStringLiteral("ListProblems"));
    List->setHeaderLabels(
        {QStringLiteral("Name"), QStringLiteral("Folder"), QStringLiteral("Reason")});
    List->setRootIsDecorated(false);
    List->setUniformRowHeights(true);
    List->setSelectionMode(QAbstractItemView::ExtendedSelection);
    List->setTextElideMode(Qt::ElideMiddle);
    List->header()->setStretchLastSection(true);
    layout->addWidget(List, 1);

    auto* buttons = new QHBoxLayout;
    const auto button = [&](QPushButton*& target, const char* name, const char* text) {
        target = new QPushButton(QString::fromUtf8(text));
        target->setObjectName(QString::fromUtf8(name));
        target->setAutoDefault(false);
        buttons->addWidget(target);
    };
    button(ButtonOpenFolder, "ButtonOpenFolder", "Open containing folder");
    button(ButtonCopyPath, "ButtonCopyPath", "Copy path");
    button(ButtonTrash, "ButtonTrash", "Move to trash");
    buttons->addStretch(1);
    button(ButtonClose, "ButtonClose", "Close");
    layout->addLayout(buttons);

    connect(ButtonOpenFolder, &QPushButton::clicked, this, &TFormProblems::OpenFolderClick);
    connect(ButtonCopyPath, &QPushButton::clicked, this, &TFormProblems::CopyPathClick);
    connect(ButtonTrash, &QPushButton::clicked, this, &TFormProblems::TrashClick);
    connect(ButtonClose, &QPushButton::clicked, this, &QDialog::close);
    connect(List, &QTreeWidget::itemSelectionChanged, this, &TFormProblems::UpdateButtons);
    connect(List, &QTreeWidget::itemDoubleClicked, this, &TFormProblems::OpenFolderClick);
    UpdateButtons();
}

void TFormProblems::SetProblems(std::vector<TProblemFile> problems) {
    fProblems = std::move(problems);
    List->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(fProblems.size()));
    for (const TProblemFile& problem : fProblems) {
        auto* item =
            new QTreeWidgetItem({PathForPeople(LastPathComponent(problem.Path)),
                                 PathForPeople(ParentFolder(problem.Path)), problem.Reason});
        item->setToolTip(0, PathForPeople(problem.Path));
        item->setToolTip(2, problem.Reason);
        items.append(item);
    }
    List->addTopLevelItems(items);
    List->resizeColumnToContents(0);
    List->setColumnWidth(0, std::min(List->columnWidth(0), 260));
    List->setColumnWidth(1, 260);
    if (!items.isEmpty())
        List->setCurrentItem(items.front());
    UpdateButtons();
}

std::vector<int> TFormProblems::SelectedRows() const {
    std::vector<int> rows;
    for (QTreeWidgetItem* item : List->selectedItems())
        rows.push_back(List->indexOfTopLevelItem(item));
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TFormProblems::UpdateButtons() {
    const bool any = !List->selectedItems().isEmpty();
    ButtonOpenFolder->setEnabled(any);
    ButtonCopyPath->setEnabled(any);
    ButtonTrash->setEnabled(any);
}

void TFormProblems::OpenFolderClick() {
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    OpenOrExplain(this, fProblems[static_cast<size_t>(rows.front())].Path, true);
}

void TFormProblems::CopyPathClick() {
    QStringList paths;
    for (int row : SelectedRows())
        paths.append(PathForPeople(fProblems[static_cast<size_t>(row)].Path));
    if (!paths.isEmpty())
        QApplication::clipboard()->setText(paths.join(QLatin1Char('\n')));
}

void TFormProblems::TrashClick() {
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    QStringList failures;
    std::vector<int> gone;
    for (int row : rows) {
        const std::string& path = fProblems[static_cast<size_t>(row)].Path;
        const TTrashResult result = MoveToTrash(path);
        if (result.Status == TTrashStatus::Trashed || result.Status == TTrashStatus::Missing)
            gone.push_back(row);
        else
            failures.append(result.Error.isEmpty()
                                ? PathForPeople(path) + QStringLiteral(": no trash takes it")
                                : result.Error);
    }
    // Last to first, so the rows still to remove keep their numbers.
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
        delete List->takeTopLevelItem(*it);
        fProblems.erase(fProblems.begin() + *it);
    }
    UpdateButtons();
    if (!gone.empty())
        emit CountChanged(static_cast<int>(fProblems.size()));
    if (!failures.isEmpty())
        ShowError(this, QStringLiteral("These files could not be moved to the trash:\n") +
                            failures.join(QLatin1Char('\n')));
}

void TFormProblems::showEvent(QShowEvent* event) {
    FitDialogToScreen(this);
    QDialog::showEvent(event);
}

// --- the notice ------------------------------------------------------------------------------

TProblemsNotice::TProblemsNotice(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("ProblemsNotice"));
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setContentsMargins(6, 0, 6, 0);
    connect(this, &QLabel::linkActivated, this, [this] { ShowProblems(); });
    hide();
}

QString TProblemsNotice::NoticeText(int count) {
    return (count == 1 ? QStringLiteral("1 file could not be read")
                       : QStringLiteral("%1 files could not be read").arg(count)) +
           QStringLiteral(" \u2014 show");
}

void TProblemsNotice::SetProblems(std::vector<TProblemFile> problems) {
    const int count = static_cast<int>(problems.size());
    if (fDialog)
        fDialog->SetProblems(std::move(problems));
    else
        fProblems = std::move(problems);
    ShowCount(count);
}

void TProblemsNotice::ShowCount(int count) {
    if (count == 0) {
        fPlainText.clear();
        setText({});
        hide();
        if (fDialog)
            fDialog->close();
        return;
    }
    fPlainText = NoticeText(count);
    const QString head = fPlainText.left(fPlainText.size() - QStringLiteral("show").size());
    setText(head.toHtmlEscaped() + QStringLiteral("<a href=\"show\">show</a>"));
    show();
}

void TProblemsNotice::ShowProblems() {
    if (!fDialog) {
        fDialog = new TFormProblems(window());
        fDialog->SetProblems(std::move(fProblems));
        fProblems.clear();
        connect(fDialog, &TFormProblems::CountChanged, this, &TProblemsNotice::ShowCount);
    }
    fDialog->show();
    fDialog->raise();
    fDialog->activateWindow();
}

} // namespace qvx
