#include "settings/settingsstore.h"

#include "platform/paths.h"
#include "settings/inifile.h"

namespace qvx {

QString DebugCrashFileName() {
    return SettingsFolder() + QStringLiteral("Debug loading crash file name.txt");
}

QString MoveToFoldersFileName() { return SettingsFolder() + QStringLiteral("Move to folders.txt"); }

int ReadScalingSetting(const QString& iniFileName) {
    return TIniFile(iniFileName).ReadInteger(ini::Display, ini::Scaling, 0);
}

} // namespace qvx
