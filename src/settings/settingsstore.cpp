#include "settings/settingsstore.h"

#include "platform/paths.h"
#include "settings/inifile.h"

namespace qvx {

QString DebugCrashFileName() {
    return SettingsFolder() + QStringLiteral("Debug loading crash file name.txt");
}

QString MoveToFoldersFileName() {
    return SettingsFolder() + QStringLiteral("Move to folders.txt");
}

int ReadScalingSetting(const QString& iniFileName) {
    // Far above the range a window takes gigabytes and Qt's painting overflows; below it
    // nothing can be read.
    const int scaling = TIniFile(iniFileName).ReadInteger(ini::Display, ini::Scaling, 0);
    return scaling >= MinimumScaling && scaling <= MaximumScaling ? scaling : 0;
}

} // namespace qvx
