#pragma once
// Fitting a dialog to the screen it opens on.

class QWidget;

namespace qvx {

/// Height of the screen's work area a dialog leaves free (title bar and frame).
constexpr int DialogHeightKeptFree = 48;

/// Call from a dialog's showEvent, before QDialog's (which centres it): caps the dialog at the
/// available width and height less DialogHeightKeptFree of the screen it opens on (the one
/// under the mouse pointer when it has no visible parent), and makes it tall enough for its
/// word-wrapped texts at its width, up to that cap. Its layout must be able to shrink to the
/// cap (a scroll area where the contents are tall).
void FitDialogToScreen(QWidget* dialog);

} // namespace qvx
