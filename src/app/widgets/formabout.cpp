/*
 * Builds the About box: the program icon beside the version and a one-line summary, with an OK
 * button, at a fixed width of 380. The same dialog also serves as the start-up splash, shown
 * frameless and on top and painted before ShowAsSplash returns. showEvent fits it to the screen
 * each time it is shown.
 */
#include "app/widgets/formabout.h"

#include "results/widgets/icons.h"
#include "widgets/dialogfit.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>

namespace qvx {

TFormAbout::TFormAbout(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormAbout"));
    setWindowTitle(QStringLiteral("About Quorvex"));
    auto* root = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* picture = new QLabel;
    picture->setPixmap(DrawIconResource(QStringLiteral("00MAINICON"), 96));
    top->addWidget(picture, 0, Qt::AlignTop);
    auto* text = new QLabel(QStringLiteral("<h2>Quorvex</h2><p>Version %1</p>"
                                           "<p>Finds duplicate and near-duplicate pictures and "
                                           "helps you get rid of them safely.</p>"
                                           "<p>&copy; Keltravo</p>")
                                .arg(QStringLiteral(QUORVEX_VERSION)));
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);
    top->addWidget(text, 1);
    root->addLayout(top);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    root->addWidget(buttons);
    setFixedWidth(380);
}

// False on the offscreen and minimal platforms, where there is no window to see.
bool TFormAbout::SplashWanted() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void TFormAbout::ShowAsSplash() {
    setWindowFlags(Qt::SplashScreen | Qt::WindowStaysOnTopHint);
    ensurePolished();
    adjustSize();
    show();
    // Painted as soon as the window system shows it, not when start-up is over.
    const QDeadlineTimer deadline(1000);
    // Polls every 5 ms for at most one second. User input stays queued, so no click is handled
    // before start-up is ready.
    while (!windowHandle()->isExposed() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(5);
    }
    // Paints now instead of waiting for a later pass of the event loop.
    repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TFormAbout::showEvent(QShowEvent* event) {
    FitDialogToScreen(this);
    QDialog::showEvent(event);
}

} // namespace qvx
