#pragma once
// The bar above the results list: how the groups are ordered and which of them are shown, and
// a line with what the filter hides and what the shown groups could win.

#include "results/widgets/sortfilter.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTimer;
class QToolButton;

namespace qvx {

class TSortFilterBar : public QWidget {
    Q_OBJECT
public:
    explicit TSortFilterBar(QWidget* parent = nullptr);

    TGroupView View() const;
    /// Shows view in the controls without announcing a change.
    void SetView(const TGroupView& view);
    void SetStatsText(const QString& text);

    QComboBox* ComboSort = nullptr;
    QToolButton* ButtonReversed = nullptr;
    QSpinBox* SpinMinScore = nullptr;
    QSpinBox* SpinMaxScore = nullptr;
    QCheckBox* CheckIdentical = nullptr;
    QComboBox* ComboFolders = nullptr;
    QSpinBox* SpinMinSize = nullptr;
    QLineEdit* EditPath = nullptr;
    QToolButton* ButtonReset = nullptr;
    QLabel* LabelStats = nullptr;

signals:
    /// A control changed; the path text after a short pause in typing.
    void ViewChanged(const qvx::TGroupView& view);

private:
    void Changed();
    bool fSetting = false;
    QTimer* fTyping = nullptr;
};

} // namespace qvx
