#include "settings/widgets/spinedit.h"

#include <algorithm>

namespace qvx {

namespace {

// Digits only, short enough for an int: what a person types on the way to a number.
bool IsDigitRun(const QString& text) {
    return !text.isEmpty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

} // namespace

TSpinEdit::TSpinEdit(QWidget* parent) : QSpinBox(parent) {
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

QValidator::State TSpinEdit::validate(QString& input, int& position) const {
    const QValidator::State state = QSpinBox::validate(input, position);
    if (state == QValidator::Invalid && IsDigitRun(input.trimmed()))
        return QValidator::Intermediate; // out of range: clamped when the text is taken
    return state;
}

void TSpinEdit::fixup(QString& input) const {
    bool isNumber = false;
    const int typed = input.trimmed().toInt(&isNumber);
    input = QString::number(isNumber ? std::clamp(typed, minimum(), maximum()) : minimum());
}

} // namespace qvx
