/*
 * Loads and saves the move-to folder list as plain lines: reading decodes the whole file through
 * the settings-file text decoder and splits it into lines, and saving writes each entry followed
 * by CR LF as UTF-8 in one atomic replacement.
 */
#include "results/movefolders.h"

#include "platform/atomicfile.h"
#include "platform/paths.h"
#include "settings/inifile.h"

#include <QFile>

namespace qvx {

QString FolderListFileName(QString* error) {
    return SettingsFolder(error) + QStringLiteral("Move to folders.txt");
}

QStringList LoadFolderList(const QString& fileName) {
    QFile file(fileName);
    // A file that cannot be opened gives an empty list, the same as one that does not exist.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = TIniFile::DecodeText(file.readAll());
    QStringList lines = text.split(QLatin1Char('\n'));
    // The line end after the last line ends it; it does not start another one.
    if (lines.last().isEmpty())
        lines.removeLast();
    // Example: "a\r\nb\r\n" splits into "a\r", "b\r" and "", the empty tail is dropped and each CR
    // chopped, giving a and b; an empty file splits into one empty line, which is dropped too.
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    return lines;
}

bool SaveFolderList(const QString& fileName, const QStringList& folders, QString* error) {
    QByteArray bytes;
    // Every entry, the last included, gets its own CR LF, so an empty list writes zero bytes.
    for (const QString& folder : folders)
        bytes += folder.toUtf8() + "\r\n";
    QString reason;
    if (WriteFileAtomically(fileName, bytes, &reason))
        return true;
    if (error)
        *error = QStringLiteral("Unable to write to %1 (%2).").arg(fileName, reason);
    return false;
}

} // namespace qvx
