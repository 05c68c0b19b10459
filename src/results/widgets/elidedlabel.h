#pragma once
// A one-line label that shortens a text too long for it in the middle ("/home/…/x.png"), so
// both ends of a path stay readable; the whole text is its tooltip then. text() stays whole.

#include <QLabel>

namespace qvx {

class TElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit TElidedLabel(QWidget* parent = nullptr);

    /// The text as it fits the label's width now.
    QString DisplayedText() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QRect TextRect() const;
};

} // namespace qvx
