/*
 * Builds a fixed-width dialog with the program icon at the top left, a word-wrapped rich-text
 * label with the name, the build version and a short description beside it, and a single OK button
 * wired to accept. Each time the dialog is shown it is first passed to FitDialogToScreen.
 */
#include "app/formabout.h"

#include "ui/icons.h"
#include "ui/widgets/dialogfit.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace qvx {

TFormAbout::TFormAbout(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormAbout"));
    setWindowTitle(QStringLiteral("About Quorvex"));
    auto* root = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* picture = new QLabel;
    picture->setPixmap(DrawIconResource(QStringLiteral("00MAINICON"), 96));
    top->addWidget(picture, 0, Qt::AlignTop);
    auto* text = new QLabel(QStringLiteral("<h2>Quorvex</h2><p>Version %1</p>"
                                           "<p>Finds duplicate and near-duplicate pictures and "
                                           "helps you get rid of them safely.</p>"
                                           "<p>&copy; Keltravo</p>")
                                .arg(QStringLiteral(QUORVEX_VERSION)));
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);
    top->addWidget(text, 1);
    root->addLayout(top);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    root->addWidget(buttons);
    // Only the width is fixed. The height follows the layout, and word wrap lets the description
    // flow within the 380 pixels.
    setFixedWidth(380);
}

void TFormAbout::showEvent(QShowEvent* event) {
    // This runs on every show, not only the first, and always before the base handler.
    FitDialogToScreen(this);
    QDialog::showEvent(event);
}

} // namespace qvx
