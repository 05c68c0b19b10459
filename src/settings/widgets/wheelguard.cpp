/*
 * Installs one event filter on the wheel-taking controls under a root, so that an unfocused
 * control hands the wheel on instead of changing its value. GuardWheelOfControls gives each
 * slider, spin box and combo box, scroll bars excepted, strong focus and installs the shared
 * filter, which root owns. The filter lets focused controls and non-wheel events through. It
 * resends any other wheel event as a copy to the viewport of the nearest scroll area above the
 * control.
 */
#include "settings/widgets/wheelguard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWheelEvent>
#include <QWidget>

namespace qvx {

namespace {

class TWheelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel)
            return false;
        const auto* control = qobject_cast<QWidget*>(watched);
        // A focused control gets the wheel itself and changes its value as usual.
        if (control == nullptr || control->hasFocus())
            return false;
        // Kept from the control and handed to the page it sits on, whose scroll bar moves.
        const auto* wheel = static_cast<QWheelEvent*>(event);
        for (QWidget* parent = control->parentWidget(); parent; parent = parent->parentWidget()) {
            auto* area = qobject_cast<QAbstractScrollArea*>(parent);
            if (area == nullptr)
                continue;
            QWidget* viewport = area->viewport();
            QWheelEvent passed(viewport->mapFromGlobal(wheel->globalPosition()),
                               wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(),
                               wheel->buttons(), wheel->modifiers(), wheel->phase(),
                               wheel->inverted(), wheel->source(), wheel->pointingDevice());
            QCoreApplication::sendEvent(viewport, &passed);
            // The original event's acceptance follows whether the viewport took the copy;
            // returning true keeps it from the control either way.
            event->setAccepted(passed.isAccepted());
            return true;
        }
        event->ignore(); // no page: the parents may take it
        return true;
    }
};

bool TakesWheel(const QWidget* widget) {
    return qobject_cast<const QAbstractSlider*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
           qobject_cast<const QComboBox*>(widget) != nullptr;
}

} // namespace

void GuardWheelOfControls(QWidget* root) {
    auto* guard = new TWheelGuard(root);
    // The children are collected only now, so controls added under root later are not guarded.
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        // A scroll bar is itself a slider, but the wheel is what it is there for.
        if (!TakesWheel(widget) || widget->inherits("QScrollBar"))
            continue;
        widget->setFocusPolicy(Qt::StrongFocus);
        widget->installEventFilter(guard);
    }
}

} // namespace qvx
