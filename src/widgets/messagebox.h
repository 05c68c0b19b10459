#pragma once
// Modal message boxes of the program, routed through one place so that a run without a
// person (tests, unattended command line) can take the texts instead.

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

namespace qvx {

enum class TMessageKind { Error, Warning, Information, Question };

/// Replaces the boxes: the hook gets kind, text and buttons and returns the answer.
using TMessageHook = std::function<QMessageBox::StandardButton(TMessageKind, const QString&,
                                                               QMessageBox::StandardButtons)>;
void SetMessageHook(TMessageHook hook);

/// Error box with a single Cancel button (the program's error style).
void ShowError(QWidget* parent, const QString& text);
/// Box with an OK button.
void ShowWarning(QWidget* parent, const QString& text);
/// Warning box with a single Cancel button.
void ShowCancelWarning(QWidget* parent, const QString& text);
/// Warning box with OK and a second button named action; true when that was pressed.
bool ShowWarningWithAction(QWidget* parent, const QString& text, const QString& action);
/// Question; returns the button pressed.
QMessageBox::StandardButton Ask(QWidget* parent, const QString& text,
                                QMessageBox::StandardButtons buttons);

} // namespace qvx
