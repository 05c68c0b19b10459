#pragma once
// Handing files and folders to the desktop: the file manager, the default program, the
// clipboard.

#include <QString>

#include <functional>
#include <string>

namespace qvx {

/// What was handed over ("show", "open"), for tests that replace the desktop.
using TDesktopHook = std::function<void(const QString& what, const std::string& path)>;
void SetDesktopHook(TDesktopHook hook);

/// Shows the file selected in its folder: the file manager's ShowItems over D-Bus when one
/// answers, else the folder opened by the desktop.
void ShowInFolder(const std::string& path);
/// Opens the file or folder with the desktop's default program.
void OpenWithDesktop(const std::string& path);
/// file:// URL of a byte path; bytes that are not valid UTF-8 stay exact (percent-encoded).
QString FileUrlOf(const std::string& path);

} // namespace qvx
