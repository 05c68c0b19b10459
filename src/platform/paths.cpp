/*
 * Works out where the program keeps its settings and cache on Linux from Qt's standard locations,
 * and turns text paths into native bytes. SettingsFolderPath and CacheFolderPath only compute a
 * path. SettingsFolder creates the folder on each call and reports failure through an optional
 * message, and SettingsFileName builds on it with the executable's base name.
 */
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace qvx {

QString SpecialFolderPath(TSpecialFolder folder) {
    QStandardPaths::StandardLocation location = QStandardPaths::GenericDataLocation;
    switch (folder) {
    case TSpecialFolder::MyPictures:
        location = QStandardPaths::PicturesLocation;
        break;
    case TSpecialFolder::Personal:
        location = QStandardPaths::DocumentsLocation;
        break;
    case TSpecialFolder::LocalAppData:
        location = QStandardPaths::GenericDataLocation;
        break;
    }
    const QStringList paths = QStandardPaths::standardLocations(location);
    // Only the first location Qt lists is used, and an empty list gives empty text.
    return paths.isEmpty() ? QString() : paths.first();
}

namespace {

// Never a folder at the file-system root: an empty or "/" base takes the home folder's default.
QString ProgramFolderIn(QString base, const char* homeDefault) {
    // Example: an empty base gives the home folder plus "/.local/share", then the program's own
    // subfolder, ending in '/'.
    if (base.isEmpty() || base == QLatin1String("/"))
        base = QDir::homePath() + QLatin1String(homeDefault);
    return base + QLatin1String("/Keltravo/Quorvex/");
}

} // namespace

QString SettingsFolderPath() {
    return ProgramFolderIn(SpecialFolderPath(TSpecialFolder::LocalAppData), "/.local/share");
}

QString CacheFolderPath() {
    return ProgramFolderIn(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation),
                           "/.cache");
}

QString SettingsFolder(QString* error) {
    const QString folder = SettingsFolderPath();
    std::error_code ec;
    const std::filesystem::path native(NativePath(folder).toStdString());
    std::filesystem::create_directories(native, ec);
    // ok needs both calls to succeed, and is_directory reuses ec. When no error code was set but
    // the path is still not a folder, the message names a file standing in the way.
    const bool ok = !ec && std::filesystem::is_directory(native, ec);
    if (error) {
        if (ok) {
            error->clear();
        } else {
            const QString reason = ec ? QString::fromStdString(ec.message())
                                      : QStringLiteral("a file stands where the folder should be");
            *error = QStringLiteral("Unable to create the settings folder %1 (%2).\nSettings will "
                                    "not be saved until this is fixed.")
                         .arg(folder, reason);
        }
    }
    return folder;
}

QString ProgramBaseName() {
    char buffer[4096];
    // readlink writes no terminator, so one byte is kept back for it. completeBaseName drops only
    // the last suffix.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n > 0) {
        buffer[n] = '\0';
        const QString name = QFileInfo(QFile::decodeName(buffer)).completeBaseName();
        if (!name.isEmpty())
            return name;
    }
    return QStringLiteral("quorvex");
}

QString SettingsFileName(QString* error) {
    // This relies on SettingsFolder's trailing '/'. The file name is returned even when the folder
    // could not be created.
    return SettingsFolder(error) + ProgramBaseName() + QLatin1String(".ini");
}

QByteArray NativePath(const QString& path) {
    return QFile::encodeName(path);
}

} // namespace qvx
