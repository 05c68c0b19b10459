#pragma once
// Linux stand-ins for the shell's special folders and the settings folder.

#include <QString>

namespace qvx {

enum class TSpecialFolder { MyPictures, Personal, LocalAppData };

/// Path of a special folder (no trailing slash), or empty text when there is none.
QString SpecialFolderPath(TSpecialFolder folder);

/// Where the settings folder is, ending in "/", without creating anything.
QString SettingsFolderPath();
/// Where the program's cache folder is (follows XDG_CACHE_HOME), ending in "/", without
/// creating anything. Like the settings folder, never at the file-system root.
QString CacheFolderPath();

/// Settings folder, ending in "/", created with its parents on every call.
/// When the folder cannot be created, the path is still returned and *error (if given)
/// receives a message for the user; otherwise *error is cleared.
QString SettingsFolder(QString* error = nullptr);

/// Full path of the INI file: settings folder + program base name + ".ini".
QString SettingsFileName(QString* error = nullptr);

/// Base name of the running executable ("quorvex" for the program).
QString ProgramBaseName();

/// Text path to native bytes and back; invalid UTF-8 shows as U+FFFD only in text.
QByteArray NativePath(const QString& path);

} // namespace qvx
