#pragma once
// The program's own toolbar and window pictures, drawn at any size.

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace qvx {

/// Picture of an icon resource ("00MAINICON", "01FIND", "02STOP", "03DELETE", "04SETTINGS",
/// "05OPENFOLDER", "06CHECK", "07RIGHT"); a null pixmap for an unknown name.
QPixmap DrawIconResource(const QString& name, int size);

/// Window icon in the usual sizes.
QIcon MainIcon();

} // namespace qvx
