#pragma once
// The About box, also shown as the splash window at start.

#include <QDialog>

namespace qvx {

class TFormAbout : public QDialog {
    Q_OBJECT
public:
    explicit TFormAbout(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace qvx
