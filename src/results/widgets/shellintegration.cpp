#include "results/widgets/shellintegration.h"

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

void OpenWithDesktop(const std::string& path) {
    if (gHook) {
        gHook(QStringLiteral("open"), path);
        return;
    }
    QDesktopServices::openUrl(QUrl(FileUrlOf(path), QUrl::StrictMode));
}

void ShowInFolder(const std::string& path) {
    if (gHook) {
        gHook(QStringLiteral("show"), path);
        return;
    }
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface() &&
        bus.interface()->isServiceRegistered(service).value()) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                           service, QStringLiteral("ShowItems"));
        call << QStringList{FileUrlOf(path)} << QString();
        if (bus.call(call, QDBus::Block, 3000).type() == QDBusMessage::ReplyMessage)
            return;
    }
    const size_t slash = path.find_last_of('/');
    OpenWithDesktop(slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1));
}

} // namespace qvx
