#pragma once
// "Select pictures by criteria": which criterion the next selection uses.

#include "results/selection.h"

#include <QDialog>

class QRadioButton;
class QLabel;
class QPushButton;

namespace qvx {

class TFormSelectByCrieria : public QDialog {
    Q_OBJECT
public:
    explicit TFormSelectByCrieria(QWidget* parent = nullptr);

    /// The checked choice, in the order the radio buttons are tested.
    TSelectByCriteria Criteria() const;

    QRadioButton* RadioButtonSmallerFileSize = nullptr;
    QRadioButton* RadioButtonSmallerPictureDimensions = nullptr;
    QRadioButton* RadioButtonEarlierFileDateTime = nullptr;
    QRadioButton* RadioButtonEarlierEXIFDateTimeTaken = nullptr;
    QRadioButton* RadioButtonLeave1 = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* Button1 = nullptr; ///< "OK"
    QPushButton* Button2 = nullptr; ///< "Cancel"

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace qvx
