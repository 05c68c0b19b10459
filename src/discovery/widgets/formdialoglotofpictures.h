#pragma once
// "Hint": asked after the count pass when a search would compare very many pictures.

#include <QDialog>

#include <cstdint>

class QLabel;
class QPushButton;

namespace qvx {

class TFormDialogLotOfPictures : public QDialog {
    Q_OBJECT
public:
    /// fileCount replaces every "{COUNT}" of the explanation.
    explicit TFormDialogLotOfPictures(int64_t fileCount, QWidget* parent = nullptr);

    /// The explanation with the count filled in.
    static QString InformationText(int64_t fileCount);

    QLabel* LabelInformation = nullptr;
    QPushButton* ButtonYes = nullptr;
    QPushButton* ButtonCancel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};

/// Shows the dialog modally; true when the user chose to go on.
bool AskContinueWithManyPictures(QWidget* parent, int64_t fileCount);

} // namespace qvx
