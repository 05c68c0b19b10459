/*
 * Hands a byte path to the desktop: opened by the default program through QDesktopServices, or
 * shown selected in its folder through the FileManager1 D-Bus service, with opening the folder as
 * the fallback. When a hook is set, it takes every request instead. OpenOrExplain runs one of the
 * two and, on refusal, shows a warning offering to copy the path.
 */
#include "results/widgets/shellintegration.h"

#include "platform/files.h"
#include "widgets/messagebox.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QUrl>

namespace qvx {

namespace {
TDesktopHook gHook;
} // namespace

void SetDesktopHook(TDesktopHook hook) {
    gHook = std::move(hook);
}

QString FileUrlOf(const std::string& path) {
    const QByteArray bytes = QByteArray::fromStdString(path);
    return QStringLiteral("file://") + QString::fromLatin1(QUrl::toPercentEncoding(bytes, "/"));
}

bool OpenWithDesktop(const std::string& path) {
    if (gHook)
        return gHook(QStringLiteral("open"), path);
    return QDesktopServices::openUrl(QUrl(FileUrlOf(path), QUrl::StrictMode));
}

bool ShowInFolder(const std::string& path) {
    if (gHook)
        return gHook(QStringLiteral("show"), path);
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface() &&
        bus.interface()->isServiceRegistered(service).value()) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                           service, QStringLiteral("ShowItems"));
        call << QStringList{FileUrlOf(path)} << QString();
        // Waits at most 3000 ms; an error reply or a timeout falls through to opening the folder
        // instead.
        if (bus.call(call, QDBus::Block, 3000).type() == QDBusMessage::ReplyMessage)
            return true;
    }
    // The folder is the path up to and including its last slash, or "." when it has none.
    const size_t slash = path.find_last_of('/');
    return OpenWithDesktop(slash == std::string::npos ? std::string(".")
                                                      : path.substr(0, slash + 1));
}

void OpenOrExplain(QWidget* parent, const std::string& path, bool show) {
    if (show ? ShowInFolder(path) : OpenWithDesktop(path))
        return;
    const QString name = PathForPeople(path);
    const QString text =
        show ? QStringLiteral("The folder of this file could not be opened: no file manager or "
                              "program for folders answered.\n%1")
                   .arg(name)
             : QStringLiteral("This file could not be opened: no program is set up to open "
                              "files of its kind.\n%1")
                   .arg(name);
    if (ShowWarningWithAction(parent, text, QStringLiteral("Copy path")))
        QApplication::clipboard()->setText(name);
}

} // namespace qvx
