#pragma once
// The About box, also shown as the splash window at start.

#include <QDialog>

namespace qvx {

class TFormAbout : public QDialog {
    Q_OBJECT
public:
    explicit TFormAbout(QWidget* parent = nullptr);

    /// Whether a start-up splash can be seen at all: not when the program draws off screen.
    static bool SplashWanted();
    /// Shows the box as the start-up splash, above the main window. It is painted before this
    /// returns: the start-up work after it would leave an unpainted (black) window meanwhile.
    void ShowAsSplash();

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace qvx
