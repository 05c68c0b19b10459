#include "app/commandline.h"
#include "app/widgets/formmain.h"
#include "picture/freeimagebinding.h"
#include "platform/paths.h"
#include "settings/settingsstore.h"

#include <QApplication>

#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    // Taken before Qt removes the arguments it knows; paths stay native bytes.
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const bool unattended = qvx::ParseCommandLine(arguments).Quit;

    // An unattended run needs no screen: without one it draws off screen.
    if (unattended && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // A fixed "Scaling" lays the windows out for that many pixels per inch; Qt scales the rest.
    const int scaling = qvx::ReadScalingSetting(qvx::SettingsFileName());
    if (scaling > 0 && scaling != 96 && qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR"))
        qputenv("QT_SCALE_FACTOR", QByteArray::number(scaling / 96.0, 'g', 6));

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvex"));
    QApplication::setApplicationVersion(QStringLiteral(QUORVEX_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("quorvex"));

    qvx::SilenceDecoderMessages();
    qvx::TFormMain window;
    window.SetCommandLine(std::move(arguments));
    window.showMaximized();
    const int status = app.exec();
    return window.ExitCode() != 0 ? window.ExitCode() : status;
}
