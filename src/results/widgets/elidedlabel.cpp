/*
 * Paints the label's text shortened in the middle when it is too wide, and otherwise leaves
 * painting to QLabel. It also shows the whole text as a tooltip when the text is shortened and no
 * tooltip of its own is set. Every width check goes through DisplayedText, which measures against
 * the contents rect less the margin.
 */
#include "results/widgets/elidedlabel.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace qvx {

TElidedLabel::TElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
}

QRect TElidedLabel::TextRect() const {
    const int m = margin();
    return contentsRect().adjusted(m, m, -m, -m);
}

QString TElidedLabel::DisplayedText() const {
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, TextRect().width());
}

QSize TElidedLabel::minimumSizeHint() const {
    // However long the text, the label may become as narrow as the ellipsis.
    const QSize whole = QLabel::minimumSizeHint();
    // If the ellipsis is 8 pixels wide, the hint width is at most 24, while the height stays the
    // label's own.
    return {qMin(whole.width(), fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3),
            whole.height()};
}

void TElidedLabel::paintEvent(QPaintEvent* event) {
    const QString shown = DisplayedText();
    if (shown == text()) {
        QLabel::paintEvent(event); // fits: selection and all as usual
        return;
    }
    QPainter painter(this);
    style()->drawItemText(&painter, TextRect(),
                          QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shown, foregroundRole());
}

bool TElidedLabel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && DisplayedText() != text()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        return true;
    }
    return QLabel::event(event);
}

} // namespace qvx
