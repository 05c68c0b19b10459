#pragma once
// Sliders, spin boxes and combo boxes on a scrolling page take the mouse wheel only once a
// person has clicked or tabbed into them; otherwise the wheel scrolls the page, so scrolling
// past a control never changes its value.

class QWidget;

namespace qvx {

/// Guards every slider, spin box and combo box under root (root included): focus by click or
/// tab only, and a wheel over one without focus goes on to its parents (the scroll area).
void GuardWheelOfControls(QWidget* root);

} // namespace qvx
