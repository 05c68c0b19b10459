#pragma once
/// The persistent list of move-to folders, "Move to folders.txt" in the settings folder.
///
/// One folder per line in list order, every line ended by CR LF. Written as UTF-8 without a
/// byte-order mark, atomically (a crash never leaves half a list); read honouring a UTF-8 or
/// UTF-16 byte-order mark, as UTF-8 without one. Entries are kept as they are: not tested for
/// existence, duplicates or form.

#include <QString>
#include <QStringList>

namespace qvx {

/// Full path of the list file in the settings folder (which is created when missing; *error as
/// for SettingsFolder).
QString FolderListFileName(QString* error = nullptr);

/// The entries of the list file; empty when the file does not exist.
QStringList LoadFolderList(const QString& fileName);

/// Replaces the list file with the entries (an empty list gives an empty file). False with
/// *error set (for people) when it could not be written; the old file then stays as it was.
bool SaveFolderList(const QString& fileName, const QStringList& folders, QString* error = nullptr);

} // namespace qvx
