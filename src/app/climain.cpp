// quorvex-cli: one search without a window, for servers, NAS boxes and scripts.

#include "app/clirun.h"
#include "picture/freeimagebinding.h"

#include <QCoreApplication>

#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    // Paths stay native bytes: taken before Qt sees the arguments.
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quorvex"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVEX_VERSION));
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        // Libraries reached through Qt talk through here; only a fatal error is ours to show.
        if (type == QtFatalMsg)
            qvx::PrintCliLine(text);
    });
    qvx::InstallCliInterruptHandlers();
    qvx::SilenceDecoderMessages();
    return qvx::RunCliSearch(arguments, {});
}
