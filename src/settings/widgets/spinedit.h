#pragma once
// A spin box that takes any number typed and clamps it into its range when the text is
// taken (focus leaves, Enter): 5 becomes the minimum, 20000 the maximum, text that is no
// number the minimum. A plain QSpinBox refuses a digit that goes past the maximum and puts
// back the previous value for one below the minimum.

#include <QSpinBox>

namespace qvx {

class TSpinEdit : public QSpinBox {
    Q_OBJECT
public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    QValidator::State validate(QString& input, int& position) const override;
    void fixup(QString& input) const override;
};

} // namespace qvx
