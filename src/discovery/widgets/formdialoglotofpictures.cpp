/*
 * Builds the modal "Hint" dialog shown when a search found very many pictures: a bold heading, the
 * explanation with the count filled in, a question, and Yes and Cancel buttons wired to accept and
 * reject. AskContinueWithManyPictures runs it and turns the result into a yes or no.
 */
#include "discovery/widgets/formdialoglotofpictures.h"

#include "widgets/dialogfit.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qvx {

QString TFormDialogLotOfPictures::InformationText(int64_t fileCount) {
    QString text = QStringLiteral(
        "{COUNT} picture files found. Comparing the pictures is an exponentially growing time "
        "consuming process as picture count increases. It's advised to group pictures in 25 000 "
        "count groups that might contain duplicates and scan the groups separately.");
    // QString::number writes the count without digit grouping, so 30000 gives "30000 picture files
    // found."; every "{COUNT}" in the text is replaced.
    return text.replace(QStringLiteral("{COUNT}"), QString::number(fileCount));
}

TFormDialogLotOfPictures::TFormDialogLotOfPictures(int64_t fileCount, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("FormDialogLotOfPictures"));
    setWindowTitle(QStringLiteral("Hint"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral(" Information: "));
    auto* inner = new QVBoxLayout(group);
    auto* heading = new QLabel(QStringLiteral("More than 25 000 pictures detected."));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    inner->addWidget(heading);
    LabelInformation = new QLabel(InformationText(fileCount));
    LabelInformation->setObjectName(QStringLiteral("LabelInformation"));
    LabelInformation->setWordWrap(true);
    // Plain text, so nothing in the wording is read as rich-text markup.
    LabelInformation->setTextFormat(Qt::PlainText);
    inner->addWidget(LabelInformation);
    auto* question = new QLabel(QStringLiteral(
        "Continue processing (not recommended, might take excessive amount of time)?"));
    question->setWordWrap(true);
    inner->addWidget(question);
    layout->addWidget(group);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ButtonYes = new QPushButton(QStringLiteral("Yes"));
    ButtonYes->setObjectName(QStringLiteral("ButtonYes"));
    ButtonCancel = new QPushButton(QStringLiteral("Cancel"));
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    // With Cancel as the default, Enter declines the long comparison.
    ButtonCancel->setDefault(true);
    buttons->addWidget(ButtonYes);
    buttons->addWidget(ButtonCancel);
    layout->addLayout(buttons);
    connect(ButtonYes, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The width starts at 460, while the height follows the laid-out, wrapped contents.
    resize(460, sizeHint().height());
}

void TFormDialogLotOfPictures::showEvent(QShowEvent* event) {
    // Fitted to the screen at every show, before the base class shows the window.
    FitDialogToScreen(this);
    QDialog::showEvent(event);
}

bool AskContinueWithManyPictures(QWidget* parent, int64_t fileCount) {
    // A fresh dialog each time, so the text always starts from "{COUNT}".
    TFormDialogLotOfPictures dialog(fileCount, parent);
    // Escape, closing the window and Cancel all end as rejected, so only Yes returns true.
    return dialog.exec() == QDialog::Accepted;
}

} // namespace qvx
