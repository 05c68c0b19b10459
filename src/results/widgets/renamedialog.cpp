/*
 * A modal dialog asks for a new file name in one line edit, with the part before the last dot
 * selected, and AskNewFileName returns the edited text only when OK closes it. The selection is
 * made in the constructor and made again in showEvent, because focus arriving with the window can
 * replace it.
 */
#include "results/widgets/renamedialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QVBoxLayout>

namespace qvx {

TRenameDialog::TRenameDialog(const QString& current, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("RenameDialog"));
    setWindowTitle(QStringLiteral("Rename"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("New name:")));
    fEdit = new QLineEdit(current);
    fEdit->setObjectName(QStringLiteral("NameEdit"));
    fEdit->setMinimumWidth(fEdit->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 40);
    layout->addWidget(fEdit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    fEdit->setFocus();
    fEdit->setSelection(0, BaseNameLength(current));
}

// Example: "photo.jpg" has its last dot at 4, so 4 characters are selected; ".hidden" has it at 0
// and "notes" has none, so both select the whole name.
int TRenameDialog::BaseNameLength(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return static_cast<int>(dot > 0 ? dot : name.size());
}

QString TRenameDialog::NewName() const {
    return fEdit->text();
}

void TRenameDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Focus arriving with the window may select the whole text: select the name part again.
    fEdit->setSelection(0, BaseNameLength(fEdit->text()));
}

std::optional<QString> AskNewFileName(QWidget* parent, const QString& current) {
    TRenameDialog dialog(current, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.NewName();
}

} // namespace qvx
