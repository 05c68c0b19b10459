#pragma once
// Handing files and folders to the desktop: the file manager, the default program, the
// clipboard.

#include <QString>

class QWidget;

#include <functional>
#include <string>

namespace qvx {

/// What was handed over ("show", "open"), for tests that replace the desktop; returns whether
/// the desktop took it.
using TDesktopHook = std::function<bool(const QString& what, const std::string& path)>;
void SetDesktopHook(TDesktopHook hook);

/// Shows the file selected in its folder: the file manager's ShowItems over D-Bus when one
/// answers, else the folder opened by the desktop. False when nothing could show it.
bool ShowInFolder(const std::string& path);
/// Opens the file or folder with the desktop's default program. False when no program took it.
bool OpenWithDesktop(const std::string& path);
/// Runs OpenWithDesktop (show false) or ShowInFolder (show true) and, when the desktop refuses,
/// says so in a box that offers to copy the path, so the person can open it by hand.
void OpenOrExplain(QWidget* parent, const std::string& path, bool show);
/// file:// URL of a byte path; bytes that are not valid UTF-8 stay exact (percent-encoded).
QString FileUrlOf(const std::string& path);

} // namespace qvx
