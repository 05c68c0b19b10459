/*
 * Every box goes through one shared hook slot: once SetMessageHook stores a non-empty hook, each
 * call hands it the kind, text and buttons and returns its answer, and no dialog opens. Without a
 * hook, Show builds a modal QMessageBox titled with the application name and an icon chosen by
 * kind. ShowWarningWithAction takes its own path because its extra button is a custom one. Setting
 * the hook must come before the boxes it should replace.
 */
#include "widgets/messagebox.h"

#include <QApplication>
#include <QPushButton>

namespace qvx {

namespace {
// A function-local static is built on first use. An empty std::function tests false, so real boxes
// show until a hook is stored.
TMessageHook& Hook() {
    static TMessageHook hook;
    return hook;
}

QMessageBox::StandardButton Show(QWidget* parent, TMessageKind kind, const QString& text,
                                 QMessageBox::StandardButtons buttons) {
    // A hook answers for the whole call. The parent widget is not passed to it.
    if (Hook())
        return Hook()(kind, text, buttons);
    // The value set before the switch keeps the icon defined for a kind that no case names.
    QMessageBox::Icon icon = QMessageBox::Critical;
    switch (kind) {
    case TMessageKind::Error:
        icon = QMessageBox::Critical;
        break;
    case TMessageKind::Warning:
        icon = QMessageBox::Warning;
        break;
    case TMessageKind::Information:
        icon = QMessageBox::Information;
        break;
    case TMessageKind::Question:
        icon = QMessageBox::Question;
        break;
    }
    QMessageBox box(icon, QApplication::applicationName(), text, buttons, parent);
    // For standard buttons, exec returns the pressed button's enum value, which is cast back here.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
} // namespace

// Storing an empty hook brings the real boxes back.
void SetMessageHook(TMessageHook hook) {
    Hook() = std::move(hook);
}

void ShowError(QWidget* parent, const QString& text) {
    Show(parent, TMessageKind::Error, text, QMessageBox::Cancel);
}

void ShowWarning(QWidget* parent, const QString& text) {
    Show(parent, TMessageKind::Warning, text, QMessageBox::Ok);
}

void ShowCancelWarning(QWidget* parent, const QString& text) {
    Show(parent, TMessageKind::Warning, text, QMessageBox::Cancel);
}

bool ShowWarningWithAction(QWidget* parent, const QString& text, const QString& action) {
    // Through a hook the action is the Apply button.
    if (Hook())
        return Hook()(TMessageKind::Warning, text, QMessageBox::Ok | QMessageBox::Apply) ==
               QMessageBox::Apply;
    QMessageBox box(QMessageBox::Warning, QApplication::applicationName(), text, QMessageBox::Ok,
                    parent);
    // A custom button's result cannot be read from exec's return value, so the clicked button is
    // compared with the pointer addButton returned.
    QPushButton* button = box.addButton(action, QMessageBox::ApplyRole);
    box.exec();
    return box.clickedButton() == button;
}

QMessageBox::StandardButton Ask(QWidget* parent, const QString& text,
                                QMessageBox::StandardButtons buttons) {
    return Show(parent, TMessageKind::Question, text, buttons);
}

} // namespace qvx
