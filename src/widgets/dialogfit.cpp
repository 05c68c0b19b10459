#include "widgets/dialogfit.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QVariant>
#include <QWidget>

#include <algorithm>

namespace qvx {

namespace {

QScreen* OpeningScreen(const QWidget* dialog) {
    if (const QWidget* parent = dialog->parentWidget(); parent && parent->window()->isVisible())
        return parent->window()->screen();
    if (QScreen* under = QGuiApplication::screenAt(QCursor::pos()))
        return under;
    return dialog->screen() ? dialog->screen() : QGuiApplication::primaryScreen();
}

} // namespace

void FitDialogToScreen(QWidget* dialog) {
    const QScreen* screen = OpeningScreen(dialog);
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize cap(std::max(1, area.width()), std::max(1, area.height() - DialogHeightKeptFree));
    // The dialog's own maximum (a fixed width) is kept; a cap of an earlier screen is not.
    const char* const designed = "qvxDesignedMaximumSize";
    if (!dialog->property(designed).isValid())
        dialog->setProperty(designed, dialog->maximumSize());
    dialog->setMaximumSize(dialog->property(designed).toSize().boundedTo(cap));
    QSize size = dialog->size().boundedTo(cap);
    // A window's minimum height ignores word wrapping: a fixed height taken before the texts
    // knew their width would cut them.
    if (QLayout* layout = dialog->layout(); layout && layout->hasHeightForWidth()) {
        layout->activate();
        size.setHeight(
            std::clamp(layout->totalHeightForWidth(size.width()), size.height(), cap.height()));
    }
    if (size != dialog->size())
        dialog->resize(size);
}

} // namespace qvx
