/*
 * Builds the paths of files kept in the settings folder and reads and writes two folder lists,
 * each stored as a Count key plus numbered "Folder N" keys in its own section. The reference and
 * collection lists share one pair of helpers and differ only in section name. ReadScalingSetting
 * opens its own TIniFile from a file name.
 */
#include "settings/settingsstore.h"

#include <algorithm>

#include "platform/paths.h"
#include "settings/inifile.h"

namespace qvx {

QString DebugCrashFileName() {
    return SettingsFolder() + QStringLiteral("Debug loading crash file name.txt");
}

QString MoveToFoldersFileName() {
    return SettingsFolder() + QStringLiteral("Move to folders.txt");
}

QString DecodeProblemsLogName() {
    return SettingsFolder() + QStringLiteral("Decoding problems.log");
}

QString DecoderMessagesLogName() {
    return SettingsFolder() + QStringLiteral("Decoder messages.log");
}

namespace {
const QString ReferenceSection = QStringLiteral("Reference folders");
const QString CollectionSection = QStringLiteral("Collection folders");
const QString FolderCount = QStringLiteral("Count");
QString FolderKey(int n) {
    return QStringLiteral("Folder %1").arg(n);
}

QStringList ReadFolderList(const TIniFile& ini, const QString& section) {
    QStringList folders;
    // The count is clamped to 0 to 1000, and empty entries are skipped, so the list read can be
    // shorter than Count.
    const int count = std::clamp(ini.ReadInteger(section, FolderCount, 0), 0, 1000);
    for (int n = 0; n < count; ++n) {
        const QString folder = ini.ReadString(section, FolderKey(n), QString());
        if (!folder.isEmpty())
            folders.append(folder);
    }
    return folders;
}

void WriteFolderList(TIniFile& ini, const QString& section, const QStringList& folders) {
    // TIniFile never deletes keys, so "Folder N" keys beyond a smaller new Count stay in the file;
    // reads stop at Count and never see them.
    ini.WriteInteger(section, FolderCount, static_cast<int>(folders.size()));
    for (int n = 0; n < folders.size(); ++n)
        ini.WriteString(section, FolderKey(n), folders[n]);
}
} // namespace

QStringList ReadReferenceFolders(const TIniFile& ini) {
    return ReadFolderList(ini, ReferenceSection);
}

void WriteReferenceFolders(TIniFile& ini, const QStringList& folders) {
    WriteFolderList(ini, ReferenceSection, folders);
}

QStringList ReadCollectionFolders(const TIniFile& ini) {
    return ReadFolderList(ini, CollectionSection);
}

void WriteCollectionFolders(TIniFile& ini, const QStringList& folders) {
    WriteFolderList(ini, CollectionSection, folders);
}

int ReadScalingSetting(const QString& iniFileName) {
    // Far above the range a window takes gigabytes and Qt's painting overflows; below it
    // nothing can be read.
    const int scaling = TIniFile(iniFileName).ReadInteger(ini::Display, ini::Scaling, 0);
    // A missing key reads as 0 (automatic); 96 is kept, while 500 or 20 falls outside 48 to 480
    // and becomes 0.
    return scaling >= MinimumScaling && scaling <= MaximumScaling ? scaling : 0;
}

} // namespace qvx
