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
const QString ReferenceCount = QStringLiteral("Count");
QString ReferenceKey(int n) {
    return QStringLiteral("Folder %1").arg(n);
}
} // namespace

QStringList ReadReferenceFolders(const TIniFile& ini) {
    QStringList folders;
    const int count = std::clamp(ini.ReadInteger(ReferenceSection, ReferenceCount, 0), 0, 1000);
    for (int n = 0; n < count; ++n) {
        const QString folder = ini.ReadString(ReferenceSection, ReferenceKey(n), QString());
        if (!folder.isEmpty())
            folders.append(folder);
    }
    return folders;
}

void WriteReferenceFolders(TIniFile& ini, const QStringList& folders) {
    ini.WriteInteger(ReferenceSection, ReferenceCount, static_cast<int>(folders.size()));
    for (int n = 0; n < folders.size(); ++n)
        ini.WriteString(ReferenceSection, ReferenceKey(n), folders[n]);
}

int ReadScalingSetting(const QString& iniFileName) {
    // Far above the range a window takes gigabytes and Qt's painting overflows; below it
    // nothing can be read.
    const int scaling = TIniFile(iniFileName).ReadInteger(ini::Display, ini::Scaling, 0);
    return scaling >= MinimumScaling && scaling <= MaximumScaling ? scaling : 0;
}

} // namespace qvx
