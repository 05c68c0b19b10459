#include "app/formmain.h"
#include "platform/paths.h"
#include "settings/settingsstore.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    // A fixed "Scaling" lays the windows out for that many pixels per inch; Qt scales the rest.
    const int scaling = qvx::ReadScalingSetting(qvx::SettingsFileName());
    if (scaling > 0 && scaling != 96 && qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR"))
        qputenv("QT_SCALE_FACTOR", QByteArray::number(scaling / 96.0, 'g', 6));

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvex"));
    QApplication::setApplicationVersion(QStringLiteral(QUORVEX_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("quorvex"));

    qvx::TFormMain window;
    window.showMaximized();
    return app.exec();
}
